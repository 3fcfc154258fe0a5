// ZephSdlAudioRender: plays the render data on the default output device through
// an SDL2 audio device. SDL's audio thread calls fill() whenever the device
// wants data; fill() hands it whole 10 ms blocks (blockFrames = rate / 100) from
// the render data, silence where none is held. The render thread (run) only
// starts the device and waits for stop.
//
// Threads: init and the destructor on the owner's thread; run on the render
// thread; stop from any thread; fill on SDL's audio thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "player/audio_play.h"

// Device formats tried in order: the first the device takes as it is wins.
// For a device whose own format is (nativeRate, nativeChannels) this gives the
// rate and channel count to open it with.
void zeph_audio_choose_format(int32_t nativeRate, int32_t nativeChannels, int32_t* rate, int32_t* channels);

class ZephSdlAudioRender : public ZephAudioPlay {
 public:
  static constexpr int32_t kErrorDevice = 115;
  static constexpr int32_t kStopWaitMs = 500;

  ZephSdlAudioRender(const ZephAudioSettings& audio, ZephAudioTakeFn take, void* user);
  // The owner stops the render thread and waits for it before destroying.
  ~ZephSdlAudioRender() override;

  int32_t init() override;
  void startRender() override;
  void stopRender() override;

  // The device callback's body: fills `bytes` bytes with whole blocks.
  void fill(uint8_t* out, int32_t bytes);

  bool initialised() const { return initialised_; }
  int32_t blockFrames() const { return blockFrames_; }
  int32_t deviceRate() const { return deviceRate_; }
  int32_t deviceChannels() const { return deviceChannels_; }

 private:
  static void callback(void* user, uint8_t* stream, int len);

  bool initialised_ = false;
  bool sdlStarted_ = false;
  uint32_t device_ = 0;
  int32_t blockFrames_ = 4;  // until a format is chosen
  int32_t blockAlign_ = 4;
  int32_t deviceRate_ = 0;
  int32_t deviceChannels_ = 0;
  std::mutex lock_;
  std::condition_variable wake_;
  bool rendering_ = false;  // guarded by lock_
};
