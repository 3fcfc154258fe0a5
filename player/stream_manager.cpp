/*
 * Owns one synchronisation buffer and passes each media configuration to the registered listeners,
 * then to that buffer, to any per-user buffers and to its own clock fields.
 */
#include "player/stream_manager.h"

ZephStreamManager::~ZephStreamManager() { delete synBuffer; }

void ZephStreamManager::setSynBuffer(ZephSynBuffer* buffer) {
  // Passing in the buffer already held must not delete it, or synBuffer would be left pointing at
  // freed memory.
  if (buffer == synBuffer) return;
  delete synBuffer;
  synBuffer = buffer;
}

void ZephStreamManager::clearAudioListener(ZephMediaConfigCallback* listener) {
  ZephMediaConfigCallback* expected = listener;
  audioListener.compare_exchange_strong(expected, nullptr);
}

void ZephStreamManager::setMediaConfig(int32_t uid, ZephAudioParam* audio, ZephVideoParam* video) {
  if (ZephMediaConfigCallback* l = audioListener.load()) l->setMediaConfig(uid, audio, video);
  if (ZephMediaConfigCallback* l = secondListener.load()) l->setMediaConfig(uid, audio, video);

  if (audio) {
    // Zero or negative rates leave every clock as it was; for example, a clockRate of 0 changes
    // nothing.
    if (audio->clockRate > 0) {
      if (synBuffer) synBuffer->setAudioClock(audio->clockRate);
      if (synList)
        for (ZephSynBuffer* b : *synList)
          if (b) b->setAudioClock(audio->clockRate);
      audioClock.store(audio->clockRate);
    }
  }
  if (video) {
    if (video->clockRate > 0) {
      if (synBuffer) synBuffer->setVideoClock(video->clockRate);
      if (synList)
        for (ZephSynBuffer* b : *synList)
          if (b) b->setVideoClock(video->clockRate);
      videoClock.store(video->clockRate);
    }
  }
}
