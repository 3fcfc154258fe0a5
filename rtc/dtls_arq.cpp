// Client handshake start and the handshake's retransmissions. The engine's
// timer says when a flight is due again; the session's driver asks
// zeph_dtls_poll at that time and resends what the engine produces, until the
// handshake is done or the resend cap is reached.
#include <openssl/err.h>

#include <vector>

#include "base/log.h"
#include "rtc/dtls.h"
#include "rtc/dtls_internal.h"
#include "rtc/errors.h"

namespace {

// Microseconds left on the engine's timer, or -1 when none is running.
int64_t engine_timer_left(ZephDtls* dtls) {
  timeval left{};
  if (DTLSv1_get_timeout(dtls->ssl, &left) != 1) return -1;
  return static_cast<int64_t>(left.tv_sec) * 1000000 + left.tv_usec;
}

// The flight again, once the engine's timer has run out. false: retransmission ends.
bool resend_flight(ZephDtls* dtls) {
  if (dtls->arq_resends.load() >= dtls->arq_max_resends) {
    zeph_log(ZEPH_LOG_WARNING, "dtls: no answer after %d resends, retransmission stops",
             static_cast<int>(dtls->arq_resends.load()));
    return false;
  }
  int r = static_cast<int>(BIO_reset(dtls->bio_out));
  if (r != 1) {
    zeph_error(kZephErrorDtlsBioReset, "OpenSslBIORese BIO_reset r0=%d, r1=%d", r, SSL_get_error(dtls->ssl, r));
    return false;
  }
  ERR_clear_error();
  r = static_cast<int>(DTLSv1_handle_timeout(dtls->ssl));
  if (r < 0) {
    // The engine gave the handshake up (it also counts its own timeouts).
    dtls->handshake_failed = 1;
    zeph_error(kZephErrorDtls, "dtls error ARQ r0=%d, r1=%d", r, SSL_get_error(dtls->ssl, r));
    return false;
  }
  std::vector<uint8_t> out;
  zeph_dtls_take_output(dtls, &out);
  if (out.empty()) return true;
  dtls->arq_resends++;
  if (zeph_dtls_send_datagram(dtls, out.data(), static_cast<int32_t>(out.size())) != 0) {
    // Not fatal: the next timeout sends the flight again.
    zeph_log(ZEPH_LOG_WARNING, "error dtls send size=%u", static_cast<unsigned>(out.size()));
  }
  return true;
}

}  // namespace

int32_t zeph_dtls_start(ZephDtls* dtls) {
  if (!dtls || !dtls->ssl || dtls->is_server) return zeph_error(kZephErrorDtls, "dtls start needs a client record");
  std::lock_guard<std::mutex> lock(dtls->mutex);
  if (dtls->state != kZephDtlsNothingSent) return zeph_error(kZephErrorDtls, "dtls handshake already started");
  if (zeph_dtls_handshake_step(dtls) != 0) return kZephErrorDtls;
  dtls->arq_running = 1;
  return 0;
}

int64_t zeph_dtls_poll(ZephDtls* dtls, int64_t now_us) {
  if (!dtls || !dtls->arq_running.load()) return kZephDtlsNoDeadline;
  std::lock_guard<std::mutex> lock(dtls->mutex);
  if (!dtls->ssl || dtls->handshake_done.load() || dtls->handshake_failed.load()) {
    dtls->arq_running = 0;
    return kZephDtlsNoDeadline;
  }
  int64_t left = engine_timer_left(dtls);
  if (left == 0) {
    if (!resend_flight(dtls)) {
      dtls->arq_running = 0;
      return kZephDtlsNoDeadline;
    }
    left = engine_timer_left(dtls);
  }
  // No timer: the engine waits for the peer; a record brings the next step.
  return left < 0 ? kZephDtlsNoDeadline : now_us + left;
}

void zeph_dtls_stop(ZephDtls* dtls) {
  if (!dtls) return;
  dtls->arq_running = 0;
}
