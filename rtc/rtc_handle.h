// ZephRtcHandle: the receive stage's way into one RTC session — a private
// block, twelve operation slots and the stream configuration. A handle serves
// one session: after close, init does nothing and connect returns 6000.
#pragma once

#include <cstdint>

#include "rtc/session.h"

struct ZephRtcHandlePrivate {
  int32_t initialized;  // init ran once; never cleared
  ZephSettings* settings;
  ZephStreamConfig* config;
  int32_t signaling_mode;  // copy of system.signalingMode
  ZephRtcSession* session;  // absent before init and after disconnect/stop
};

struct ZephRtcHandle {
  ZephRtcHandlePrivate priv;
  // operation slots, in order; each takes the private block
  int32_t (*init)(ZephRtcHandlePrivate* h);
  // p2p server side: writes the HTTP reply carrying the local description
  int32_t (*p2p_answer)(ZephRtcHandlePrivate* h, char* out, int32_t out_size);
  int32_t (*p2p_start)(ZephRtcHandlePrivate* h, const char* answer_sdp);
  int32_t (*stop)(ZephRtcHandlePrivate* h);
  int32_t (*connect)(ZephRtcHandlePrivate* h);
  int32_t (*disconnect)(ZephRtcHandlePrivate* h);
  int32_t (*is_connected)(ZephRtcHandlePrivate* h);
  int32_t (*is_alive)(ZephRtcHandlePrivate* h);
  int32_t (*publish_video)(ZephRtcHandlePrivate* h, ZephFrame* frame);
  int32_t (*publish_audio)(ZephRtcHandlePrivate* h, ZephFrame* frame);
  int32_t (*send_message)(ZephRtcHandlePrivate* h, ZephFrame* frame);
  int32_t (*request_key_frame)(ZephRtcHandlePrivate* h, int32_t flag);
  ZephStreamConfig config;
};

// How the receive stage drives a handle: fill `config` (ports, uid 0,
// direction 0, the context's hooks, receive_user/receive_audio/receive_video,
// server/app/stream) → init → connect (blocks for the HTTP exchange; frames
// then arrive on the session's driver thread) → request_key_frame(0) from the
// decoding side whenever it needs one → disconnect (0, then 6000 when called
// again) → zeph_rtc_handle_destroy. When disconnect returns, every thread of
// the session has ended and no frame callback runs any more.
// config.sendRequest hears the request codes of session.h: the connected step
// (3) on a playing session; on a publishing one also the peer's key-frame
// requests (0) and the congestion signal (1, 2).

// Any thread, once at start-up: makes what every session needs once per
// process (the SRTP library's self-tests) so that no cast waits for it. Casts
// work without it. 0, or an error code.
int32_t zeph_rtc_prepare();

// A zeroed handle with its slots filled, bound to a settings record the caller
// keeps alive. The caller fills handle->config before init.
ZephRtcHandle* zeph_rtc_handle_create(ZephSettings* settings);
// Closes a session that still exists, then frees the handle.
void zeph_rtc_handle_destroy(ZephRtcHandle* handle);
