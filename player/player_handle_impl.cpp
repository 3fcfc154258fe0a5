/*
 * Implements the player handle. play parses a URL, stops whatever is running, records the URL and
 * sets the synchronisation mode, then builds an rtmp or webrtc pipeline. Each pipeline reuses the
 * two compressed input rings, which are made once and kept until the handle is destroyed. It
 * creates a player for the stream's audio format, attaches the rings so the decoding threads
 * start, and starts the audio output and then the receive stage. stop first signals every stage,
 * then joins and frees each receive stage before freeing the player.
 */
#include "player/player_handle_impl.h"

#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "player/context.h"
#include "base/log.h"

namespace {

constexpr uint32_t kAudioInputFrames = 10;
constexpr uint32_t kVideoInputFrames = 8;

// Asks again (a stop may have raced the thread's start) and waits, 1 ms polls.
template <typename Stage>
void stop_and_wait(Stage* stage) {
  if (stage->isRunning()) stage->stop();
  stage->waitStopped();
}

}  // namespace

ZephPlayerHandle* zeph_create_player_handle(ZephContext* context, ZephSysMessageI* messages) {
  return new ZephPlayerHandleImpl(context, messages, zeph_player_stages_default());
}

ZephPlayerHandle* zeph_create_player_handle(ZephContext* context, ZephSysMessageI* messages,
                                            const ZephPlayerStages& stages) {
  return new ZephPlayerHandleImpl(context, messages, stages);
}

ZephPlayerHandleImpl::ZephPlayerHandleImpl(ZephContext* ctx, ZephSysMessageI* sink,
                                           const ZephPlayerStages& s)
    : context(ctx), messages(sink), stages(s) {
  urlRecord.netType = ZEPH_URL_RTMP;
  urlRecord.port = 1935;
}

ZephPlayerHandleImpl::~ZephPlayerHandleImpl() {
  // The receive threads end before the decoding stage goes: their puts and
  // clears of the compressed rings signal the decoding threads' wakers.
  stop();
  // The input rings are freed only after stop, once no receive or decoding thread can still touch
  // them.
  delete audioInputBuffer;
  delete videoInputBuffer;
}

ZephVideoBuffer* ZephPlayerHandleImpl::videoBuffer() {
  return playerBase ? playerBase->videoBuffer() : nullptr;
}

void ZephPlayerHandleImpl::stop() {
  // Every stage is signalled first, without waiting, so that all the threads wind down together.
  // The joins follow.
  if (rtcStage) rtcStage->disconnect();
  if (rtmpStage) rtmpStage->release();
  if (playerBase) playerBase->stopAll();
  if (rtcStage) {
    stop_and_wait(rtcStage);
    delete rtcStage;
    rtcStage = nullptr;
  }
  if (rtmpStage) {
    stop_and_wait(rtmpStage);
    delete rtmpStage;
    rtmpStage = nullptr;
  }
  delete playerBase;  // waits for the renderer and decoding threads
  playerBase = nullptr;
#if defined(__GLIBC__)
  // A cast frees tens of MB of pictures and packets, which glibc would keep
  // in its arenas for good: give them back so that an idle receiver is small.
  malloc_trim(0);
#endif
}

int ZephPlayerHandleImpl::play(const char* text) {
  // Parsed aside, so that a refused URL leaves the running pipeline's record alone.
  ZephUrl parsed;
  if (parsed.parse(text) != 0) return 1;
  stop();
  urlRecord = parsed;
  zeph_trace(ZEPH_LOG_TRACE, "\nnetType==%d,server=%s,port=%d,app=%s,stream=%s\n",
             urlRecord.netType, urlRecord.server, urlRecord.port, urlRecord.app,
             urlRecord.stream);
  if (context) {
    context->settings.system.urlKind = urlRecord.netType;
    if (ZephSynBuffer* syn = context->synBuffer()) syn->setMode(urlRecord.netType);
  }
  // playWebrtc calls stop again; the pipeline was just torn down, so that call finds nothing to
  // stop.
  if (urlRecord.netType == ZEPH_URL_WEBRTC)
    return playWebrtc(0, urlRecord.server, urlRecord.port, urlRecord.app, urlRecord.stream);
  return playRtmp();
}

void ZephPlayerHandleImpl::ensurePlayer(int32_t sampleRate, int32_t codec) {
  // An existing player is kept as it is, so the audio settings below apply only to a newly built
  // one. Because stop deletes the player, every play builds a fresh one.
  if (playerBase) return;
  playerBase = new ZephPlayerBase(stages);
  if (context) {
    ZephAudioSettings& audio = context->settings.audio;
    audio.sampleRate = sampleRate;
    audio.channels = 2;
    audio.codec = codec;
    audio.sampleFormat = 0;
    audio.deviceIndex = -1;
  }
  playerBase->setup(context);
}

void ZephPlayerHandleImpl::ensureInputs() {
  if (!audioInputBuffer) audioInputBuffer = new ZephAudioEncoderBuffer(kAudioInputFrames);
  if (!videoInputBuffer) videoInputBuffer = new ZephVideoDecoderBuffer(kVideoInputFrames);
}

int ZephPlayerHandleImpl::playWebrtc(int uid, const char* server, int port, const char* app,
                                     const char* stream) {
  stop();
  // A webrtc play gets a player set up for 48 kHz Opus; an rtmp play gets one for 44.1 kHz AAC.
  ensurePlayer(48000, 3);  // Opus
  ensureInputs();
  playerBase->attachAudioInput(audioInputBuffer);
  playerBase->attachVideoInput(videoInputBuffer);
  playerBase->startOutput(context);

  // The receive stage is created and initialised only when it is absent. If creation fails, 1 is
  // returned and the player built above stays until the next stop.
  if (!rtcStage) {
    rtcStage = stages.createRtcReceive ? stages.createRtcReceive(context, messages) : nullptr;
    if (!rtcStage) {
      zeph_log(ZEPH_LOG_ERROR, "player: this build has no webrtc receive stage");
      return 1;
    }
    rtcStage->setInputs(audioInputBuffer, videoInputBuffer);
    rtcStage->init(uid, server, port, app, stream);
  }
  if (rtcStage->start() != 0) return 1;
  return 0;
}

int ZephPlayerHandleImpl::playRtmp() {
  // No stop here: play has just called it.
  ensurePlayer(44100, 0);  // AAC
  ensureInputs();
  playerBase->attachAudioInput(audioInputBuffer);
  playerBase->attachVideoInput(videoInputBuffer);
  playerBase->startOutput(context);

  if (!rtmpStage) {
    rtmpStage = stages.createRtmpReceive ? stages.createRtmpReceive(context) : nullptr;
    if (rtmpStage) rtmpStage->setInputs(audioInputBuffer, videoInputBuffer);
  }
  // A missing stage and a failed connect both print the same message and return 1.
  if (!rtmpStage || rtmpStage->connect(urlRecord.netType, urlRecord.server, urlRecord.port,
                                       urlRecord.app, urlRecord.stream) != 0) {
    printf("\n connect server failure!");
    fflush(stdout);
    return 1;
  }
  // Only a stage that has connected is started.
  if (rtmpStage->start() != 0) return 1;
  return 0;
}
