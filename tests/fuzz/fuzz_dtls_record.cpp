// Received DTLS datagrams are peer input: feed arbitrary bytes to a fresh
// server-role record, twice (the second call sees whatever state the first
// left), with its output dropped.
#include <cstddef>
#include <cstdint>

#include "rtc/certificate.h"
#include "rtc/dtls.h"
#include "base/log.h"

namespace {

int32_t drop(void*, const uint8_t*, int32_t) { return 0; }
void quiet(const char*, int32_t, void*) {}

ZephCertificate* certificate() {
  static ZephCertificate* c = [] {
    zeph_log_set_sink(quiet, nullptr);
    ZephCertificate* made = nullptr;
    zeph_cert_acquire(&made);
    return made;
  }();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  ZephDtls* dtls = new ZephDtls();
  zeph_dtls_attach(dtls, certificate(), nullptr, nullptr);
  dtls->send = drop;
  zeph_dtls_set_remote_fingerprint(dtls, "sha-256", "00");
  if (zeph_dtls_setup(dtls, 1) == 0) {
    zeph_dtls_on_record(dtls, dtls, data, static_cast<int32_t>(size));
    zeph_dtls_on_record(dtls, dtls, data, static_cast<int32_t>(size));
  }
  zeph_dtls_free(dtls);
  delete dtls;
  return 0;
}
