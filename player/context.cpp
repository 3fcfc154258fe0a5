#include "player/context.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "base/log.h"

void zeph_context_set_media_config(void* streams, int32_t uid, ZephAudioParam* audio,
                                   ZephVideoParam* video) {
  if (!streams) return;
  static_cast<ZephStreamManager*>(streams)->setMediaConfig(uid, audio, video);
}

void zeph_context_send_request(void* streams, int32_t a, int32_t b, int32_t c) {
  if (!streams) return;
  if (ZephRequestListener* l = static_cast<ZephStreamManager*>(streams)->getRequestListener())
    l->onRequest(a, b, c);
}

ZephContext::ZephContext() {
#if defined(__GLIBC__)
  // The decoding and session threads are made anew for every cast, and glibc
  // would give them fresh arenas that keep their freed heap: with two arenas
  // the process stays flat over repeated casts.
  mallopt(M_ARENA_MAX, 2);
  // A cast's big buffers (rings, frame caches, decoder pictures) are mapped
  // on their own and go back to the system when freed. Without a fixed
  // threshold glibc raises it after the first such free, later casts take
  // these buffers from the heap, and what they leave there stays resident.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
  streams = &manager;
  setMediaConfig = &zeph_context_set_media_config;
  sendRequest = &zeph_context_send_request;
  keyFrameRequestUser = nullptr;
  keyFrameRequest = nullptr;
  messageUser = nullptr;
  message = nullptr;
  zeph_settings_init(&settings);
  // Virtual calls from a constructor stay in this class: a derived init() is
  // reached through resetSettings().
  init();
}

ZephContext::~ZephContext() { zeph_close_log_file(); }

void ZephContext::resetSettings() {
  zeph_settings_init(&settings);
  init();
}
