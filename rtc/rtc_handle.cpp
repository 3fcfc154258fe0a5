#include "rtc/rtc_handle.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "rtc/clock.h"
#include "rtc/errors.h"
#include "rtc/http.h"
#include "rtc/log.h"
#include "rtc/sdp.h"
#include "rtc/signaling.h"

namespace {

ZephRtcMediaHooks g_media;

int32_t op_init(ZephRtcHandlePrivate* h) {
  if (!h) return kZephErrorSignaling;
  if (h->initialized) return 0;
  h->initialized = 1;
  return zeph_rtc_session_create(h->settings, h->config, &h->session);
}

int32_t op_p2p_answer(ZephRtcHandlePrivate* h, char* out, int32_t out_size) {
  if (!h || !out || out_size <= 0) return kZephErrorSignaling;
  if (!h->session) return zeph_error(kZephErrorNoSession, "no session");
  char* description = zeph_sdp_create_offer(h->session, h->config->direction);
  if (!description) return zeph_error(kZephErrorSignaling, "no memory for the local description");
  int32_t n = zeph_signaling_p2p_reply(description, out, out_size);
  free(description);
  return n < 0 ? kZephErrorSignaling : 0;
}

int32_t op_p2p_start(ZephRtcHandlePrivate* h, const char* answer_sdp) {
  if (!h) return kZephErrorSignaling;
  if (!h->session) return zeph_error(kZephErrorNoSession, "no session");
  return zeph_p2p_startRtc(h->session, answer_sdp);
}

int32_t close_with(ZephRtcHandlePrivate* h, const char* trace) {
  if (!h) return kZephErrorSignaling;
  if (!h->session) return kZephErrorNoSession;
  int32_t rc = zeph_rtc_session_close(h->session, trace);
  h->session = nullptr;
  return rc;
}

int32_t op_stop(ZephRtcHandlePrivate* h) { return close_with(h, "\nwebrtc stop\n"); }
int32_t op_disconnect(ZephRtcHandlePrivate* h) { return close_with(h, "\nwebrtc disconnect\n"); }

int32_t op_connect(ZephRtcHandlePrivate* h) {
  if (!h) return kZephErrorSignaling;
  if (!h->session) return zeph_error(kZephErrorNoSession, "no session");
  return zeph_rtc_connect(h->session);
}

int32_t op_is_connected(ZephRtcHandlePrivate* h) { return h && h->session ? h->session->connected.load() : 0; }

int32_t op_is_alive(ZephRtcHandlePrivate* h) {
  if (!h || !h->session) return 0;
  return zeph_now_us() < h->session->last_stun_time.load() + h->session->alive_window ? 1 : 0;
}

typedef int32_t (*FrameHook)(ZephRtcSession*, ZephFrame*);

int32_t forward_frame(ZephRtcHandlePrivate* h, ZephFrame* frame, FrameHook hook, int32_t missing) {
  if (!h) return kZephErrorSignaling;
  if (!h->session) return kZephErrorNoSession;
  return hook ? hook(h->session, frame) : missing;
}

// Without the publishing layer nothing is sent, as before the SRTP keys exist.
int32_t op_publish_video(ZephRtcHandlePrivate* h, ZephFrame* f) { return forward_frame(h, f, g_media.publish_video, 0); }
int32_t op_publish_audio(ZephRtcHandlePrivate* h, ZephFrame* f) { return forward_frame(h, f, g_media.publish_audio, 0); }
int32_t op_send_message(ZephRtcHandlePrivate* h, ZephFrame* f) {
  return forward_frame(h, f, g_media.send_message, kZephErrorSignaling);
}

int32_t op_request_key_frame(ZephRtcHandlePrivate* h, int32_t flag) {
  if (!h || !h->session) return kZephErrorNoSession;
  if (!h->session->play_stream) return kZephErrorSignaling;
  if (flag != 0) return 0;
  return g_media.request_key_frame ? g_media.request_key_frame(h->session) : kZephErrorSignaling;
}

}  // namespace

void zeph_rtc_set_media_hooks(const ZephRtcMediaHooks* hooks) {
  if (hooks) {
    g_media = *hooks;
  } else {
    g_media = ZephRtcMediaHooks();
  }
}

ZephRtcHandle* zeph_rtc_handle_create(ZephSettings* settings) {
  ZephRtcHandle* handle = static_cast<ZephRtcHandle*>(calloc(1, sizeof(ZephRtcHandle)));
  if (!handle) return nullptr;
  handle->priv.settings = settings;
  handle->priv.config = &handle->config;
  handle->priv.signaling_mode = settings ? settings->system.signalingMode : 0;
  handle->init = op_init;
  handle->p2p_answer = op_p2p_answer;
  handle->p2p_start = op_p2p_start;
  handle->stop = op_stop;
  handle->connect = op_connect;
  handle->disconnect = op_disconnect;
  handle->is_connected = op_is_connected;
  handle->is_alive = op_is_alive;
  handle->publish_video = op_publish_video;
  handle->publish_audio = op_publish_audio;
  handle->send_message = op_send_message;
  handle->request_key_frame = op_request_key_frame;
  return handle;
}

void zeph_rtc_handle_destroy(ZephRtcHandle* handle) {
  if (!handle) return;
  if (handle->priv.session) close_with(&handle->priv, "\nwebrtc disconnect\n");
  free(handle);
}
