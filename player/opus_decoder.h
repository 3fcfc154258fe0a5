// ZephAudioDecoderOpus: one Opus packet of 20 ms in, interleaved 16-bit PCM out.
// Called from one thread (the audio decoding thread).
#pragma once

#include <cstdint>

#include "rtc/settings.h"

struct OpusDecoder;

enum : int32_t {
  ZEPH_AUDIO_ERR_DECODE = 32,   // not a 20 ms packet, or libopus refused it
  ZEPH_AUDIO_ERR_NO_DECODER = 33,
  ZEPH_AUDIO_ERR_CREATE = 34,   // the decoder could not be created for this format
  ZEPH_AUDIO_ERR_ARGS = 35,
};

class ZephAudioDecoderOpus {
 public:
  // param: codec, sampleRate, channels (copied).
  explicit ZephAudioDecoderOpus(const ZephAudioParam& param);
  ~ZephAudioDecoderOpus();
  ZephAudioDecoderOpus(const ZephAudioDecoderOpus&) = delete;
  ZephAudioDecoderOpus& operator=(const ZephAudioDecoderOpus&) = delete;

  // Creates the libopus decoder and reserves the work areas, once. A format
  // libopus does not take (for example 44100 Hz) gives ZEPH_AUDIO_ERR_CREATE:
  // the caller then plays this stream without sound.
  int32_t init();

  // Decodes one packet. Only packets of exactly frameSize samples per channel
  // are accepted. On success returns 0, points *pcm at the decoder's output
  // area (valid until the next call) and sets *pcmBytes to
  // frameSize x channels x 2.
  int32_t decode(const uint8_t* packet, int32_t size, const uint8_t** pcm, int32_t* pcmBytes);

  int32_t uid = -1;
  int32_t frameSize() const { return frameSize_; }
  int32_t outputBytes() const { return frameSize_ * channels_ * 2; }

 private:
  int32_t sampleRate_;
  int32_t channels_;
  int32_t frameSize_;
  OpusDecoder* decoder_ = nullptr;
  int16_t* work_ = nullptr;    // channels x 8192 samples
  int16_t* output_ = nullptr;  // frameSize x channels samples
};
