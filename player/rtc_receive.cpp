#include "player/rtc_receive.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "player/context.h"
#include "player/sys_message.h"
#include "rtc/errors.h"
#include "base/clock.h"
#include "base/log.h"
#include "rtc/rtc_handle.h"

namespace {

// The context's key-frame hook outlives any one receive stage, and the video
// decoding thread may call it while the stage that installed it is being torn
// down. The hook therefore reaches only stages that are still alive.
std::mutex g_liveLock;
std::vector<ZephRtcReceive*> g_live;

bool is_live(ZephRtcReceive* stage) {
  for (ZephRtcReceive* s : g_live) {
    if (s == stage) return true;
  }
  return false;
}

void request_key_frame_hook(void* user, int32_t flag, int32_t) {
  std::lock_guard<std::mutex> guard(g_liveLock);
  ZephRtcReceive* stage = static_cast<ZephRtcReceive*>(user);
  if (stage && is_live(stage)) stage->requestKeyFrame(flag);
}

}  // namespace

ZephRtcReceive::ZephRtcReceive(ZephContext* ctx, ZephSysMessageI* sink) : context(ctx), messages(sink) {
  {
    std::lock_guard<std::mutex> guard(g_liveLock);
    g_live.push_back(this);
  }
  if (context) {
    context->keyFrameRequestUser = this;
    context->keyFrameRequest = &request_key_frame_hook;
  }
}

ZephRtcReceive::~ZephRtcReceive() {
  {
    std::lock_guard<std::mutex> guard(g_liveLock);
    for (size_t i = 0; i < g_live.size(); ++i) {
      if (g_live[i] == this) {
        g_live.erase(g_live.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  }
  // Closes a session that is still open, then frees the handle.
  zeph_rtc_handle_destroy(session);
  session = nullptr;
}

void ZephRtcReceive::setInputs(ZephAudioEncoderBuffer* audio, ZephVideoDecoderBuffer* video) {
  audioInput = audio;
  videoInput = video;
}

int32_t ZephRtcReceive::init(int32_t uid, const char* server, int32_t port, const char* app, const char* stream) {
  if (!context) return zeph_error(kZephErrorNoSession, "receive stage without a context");
  if (!session) {
    session = zeph_rtc_handle_create(&context->settings);
    if (!session) return zeph_error(kZephErrorNoSession, "no memory for the rtc handle");
  }
  ZephStreamConfig* c = &session->config;
  memset(c, 0, sizeof(*c));
  c->local_port = context->settings.system.localRtcPort;
  c->signaling_port = port;
  c->uid = uid;
  c->direction = 0;  // play: receive only
  snprintf(c->server, sizeof(c->server), "%s", server ? server : "");
  snprintf(c->app, sizeof(c->app), "%s", app ? app : "");
  snprintf(c->stream, sizeof(c->stream), "%s", stream ? stream : "");
  c->receive_user = this;
  c->receive_audio = &ZephRtcReceive::onAudio;
  c->receive_video = &ZephRtcReceive::onVideo;
  c->reserve_video = &ZephRtcReceive::reserveVideo;
  c->receive_message = &ZephRtcReceive::onMessage;
  zeph_cast_stats_reset(&context->castStats, zeph_now_us());
  c->stats = &context->castStats;
  stats = &context->castStats;
  c->streams = context->streams;
  c->setMediaConfig = context->setMediaConfig;
  c->sendRequest = context->sendRequest;
  return session->init(&session->priv);
}

void ZephRtcReceive::onAudio(void* user, ZephFrame* frame) {
  ZephRtcReceive* self = static_cast<ZephRtcReceive*>(user);
  if (!self || !frame || !frame->payload || !self->audioInput) return;
  self->audioInput->put(frame);  // a full ring drops the frame
}

uint8_t* ZephRtcReceive::reserveVideo(void* user, int32_t* capacity) {
  ZephRtcReceive* self = static_cast<ZephRtcReceive*>(user);
  if (!self || !capacity || !self->videoInput) return nullptr;
  // The slot's padding stays free: the decoding thread zeroes it behind the unit.
  self->reservedUnit = self->videoInput->beginPut();
  *capacity = self->reservedUnit ? static_cast<int32_t>(ZephVideoDecoderBuffer::kSlotSize) : 0;
  return self->reservedUnit;
}

void ZephRtcReceive::onVideo(void* user, ZephFrame* frame) {
  ZephRtcReceive* self = static_cast<ZephRtcReceive*>(user);
  if (!self || !frame || !frame->payload || !self->videoInput) return;
  // Assembled in the ring's slot: only the header goes in. Otherwise (the
  // ring was full when assembly began) the unit is copied, if there is room now.
  const bool inPlace = self->reservedUnit && frame->payload == self->reservedUnit;
  self->reservedUnit = nullptr;
  const bool stored = inPlace ? self->videoInput->commitPut(frame) : self->videoInput->put(frame);
  if (!stored && frame->frameType != ZEPH_FRAME_CONFIG) {
    zeph_cast_count(self->stats, &ZephCastStats::dropped_queue_full);
  }
}

void ZephRtcReceive::onMessage(void* user, ZephFrame* frame) {
  ZephRtcReceive* self = static_cast<ZephRtcReceive*>(user);
  if (!self || !self->context || !self->context->message) return;
  self->context->message(self->context->messageUser, frame);
}

void ZephRtcReceive::disconnectSession() {
  std::lock_guard<std::mutex> guard(sessionLock);
  if (connecting || !session) return;
  session->disconnect(&session->priv);  // later calls find no session
  receiving.store(0);
  logSummary();  // once per cast: the next call finds no session
}

int32_t ZephRtcReceive::requestKeyFrame(int32_t flag) {
  std::lock_guard<std::mutex> guard(sessionLock);
  if (connecting || !session) return kZephErrorNoSession;
  return session->request_key_frame(&session->priv, flag);
}

void ZephRtcReceive::run() {
  // `running` and `looping` were raised by start(): a stop that came before
  // this line has already cleared `looping` and is kept.
  if (audioInput) audioInput->clear();
  if (videoInput) videoInput->clear();
  receiving.store(1);

  int32_t rc = kZephErrorNoSession;
  if (session) {
    {
      std::lock_guard<std::mutex> guard(sessionLock);
      connecting = true;
    }
    rc = session->connect(&session->priv);
    std::lock_guard<std::mutex> guard(sessionLock);
    connecting = false;
  }
  if (rc != 0) {
    looping.store(0);
    if (messages) messages->failure(rc);
  } else if (messages) {
    messages->success();
  }

  // A connected session runs on its own driver thread, so this thread has
  // nothing left to do: stop(), disconnect() or the destructor close the
  // session. A failed connect, or a stop that came while connect ran (it
  // could not close the session then), closes it here.
  if (!looping.load()) disconnectSession();
  if (rc != 0) receiving.store(0);
  running.store(0);
}

void ZephRtcReceive::logSummary() {
  if (!stats) return;
  ZephCastStatsView view;
  zeph_cast_stats_read(stats, zeph_now_us(), &view);
  char line[768];
  zeph_cast_stats_summary(view, line, sizeof(line));
  zeph_log(ZEPH_LOG_INFO, "%s", line);
}

void ZephRtcReceive::stop() {
  looping.store(0);
  disconnectSession();
}

void ZephRtcReceive::disconnect() {
  disconnectSession();
  stop();
}
