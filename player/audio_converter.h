// ZephAudioConverter: turns one 20 ms frame of decoded PCM (interleaved 16-bit)
// into the output device's channel count and sample rate. Mono <-> stereo by
// duplicating / averaging; rate changes through a speexdsp resampler at
// quality 10. Used by the audio render path only (one thread); the buffers and
// the resampler are reserved at the first conversion and reused.
#pragma once

#include <cstdint>

struct SpeexResamplerState_;

class ZephAudioConverter {
 public:
  ZephAudioConverter();  // 48000 Hz stereo in and out, 20 ms frames
  ~ZephAudioConverter();
  ZephAudioConverter(const ZephAudioConverter&) = delete;
  ZephAudioConverter& operator=(const ZephAudioConverter&) = delete;

  // Channel counts are 1 or 2; rates between 8000 and 192000. Other values
  // are refused (logged) and the format stays as it was.
  void setInput(int32_t rate, int32_t channels);
  void setOutput(int32_t rate, int32_t channels);

  // Returns the converted frame (the input itself when nothing differs) and
  // its length in *outBytes. The result stays valid until the next call. At
  // most one frame (inFrameBytes) of the input is used.
  const uint8_t* convert(const uint8_t* payload, int32_t size, int32_t* outBytes);

  int32_t inRate = 48000;
  int32_t outRate = 48000;
  int32_t inChannels = 2;
  int32_t outChannels = 2;
  int32_t frameMs = 20;
  int32_t inFrameSamples = 0;
  int32_t outFrameSamples = 0;
  int32_t inFrameBytes = 0;
  int32_t outFrameBytes = 0;
  bool prepared = false;
  bool rateDiffers = false;
  bool channelsDiffer = false;
  bool converting = false;

 private:
  void recompute();
  void release();
  int32_t prepare();

  int16_t* channelBuffer_ = nullptr;  // inFrameSamples stereo samples
  int16_t* rateBuffer_ = nullptr;     // rateCapacity_ frames of outChannels
  int32_t rateCapacity_ = 0;
  SpeexResamplerState_* resampler_ = nullptr;
};
