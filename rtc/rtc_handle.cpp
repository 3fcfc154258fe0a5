/*
 * Implements the handle's twelve operation slots over its private block, and creates and destroys
 * handles. Most operations return 1 for a missing handle; those that need a session return 6000
 * once it is gone, some through zeph_error and some silently. Closing clears the session pointer,
 * and init never creates a second one, so a handle serves a single session.
 */
#include "rtc/rtc_handle.h"

#include "rtc/certificate.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/clock.h"
#include "rtc/datachannel.h"
#include "rtc/dtls.h"
#include "rtc/errors.h"
#include "rtc/http.h"
#include "base/log.h"
#include "rtc/sdp.h"
#include "rtc/signaling.h"
#include "rtp/packetizer.h"

namespace {

int32_t op_init(ZephRtcHandlePrivate* h) {
  if (!h) return kZephErrorSignaling;
  if (h->initialized) return 0;
  // The flag is set before the session is created, so a failed create is not retried. A later init
  // then returns 0 with no session, and connect returns 6000.
  h->initialized = 1;
  return zeph_rtc_session_create(h->settings, h->config, &h->session);
}

int32_t op_p2p_answer(ZephRtcHandlePrivate* h, char* out, int32_t out_size) {
  if (!h || !out || out_size <= 0) return kZephErrorSignaling;
  if (!h->session) return zeph_error(kZephErrorNoSession, "no session");
  char* description = zeph_sdp_create_offer(h->session, h->config->direction);
  if (!description) return zeph_error(kZephErrorSignaling, "no memory for the local description");
  int32_t n = zeph_signaling_p2p_reply(description, out, out_size);
  // The offer text is freed once it is copied into the reply; a negative length from the reply
  // writer becomes 1.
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
  // The pointer is cleared whatever the close returned, so a second stop or disconnect gets 6000.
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

int32_t op_is_alive(ZephRtcHandlePrivate* h) { return h ? zeph_rtc_is_alive(h->session) : 0; }

// Publishing sends nothing until the SRTP keys exist; the frame is dropped.
bool keys_installed(const ZephRtcSession* s) {
  return s->dtls && s->dtls->state.load() == kZephDtlsKeysInstalled;
}

ZephRtpPacketizer* packetizer_of(ZephRtcSession* s) {
  // local_video_codec 1 selects the h265 packetizer; any other value selects the h264 one.
  return s->local_video_codec == 1 ? s->h265_packetizer : s->h264_packetizer;
}

int32_t op_publish_video(ZephRtcHandlePrivate* h, ZephFrame* f) {
  if (!h) return kZephErrorSignaling;
  ZephRtcSession* s = h->session;
  if (!s) return kZephErrorNoSession;
  // Returns 0 without sending when the frame, stream or packetizer is absent or the keys are not
  // installed yet, so the caller cannot tell a dropped frame from a sent one.
  if (!f || !s->publish_stream || !packetizer_of(s) || !keys_installed(s)) return 0;
  return zeph_publish_video(s->publish_stream, packetizer_of(s), f);
}

int32_t op_publish_audio(ZephRtcHandlePrivate* h, ZephFrame* f) {
  if (!h) return kZephErrorSignaling;
  ZephRtcSession* s = h->session;
  if (!s) return kZephErrorNoSession;
  if (!f || !s->publish_stream || !packetizer_of(s) || !keys_installed(s)) return 0;
  return zeph_publish_audio(s->publish_stream, packetizer_of(s), f);
}

int32_t op_send_message(ZephRtcHandlePrivate* h, ZephFrame* f) {
  if (!h) return kZephErrorSignaling;
  ZephRtcSession* s = h->session;
  if (!s) return kZephErrorNoSession;
  if (!f || !s->data_channel || !s->data_channel->association) {
    return zeph_error(kZephErrorDataChannel, "no data channel");
  }
  return zeph_datachannel_send(s->data_channel->association, static_cast<uint32_t>(f->frameType), f->payload, f->size);
}

int32_t op_request_key_frame(ZephRtcHandlePrivate* h, int32_t flag) {
  return zeph_rtc_request_key_frame(h ? h->session : nullptr, flag);
}

}  // namespace

int32_t zeph_rtc_prepare() { return zeph_cert_prepare(); }

ZephRtcHandle* zeph_rtc_handle_create(ZephSettings* settings) {
  ZephRtcHandle* handle = static_cast<ZephRtcHandle*>(calloc(1, sizeof(ZephRtcHandle)));
  if (!handle) return nullptr;
  handle->priv.settings = settings;
  // config points into the handle itself, so the handle must stay where calloc put it; calloc also
  // leaves initialized and session at zero.
  handle->priv.config = &handle->config;
  // signaling_mode is 0 when no settings record is given.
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
  // A session that is still open is closed with the disconnect trace before the memory is freed.
  if (handle->priv.session) close_with(&handle->priv, "\nwebrtc disconnect\n");
  free(handle);
}
