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

// Hooks for the operations that belong to the media layers (publishing, data
// channel, key-frame request once a play stream exists). Absent hooks make the
// slot report that the layer is missing.
struct ZephRtcMediaHooks {
  int32_t (*publish_video)(ZephRtcSession* session, ZephFrame* frame);
  int32_t (*publish_audio)(ZephRtcSession* session, ZephFrame* frame);
  int32_t (*send_message)(ZephRtcSession* session, ZephFrame* frame);
  // Called with a play stream present and flag 0: clear the video caches'
  // key-frame state and send a PLI; returns its result.
  int32_t (*request_key_frame)(ZephRtcSession* session);
};
void zeph_rtc_set_media_hooks(const ZephRtcMediaHooks* hooks);

// A zeroed handle with its slots filled, bound to a settings record the caller
// keeps alive. The caller fills handle->config before init.
ZephRtcHandle* zeph_rtc_handle_create(ZephSettings* settings);
// Closes a session that still exists, then frees the handle.
void zeph_rtc_handle_destroy(ZephRtcHandle* handle);
