// Client handshake start and the retransmission thread. The engine's timer
// says when a flight is due again; the thread polls it in short sleeps and
// resends what the engine produces, until the handshake is done or the thread
// gives up.
#include <openssl/err.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "rtc/dtls.h"
#include "rtc/dtls_internal.h"
#include "rtc/errors.h"
#include "base/log.h"

namespace {

// One retransmission round under the connection's mutex. Returns the sleep
// before the next round in microseconds, or -1 when the thread must end.
int64_t arq_round(ZephDtls* dtls) {
  std::lock_guard<std::recursive_mutex> lock(dtls->mutex);
  int32_t state = dtls->state;
  if (dtls->handshake_done || (state != kZephDtlsClientHelloSent && state != kZephDtlsCertificateSent)) return -1;

  timeval left{};
  if (DTLSv1_get_timeout(dtls->ssl, &left) != 1) return kZephDtlsArqMinSleepUs;  // no timer running
  int64_t t = static_cast<int64_t>(left.tv_sec) * 1000000 + left.tv_usec;
  if (t > 0) return std::min(std::max(t, kZephDtlsArqMinSleepUs), kZephDtlsArqMaxSleepUs);

  int r = static_cast<int>(BIO_reset(dtls->bio_out));
  if (r != 1) {
    zeph_error(kZephErrorDtlsBioReset, "OpenSslBIORese BIO_reset r0=%d, r1=%d", r,
               SSL_get_error(dtls->ssl, r));
    return -1;
  }
  ERR_clear_error();
  r = static_cast<int>(DTLSv1_handle_timeout(dtls->ssl));
  if (r == 0) return 0;
  if (r != 1) {
    // The engine gave the handshake up (it also counts its own timeouts).
    dtls->handshake_failed = 1;
    zeph_error(kZephErrorDtls, "dtls error ARQ r0=%d, r1=%d", r, SSL_get_error(dtls->ssl, r));
    return -1;
  }
  std::vector<uint8_t> out;
  zeph_dtls_take_output(dtls, &out);
  if (out.empty()) return 0;
  dtls->arq_resends++;
  if (zeph_dtls_send_datagram(dtls, out.data(), static_cast<int32_t>(out.size())) != 0) {
    zeph_error(kZephErrorDtls, "error dtls send size=%u", static_cast<unsigned>(out.size()));
    return -1;
  }
  return 0;
}

void arq_loop(ZephDtls* dtls) {
  for (int32_t round = 0; round < dtls->arq_max_rounds && dtls->arq_resends < dtls->arq_max_resends; ++round) {
    if (!dtls->arq_looping) break;
    int64_t sleep_us = arq_round(dtls);
    if (sleep_us < 0) break;
    if (sleep_us == 0) continue;
    std::unique_lock<std::mutex> lock(dtls->arq_mutex);
    dtls->arq_wake.wait_for(lock, std::chrono::microseconds(sleep_us), [dtls] { return !dtls->arq_looping; });
  }
  // Cleared on every way out, so that an owner waiting on the flag never hangs.
  dtls->arq_running = 0;
}

}  // namespace

int32_t zeph_dtls_start(ZephDtls* dtls) {
  if (!dtls || !dtls->ssl || dtls->is_server) return zeph_error(kZephErrorDtls, "dtls start needs a client record");
  if (dtls->arq_thread.joinable()) return zeph_error(kZephErrorDtls, "dtls handshake already started");
  {
    std::lock_guard<std::recursive_mutex> lock(dtls->mutex);
    if (zeph_dtls_handshake_step(dtls) != 0) return kZephErrorDtls;
  }
  // Set before the thread exists, so that a stop right after start is not lost.
  dtls->arq_running = 1;
  dtls->arq_looping = 1;
  try {
    dtls->arq_thread = std::thread(arq_loop, dtls);
  } catch (...) {
    dtls->arq_running = 0;
    dtls->arq_looping = 0;
    zeph_log(ZEPH_LOG_ERROR, "ZephThread::start could not start thread");
  }
  return 0;
}

void zeph_dtls_stop(ZephDtls* dtls) {
  if (!dtls) return;
  {
    std::lock_guard<std::mutex> lock(dtls->arq_mutex);
    dtls->arq_looping = 0;
  }
  dtls->arq_wake.notify_all();
  if (dtls->arq_thread.joinable() && dtls->arq_thread.get_id() != std::this_thread::get_id()) {
    dtls->arq_thread.join();
  }
}
