// Signaling replies of the three dialects; the SDP they carry goes on to the parser.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "rtc/sdp.h"
#include "rtc/signaling.h"

static void quiet(const char*, int32_t, void*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    zeph_log_set_sink(quiet, nullptr);
    return true;
  }();
  (void)init;
  if (size > 12287) return 0;  // the reply buffer's limit
  char* reply = static_cast<char*>(malloc(size + 1));
  memcpy(reply, data, size);
  reply[size] = '\0';
  int32_t (*parsers[])(const char*, ZephSignalingAnswer*) = {zeph_signaling_parse_srs, zeph_signaling_parse_zlm,
                                                              zeph_signaling_parse_p2p};
  for (auto parse : parsers) {
    ZephSignalingAnswer answer;
    if (parse(reply, &answer) == 0 && answer.sdp) {
      ZephSdp sdp;
      zeph_sdp_init(&sdp);
      zeph_sdp_parse(&sdp, answer.sdp);
      zeph_sdp_free(&sdp);
    }
    zeph_signaling_answer_free(&answer);
  }
  free(reply);
  return 0;
}
