/*
 * Runs one OpenSSL DTLS connection through two memory BIOs, so the session's own transport carries
 * the records. zeph_dtls_setup builds the context and connection for the role. zeph_dtls_on_record
 * writes each datagram into the input BIO, advances the handshake and reads application data.
 * zeph_dtls_write and zeph_dtls_close_notify encrypt into the output BIO. Whatever collects there
 * is drained as one datagram and sent through the send hook or the UDP transport. Entry points
 * hold the record's mutex around every use of ssl, and on_record hands decrypted data to on_data
 * only after the lock is released.
 */
#include "rtc/dtls.h"

#include <openssl/err.h>
#include <strings.h>

#include <cstdio>

#include <cstring>
#include <vector>

#include "rtc/certificate.h"
#include "rtc/dtls_internal.h"
#include "rtc/errors.h"
#include "base/log.h"
#include "rtc/udp.h"

namespace {

// The peer's certificate is self-signed; it is authenticated by the
// fingerprint of its description once the handshake is done.
int accept_peer_chain(int, X509_STORE_CTX*) { return 1; }

// Only alerts matter. The type arrives in its long form ("warning"/"fatal") and the description as
// the two-letter code. A warning "CN" in either direction sets close_notified. This runs inside
// SSL calls, so the mutex is already held.
void on_info(const SSL* ssl, int where, int ret) {
  if (!(where & SSL_CB_ALERT)) return;
  ZephDtls* dtls = static_cast<ZephDtls*>(SSL_get_app_data(ssl));
  const char* type = SSL_alert_type_string_long(ret);
  const char* description = SSL_alert_desc_string(ret);
  if (!dtls) return;
  if (dtls->on_alert) dtls->on_alert(dtls->user, dtls->uid, type, description);
  if (strcmp(type, "warning") == 0 && strcmp(description, "CN") == 0) dtls->close_notified = 1;
  zeph_log(ZEPH_LOG_INFO, "dtls info method=%s,retcode=%d,type==%s,desc==%s",
           (where & SSL_CB_READ) ? "read" : "write", ret, type, description);
}

// Installed only when arq_timer_us was non-zero at set-up, so each timeout takes that fixed value
// and the engine's previous timeout is ignored; 1 s covers a connection without app data.
unsigned int fixed_timer(SSL* ssl, unsigned int) {
  ZephDtls* dtls = static_cast<ZephDtls*>(SSL_get_app_data(ssl));
  return dtls ? dtls->arq_timer_us : 1000000u;
}

void setup_context(ZephDtls* dtls) {
  SSL_CTX* ctx = dtls->context;
  ZephCertificate* cert = dtls->certificate;
  // The curve list is only restricted for ECDSA certificates; RSA keeps the engine's defaults.
  if (cert && cert->ecdsa) SSL_CTX_set1_curves_list(ctx, "P-521:P-384:P-256");
  // Failures here are logged and set-up goes on: the handshake then fails later.
  if (SSL_CTX_set_cipher_list(ctx, "ALL") != 1) zeph_log(ZEPH_LOG_ERROR, "SSL_CTX_set_cipher_list error");
  if (!cert || SSL_CTX_use_certificate(ctx, cert->certificate) != 1) {
    zeph_log(ZEPH_LOG_ERROR, "SSL_CTX_use_certificate error");
  }
  if (!cert || SSL_CTX_use_PrivateKey(ctx, cert->key) != 1) {
    zeph_log(ZEPH_LOG_ERROR, "SSL_CTX_use_PrivateKey error");
  }
  // SSL_VERIFY_PEER makes the server ask for the client's certificate, while accept_peer_chain
  // lets any chain through; the fingerprint check is what authenticates it.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE, accept_peer_chain);
  SSL_CTX_set_verify_depth(ctx, 4);
  // With read-ahead the engine may take a whole datagram at once, which is why on_record also asks
  // SSL_has_pending.
  SSL_CTX_set_read_ahead(ctx, 1);
  // Unlike most OpenSSL calls, this one answers 0 for success.
  if (SSL_CTX_set_tlsext_use_srtp(ctx, "SRTP_AES128_CM_SHA1_80") != 0) {
    zeph_log(ZEPH_LOG_ERROR, "SSL_CTX_set_tlsext_use_srtp error");
  }
  ERR_clear_error();
}

void free_engine(ZephDtls* dtls) {
  // SSL_set_bio gave both BIOs to ssl, so only their pointers are cleared here; ssl is freed
  // before its context.
  if (dtls->ssl) SSL_free(dtls->ssl);  // frees both BIOs
  if (dtls->context) SSL_CTX_free(dtls->context);
  dtls->ssl = nullptr;
  dtls->bio_in = nullptr;
  dtls->bio_out = nullptr;
  dtls->context = nullptr;
}

// Drains the output BIO and sends it as one datagram; 0 when nothing is pending. Callers hold the
// mutex.
int32_t send_pending(ZephDtls* dtls) {
  std::vector<uint8_t> out;
  zeph_dtls_take_output(dtls, &out);
  if (out.empty()) return 0;
  int32_t n = static_cast<int32_t>(out.size());
  if (zeph_dtls_send_datagram(dtls, out.data(), n) != 0) {
    return zeph_error(kZephErrorDtls, "error dtls send size=%u", static_cast<unsigned>(n));
  }
  return 0;
}

}  // namespace

// A single BIO_read takes everything pending; a short read shrinks the vector, and a failed one
// empties it.
void zeph_dtls_take_output(ZephDtls* dtls, std::vector<uint8_t>* out) {
  out->clear();
  size_t pending = BIO_ctrl_pending(dtls->bio_out);
  if (pending == 0) return;
  out->resize(pending);
  int n = BIO_read(dtls->bio_out, out->data(), static_cast<int>(pending));
  out->resize(n > 0 ? static_cast<size_t>(n) : 0);
}

// The send hook takes precedence over the UDP transport; with neither, the error code comes back
// without a log line.
int32_t zeph_dtls_send_datagram(ZephDtls* dtls, const uint8_t* bytes, int32_t length) {
  if (dtls->send) return dtls->send(dtls->user, bytes, length);
  if (dtls->udp) return zeph_udp_send(dtls->udp, bytes, length);
  return kZephErrorDtls;
}

// The caller holds the mutex. WANT_READ/WANT_WRITE only mean the next peer flight is awaited;
// SSL_ERROR_NONE means the handshake finished. Once done, the engine is no longer stepped.
int32_t zeph_dtls_handshake_step(ZephDtls* dtls) {
  if (dtls->handshake_done) return 0;
  ERR_clear_error();
  int r = SSL_do_handshake(dtls->ssl);
  int e = SSL_get_error(dtls->ssl, r);
  if (r <= 0 && e != SSL_ERROR_NONE && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
    dtls->handshake_failed = 1;
    return zeph_error(kZephErrorDtls, "ERROR_RTC_DTLS, handshake r0=%d, r1=%d\n", r, e);
  }
  if (e == SSL_ERROR_NONE) {
    dtls->handshake_done = 1;
    zeph_trace(ZEPH_LOG_TRACE, "\ndtls handshake is sucess\n");
  }

  std::vector<uint8_t> out;
  zeph_dtls_take_output(dtls, &out);
  // Client flights, told apart by the first handshake message of the output:
  // ClientHello (1) opens the first, Certificate (11) the second.
  if (!dtls->is_server && out.size() >= 15 && out[0] == 22) {
    if (dtls->state == kZephDtlsNothingSent && out[13] == 1) {
      dtls->state = kZephDtlsClientHelloSent;
    } else if (dtls->state == kZephDtlsClientHelloSent && out[13] == 11) {
      dtls->state = kZephDtlsCertificateSent;
      zeph_trace(ZEPH_LOG_TRACE, "\nDTLS: Reset the timer for ServerHello");
    }
  }
  // Output is sent even on the step that finishes, since that carries our final flight.
  if (!out.empty() && zeph_dtls_send_datagram(dtls, out.data(), static_cast<int32_t>(out.size())) != 0) {
    // Not fatal: the flight is sent again by a retransmission.
    zeph_log(ZEPH_LOG_WARNING, "error dtls send size=%u", static_cast<unsigned>(out.size()));
  }

  // Keys are installed only after the final flight has gone out; a failure here is permanent.
  if (dtls->handshake_done && zeph_dtls_install_keys(dtls) != 0) {
    dtls->handshake_failed = 1;
    return kZephErrorDtls;
  }
  return 0;
}

void zeph_dtls_attach(ZephDtls* dtls, ZephCertificate* certificate, ZephUdpTransport* udp, ZephSrtp* srtp) {
  if (!dtls) return;
  dtls->certificate = certificate;
  dtls->udp = udp;
  dtls->srtp = srtp;
}

void zeph_dtls_set_remote_fingerprint(ZephDtls* dtls, const char* algorithm, const char* value) {
  if (!dtls) return;
  std::lock_guard<std::mutex> lock(dtls->mutex);
  snprintf(dtls->remote_fingerprint_algorithm, sizeof(dtls->remote_fingerprint_algorithm), "%s",
           algorithm ? algorithm : "");
  snprintf(dtls->remote_fingerprint_value, sizeof(dtls->remote_fingerprint_value), "%s", value ? value : "");
}

int32_t zeph_dtls_server_for_setup(const char* remote_setup) {
  // The peer that answers "active" opens the handshake; actpass in an answer
  // is not valid and, like passive or nothing, keeps us opening it.
  return remote_setup && strcasecmp(remote_setup, "active") == 0 ? 1 : 0;
}

// Frees any previous engine, so set-up can run again for a new role, and resets all progress under
// the mutex. A failure part-way leaves the pieces built so far until the next set-up or free.
int32_t zeph_dtls_setup(ZephDtls* dtls, int32_t server) {
  if (!dtls) return zeph_error(kZephErrorDtls, "dtls setup without a record");
  std::lock_guard<std::mutex> lock(dtls->mutex);
  free_engine(dtls);
  dtls->is_server = server ? 1 : 0;
  dtls->state = kZephDtlsNothingSent;
  dtls->handshake_done = 0;
  dtls->handshake_failed = 0;
  dtls->arq_running = 0;
  dtls->close_notified = 0;
  dtls->arq_resends = 0;

  dtls->context = SSL_CTX_new(DTLS_method());
  if (!dtls->context) return zeph_error(kZephErrorDtls, "ERROR_OpenSslCreateSSL, SSL_CTX_new dtls");
  setup_context(dtls);

  dtls->ssl = SSL_new(dtls->context);
  if (!dtls->ssl) return zeph_error(kZephErrorDtls, "ERROR_OpenSslCreateSSL, SSL_new dtls");
  SSL_set_app_data(dtls->ssl, dtls);
  SSL_set_info_callback(dtls->ssl, on_info);
  // Without a socket behind the memory BIO, MTU discovery is turned off and the MTU fixed, so each
  // flight fits kZephDtlsMtu.
  SSL_set_options(dtls->ssl, SSL_OP_NO_QUERY_MTU);
  SSL_set_mtu(dtls->ssl, kZephDtlsMtu);
  // arq_timer_us is read only here; changing it later takes effect at the next set-up.
  if (dtls->arq_timer_us) DTLS_set_timer_cb(dtls->ssl, fixed_timer);
  if (dtls->is_server) {
    SSL_set_accept_state(dtls->ssl);
  } else {
    SSL_set_connect_state(dtls->ssl);
    SSL_set_max_send_fragment(dtls->ssl, kZephDtlsMtu);
  }

  BIO* in = BIO_new(BIO_s_mem());
  if (!in) return zeph_error(kZephErrorDtls, "ERROR_OpenSslBIONew, BIO_new in");
  BIO* out = BIO_new(BIO_s_mem());
  if (!out) {
    BIO_free(in);
    return zeph_error(kZephErrorDtls, "ERROR_OpenSslBIONew, BIO_new out");
  }
  // From here ssl owns both BIOs; before this, a failed second BIO means the first is freed by
  // hand.
  SSL_set_bio(dtls->ssl, in, out);
  dtls->bio_in = in;
  dtls->bio_out = out;
  return 0;
}

int32_t zeph_dtls_on_record(void* datachannel, ZephDtls* dtls, const uint8_t* bytes, int32_t length) {
  if (!dtls || !bytes || length <= 0) return kZephErrorDtls;
  // Application data is handed on once the mutex is released: the data
  // channel may answer at once, which writes through this record again.
  std::vector<std::vector<uint8_t>> data;
  ZephDtlsDataFn on_data = nullptr;
  {
    std::lock_guard<std::mutex> lock(dtls->mutex);
    if (!dtls->ssl) return zeph_error(kZephErrorDtls, "dtls record before set-up");
    // Both BIOs start empty for each datagram, so output not sent earlier is discarded rather than
    // mixed in.
    int r = static_cast<int>(BIO_reset(dtls->bio_in));
    if (r != 1) return zeph_error(kZephErrorDtls, "ERROR_OpenSslBIOReset, BIO_in reset r0=%d", r);
    r = static_cast<int>(BIO_reset(dtls->bio_out));
    if (r != 1) return zeph_error(kZephErrorDtls, "ERROR_OpenSslBIOReset, BIO_out reset r0=%d", r);
    r = BIO_write(dtls->bio_in, bytes, length);
    if (r <= 0) return zeph_error(kZephErrorDtls, "\nERROR_OpenSslBIOWrite, BIO_write r0=%d", r);
    // A server's own flights are resent on its timer as well.
    if (dtls->is_server && !dtls->handshake_done) dtls->arq_running = 1;
    if (zeph_dtls_handshake_step(dtls) != 0) return kZephErrorDtls;

    uint8_t buffer[kZephDtlsReadBufferSize];
    // Decided after the handshake step, so it sees any state the step changed; when false, data
    // read this round is discarded.
    const bool deliver = datachannel && dtls->on_data && dtls->state == kZephDtlsKeysInstalled;
    // SSL_has_pending covers records that read-ahead already pulled out of the
    // BIO, e.g. data that came in the same datagram as the last flight.
    for (int32_t round = 0; round < kZephDtlsMaxReadRounds &&
                            (BIO_ctrl_pending(dtls->bio_in) > 0 || SSL_has_pending(dtls->ssl));
         ++round) {
      ERR_clear_error();
      int n = SSL_read(dtls->ssl, buffer, sizeof(buffer));
      if (n <= 0) {
        int e = SSL_get_error(dtls->ssl, n);
        // Any other error, including the peer's close (zero return), ends reading for this
        // datagram.
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) break;
        send_pending(dtls);  // e.g. a flight the peer asked for again
        continue;
      }
      if (deliver) data.emplace_back(buffer, buffer + n);
    }
    on_data = deliver ? dtls->on_data : nullptr;
  }
  // Each record is its own copy, so on_data may send through this record again without
  // deadlocking.
  for (const std::vector<uint8_t>& d : data) on_data(datachannel, d.data(), static_cast<int32_t>(d.size()));
  return 0;
}

int32_t zeph_dtls_write(ZephDtls* dtls, const uint8_t* bytes, int32_t length) {
  if (!dtls || !bytes || length <= 0) return kZephErrorDtls;
  std::lock_guard<std::mutex> lock(dtls->mutex);
  if (!dtls->ssl) return zeph_error(kZephErrorDtls, "dtls write before set-up");
  ERR_clear_error();
  int n = SSL_write(dtls->ssl, bytes, length);
  // Only an SSL_ERROR_SSL failure is reported; other short writes still send whatever the engine
  // produced.
  if (n < length && SSL_get_error(dtls->ssl, n) == SSL_ERROR_SSL) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    return zeph_error(kZephErrorDtls, "send sctp dtls error:%s", text);
  }
  return send_pending(dtls);
}

int32_t zeph_dtls_close_notify(ZephDtls* dtls) {
  if (!dtls) return kZephErrorDtls;
  std::lock_guard<std::mutex> lock(dtls->mutex);
  if (!dtls->ssl) return zeph_error(kZephErrorDtls, "dtls close notify before set-up");
  ERR_clear_error();
  int r = SSL_shutdown(dtls->ssl);
  if (r < 0) {
    int e = SSL_get_error(dtls->ssl, r);
    // SSL_ERROR_WANT_READ (2) and WANT_WRITE (3) do not count as failure, and neither does 0
    // (alert sent, peer's not yet seen), so the alert is still sent.
    if (e == SSL_ERROR_SSL || e > 3) {
      return zeph_error(kZephErrorDtls, "\nERROR_RTC_DTLS, handshake r0=%d, r1=%d\n", r, e);
    }
  }
  return send_pending(dtls);
}

// Retransmissions end before the lock is taken; the record itself and its mutex stay valid
// afterwards.
void zeph_dtls_free(ZephDtls* dtls) {
  if (!dtls) return;
  zeph_dtls_stop(dtls);
  std::lock_guard<std::mutex> lock(dtls->mutex);
  free_engine(dtls);
}
