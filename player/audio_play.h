// ZephAudioPlay: base of the audio renderers. run() is the render thread's body
// (startRender until stopped); stop() ends it. Construction takes what the
// render data needs: the decoded format and the source of due frames.
#pragma once

#include <cstdint>

#include "player/audio_render_data.h"
#include "player/zeph_thread.h"
#include "rtc/settings.h"

class ZephAudioPlay : public ZephThread {
 public:
  // audio: the play's audio settings (decoded format); take/user: the source
  // of due frames (the synchronisation buffer's takeAudio).
  ZephAudioPlay(const ZephAudioSettings& audio, ZephAudioTakeFn take, void* user)
      : channels(audio.channels), sampleRate(audio.sampleRate) {
    renderData.setSource(take, user);
    renderData.setInputFormat(audio.sampleRate, audio.channels);
  }
  ~ZephAudioPlay() override = default;

  // Any thread: asks the render thread to end (it returns promptly).
  void stop() override {
    ZephThread::stop();
    stopRender();
  }
  // The render thread.
  void run() override {
    startRender();
    running.store(0);
  }
  // Opens the output device; 0, or a code after which the play goes on
  // without sound.
  virtual int32_t init() = 0;
  virtual void startRender() = 0;
  virtual void stopRender() = 0;

  ZephAudioRenderData renderData;
  int32_t channels;
  int32_t sampleRate;
};
