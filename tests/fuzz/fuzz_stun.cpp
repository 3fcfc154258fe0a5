// Received STUN bytes: decoded as a request, answered as a peer's
// connectivity check (the reply re-parsed and verified), and checked as the
// response to a stored Binding request.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "rtc/stun.h"
#include "rtc/stun_check.h"

static void quiet(const char*, int32_t, void*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> stored = [] {
    zeph_log_set_sink(quiet, nullptr);
    ZephStunMessage m;
    memset(&m, 0, sizeof(m));
    m.message_type = 0x0001;
    memcpy(m.transaction_id, "tid456789012", 12);
    memcpy(m.local_ufrag, "wxyz", 4);
    memcpy(m.remote_ufrag, "ABCD", 4);
    uint8_t out[kZephStunMessageSize];
    int32_t n = 0;
    zeph_stun_encode_request(&m, reinterpret_cast<const uint8_t*>("12345678"), "remotepassword", out, sizeof(out), &n);
    return std::vector<uint8_t>(out, out + n);
  }();
  if (size > 4096) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  ZephStunRequest request;
  zeph_stun_decode_request_with(bytes.data(), static_cast<int32_t>(size), "wxyz", "localpassword", &request);
  zeph_stun_check_response_with(bytes.data(), static_cast<int32_t>(size), stored.data(),
                                static_cast<int32_t>(stored.size()), "remotepassword");
  uint8_t reply[kZephStunMessageSize];
  int32_t n = 0;
  const int32_t result = zeph_stun_answer_check(bytes.data(), static_cast<int32_t>(size), "wxyz", "localpassword",
                                                0x0A000001, 5000, reply, sizeof(reply), &n);
  // Whatever we send must itself be a well-formed message, and a success
  // response must carry our integrity.
  if (n > 0) {
    ZephStunParsed parsed;
    if (zeph_stun_parse(reply, n, &parsed) != 0) __builtin_trap();
    if (result == kZephStunCheckAccepted && zeph_stun_verify(reply, &parsed, "localpassword") != 0) __builtin_trap();
  } else if (result != kZephStunCheckDropped) {
    __builtin_trap();
  }
  return 0;
}
