// SDP text in: parse, apply to a session, encode again.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "rtc/sdp.h"
#include "rtc/session.h"

static void quiet(const char*, int32_t, void*) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    zeph_log_set_sink(quiet, nullptr);
    return true;
  }();
  (void)init;
  char* text = static_cast<char*>(malloc(size + 1));
  memcpy(text, data, size);
  text[size] = '\0';

  ZephSdp sdp;
  zeph_sdp_init(&sdp);
  zeph_sdp_parse(&sdp, text);

  ZephSettings settings;
  zeph_settings_init(&settings);
  ZephStreamConfig config;
  memset(&config, 0, sizeof(config));
  ZephRtcSession* session = nullptr;
  if (zeph_rtc_session_create(&settings, &config, &session) == 0) {
    zeph_rtc_session_apply_answer_text(session, text);
    zeph_sdp_apply_answer(session, &sdp);
    zeph_rtc_session_close(session, "");
  }
  char* out = static_cast<char*>(malloc(kZephSdpTextSize));
  zeph_sdp_encode(&sdp, out);
  free(out);
  zeph_sdp_free(&sdp);
  free(text);
  return 0;
}
