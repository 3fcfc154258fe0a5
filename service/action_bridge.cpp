#include "service/action_bridge.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <thread>

#include "base/cast_timeline.h"
#include "service/service_log.h"
#include "upnp/orvarender.h"

namespace {

ORVABridgeTarget g_target;

const int kStopSettleMs = 50;

void on_set_uri(const char* uri, const char* metadata) {
  if (uri == nullptr || metadata == nullptr) return;
  orva_print("[%s][%d] DMR_ACTION_AVT_SETAVTRANSPORTURI ArgValue[2]=%s.\n", "ORVARenderActionHandle", __LINE__,
             metadata);
  if (strstr(metadata, "object.item.webrtcp2p") == nullptr) return;
  zeph_cast_timeline_start();

  const ORVABridgeTarget& t = g_target;
  if (t.setVideoPlaying) t.setVideoPlaying(t.user, 0);
  if (t.startVideoOutput) t.startVideoOutput(t.user);
  if (t.resetVideoPacing) t.resetVideoPacing(t.user);

  char url[128];
  snprintf(url, sizeof(url), "webrtc://%s/live/livestream", uri);
  orva_print("DMR_ACTION_AVT_SETAVTRANSPORTURI url=%s\n", url);

  bool havePlayer = t.hasPlayer != nullptr && t.hasPlayer(t.user) != 0;
  if (havePlayer && t.play != nullptr && t.play(t.user, url) == 0) {
    if (t.setVideoPlaying) t.setVideoPlaying(t.user, 1);
  } else {
    orva_print("DMR_ACTION_AVT_SETAVTRANSPORTURI m_player->play %s fail!\n", url);
    if (t.setVideoPlaying) t.setVideoPlaying(t.user, 0);
    if (t.quitVideoOutput) t.quitVideoOutput(t.user);
  }
}

void on_stop() {
  const ORVABridgeTarget& t = g_target;
  orva_print("[%s][%d] DMR_ACTION_AVT_STOP\n", "ORVARenderActionHandle", __LINE__);
  if (t.quitVideoOutput) t.quitVideoOutput(t.user);
  // The video output must stop taking pictures before the pipeline goes away.
  std::this_thread::sleep_for(std::chrono::milliseconds(kStopSettleMs));
  if (t.hasPlayer != nullptr && t.hasPlayer(t.user) != 0 && t.stop != nullptr) t.stop(t.user);
  if (t.requestRepaint) t.requestRepaint(t.user);
}

}  // namespace

void ORVASetBridgeTarget(const ORVABridgeTarget* target) { g_target = target ? *target : ORVABridgeTarget(); }

const char* ORVARenderActionHandle(int code, int count, ...) {
  if (code != DMR_ACTION_AVT_SETAVTRANSPORTURI && code != DMR_ACTION_AVT_STOP) return nullptr;
  if (code == DMR_ACTION_AVT_STOP) {
    on_stop();
    return nullptr;
  }
  // Only the values of the second and third pairs matter: for this code the
  // CurrentURI and its metadata, both texts.
  const char* values[2] = {nullptr, nullptr};
  va_list args;
  va_start(args, count);
  for (int i = 0; i < count && i < 3; ++i) {
    (void)va_arg(args, const char*);  // name
    const char* value = va_arg(args, const char*);
    if (i >= 1) values[i - 1] = value;
  }
  va_end(args);
  on_set_uri(values[0], values[1]);
  return nullptr;
}
