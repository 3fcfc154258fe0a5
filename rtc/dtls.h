// DTLS for one session (DTLS-SRTP): an OpenSSL connection driven entirely
// through two memory BIOs, so that the session's own UDP socket and threads
// carry the records. The handshake yields the SRTP master keys, installed into
// the session's ZephSrtp once the peer's certificate matched the fingerprint
// the peer announced.
//
// Threads: zeph_dtls_on_record and zeph_dtls_poll (the handshake's
// retransmissions) run on the session's driver thread; the data channel writes
// from its own thread; close notify and stop come from the control thread.
// Every use of the connection holds `mutex`, and no hook that may come back
// into the record runs while it is held.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <mutex>

struct ZephCertificate;
struct ZephUdpTransport;
struct ZephSrtp;

// Handshake progress (client flights are tracked from what leaves the engine).
enum ZephDtlsState : int32_t {
  kZephDtlsNothingSent = 0,
  kZephDtlsClientHelloSent = 1,
  kZephDtlsCertificateSent = 3,  // the client's second flight
  kZephDtlsKeysInstalled = 5,
};

// Retransmissions stop after this many resends; the handshake may still
// finish from the peer's side. (The engine itself gives a flight up after 12
// timeouts, which with its doubling 1 s timer is far beyond this.)
constexpr int32_t kZephDtlsMaxResends = 24;
// zeph_dtls_poll's answer when no retransmission is pending.
constexpr int64_t kZephDtlsNoDeadline = INT64_MAX;
// Handshake output goes out as one datagram per flight.
constexpr long kZephDtlsMtu = 1500;
// Keying material: client key, server key, client salt, server salt.
constexpr int32_t kZephDtlsKeyMaterialLength = 60;
constexpr const char* kZephDtlsExporterLabel = "EXTRACTOR-dtls_srtp";
// The output BIO could not be emptied before a retransmission.
constexpr int32_t kZephErrorDtlsBioReset = 5003;
// Application data read buffer and the bound on reads per datagram.
constexpr int32_t kZephDtlsReadBufferSize = 8092;
constexpr int32_t kZephDtlsMaxReadRounds = 1024;

// The send, alert and keys hooks run with the record's mutex held and must
// not call back into the record; the data hook runs after it is released.
// Sends one datagram; 0 when it went out. Replaces the UDP transport when set.
typedef int32_t (*ZephDtlsSendFn)(void* user, const uint8_t* bytes, int32_t length);
// Alert seen or sent: type "warning"/"fatal", two-letter description ("CN").
typedef void (*ZephDtlsAlertFn)(void* user, int32_t uid, const char* type, const char* description);
// SRTP keys are installed (driver thread).
typedef void (*ZephDtlsKeysFn)(void* user);
// Decrypted application data for the data channel (driver thread).
typedef void (*ZephDtlsDataFn)(void* datachannel, const uint8_t* bytes, int32_t length);

struct ZephDtls {
  std::atomic<int32_t> state{0};
  std::atomic<int32_t> handshake_done{0};
  std::atomic<int32_t> arq_running{0};  // handshake retransmissions are being driven
  std::atomic<int32_t> close_notified{0};  // a close notify was seen (either direction)
  int32_t uid = 0;
  int32_t is_server = 0;
  // Set when the handshake failed for good (engine error or fingerprint
  // mismatch): no keys will ever be installed.
  std::atomic<int32_t> handshake_failed{0};

  std::atomic<int32_t> arq_resends{0};  // flights resent on a timeout
  int32_t arq_max_resends = kZephDtlsMaxResends;

  SSL* ssl = nullptr;
  BIO* bio_in = nullptr;   // owned by ssl
  BIO* bio_out = nullptr;  // owned by ssl
  // Not owned.
  ZephCertificate* certificate = nullptr;
  ZephUdpTransport* udp = nullptr;
  ZephSrtp* srtp = nullptr;
  SSL_CTX* context = nullptr;  // owned

  // What the session plugs in; any may be absent.
  void* user = nullptr;
  ZephDtlsSendFn send = nullptr;
  ZephDtlsAlertFn on_alert = nullptr;
  ZephDtlsKeysFn on_keys = nullptr;
  ZephDtlsDataFn on_data = nullptr;

  // The fingerprint the peer announced in its description (hash name as in
  // SDP, e.g. "sha-256", and the hex value).
  char remote_fingerprint_algorithm[128] = {0};
  char remote_fingerprint_value[128] = {0};
  // Fixed retransmission timer in microseconds instead of the engine's
  // doubling one; 0 keeps the engine's.
  uint32_t arq_timer_us = 0;

  // Every use of ssl and its BIOs.
  std::mutex mutex;
};

// Links the record to what it uses (none owned). Call before set-up.
void zeph_dtls_attach(ZephDtls* dtls, ZephCertificate* certificate, ZephUdpTransport* udp,
                      ZephSrtp* srtp);
// Copies the peer's announced fingerprint; needed before the handshake ends.
void zeph_dtls_set_remote_fingerprint(ZephDtls* dtls, const char* algorithm, const char* value);

// Our DTLS role from the peer's a=setup (RFC 5763 §5): "active" makes us the
// server (1); "passive", "actpass", anything else or none (null or empty)
// leaves us the client (0).
int32_t zeph_dtls_server_for_setup(const char* remote_setup);

// Builds the OpenSSL context and connection for the role (server != 0: DTLS
// server). 0 or 5009.
int32_t zeph_dtls_setup(ZephDtls* dtls, int32_t server);
// Client only: sends the ClientHello; its retransmissions are then due
// through zeph_dtls_poll. 0 or 5009.
int32_t zeph_dtls_start(ZephDtls* dtls);
// The handshake's retransmission timer, driven by the session's loop: when the
// engine's timer (wall clock) has run out, the flight goes out again, up to
// arq_max_resends times. Returns when it is due next as an absolute time on
// the clock of `now_us`, or kZephDtlsNoDeadline when nothing is pending.
int64_t zeph_dtls_poll(ZephDtls* dtls, int64_t now_us);
// One received DTLS datagram (driver thread). Application data goes to
// on_data(datachannel, ...) when datachannel is given and the keys are
// installed, after the record's mutex is released. 0 or 5009 (handshake
// failure included).
int32_t zeph_dtls_on_record(void* datachannel, ZephDtls* dtls, const uint8_t* bytes, int32_t length);
// Encrypts application data and sends the records. 0 or 5009.
int32_t zeph_dtls_write(ZephDtls* dtls, const uint8_t* bytes, int32_t length);
// Sends a close-notify alert. 0 or 5009.
int32_t zeph_dtls_close_notify(ZephDtls* dtls);
// Ends the handshake's retransmissions.
void zeph_dtls_stop(ZephDtls* dtls);
// Stops as above, then frees the connection and the context.
void zeph_dtls_free(ZephDtls* dtls);

// The SRTP keys of a role from the exported material: each key is the write
// key of one side followed by that side's salt (30 bytes).
void zeph_dtls_split_keys(const uint8_t* material, int32_t is_server, uint8_t* receive_key,
                          uint8_t* send_key);
// 0 when the certificate's digest under the named hash equals value (hex pairs,
// case and colons ignored); 5009 otherwise (unknown hash, bad text, mismatch).
int32_t zeph_dtls_check_fingerprint(X509* certificate, const char* algorithm, const char* value);
