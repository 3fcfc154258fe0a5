/*
 * Wraps a libopus decoder that turns one 20 ms packet into interleaved 16-bit PCM. init creates
 * the decoder and its two buffers once. decode then lets libopus write into a large work area and
 * copies only a frame of exactly 20 ms into the output area, whose pointer it hands back.
 */
#include "player/opus_decoder.h"

#include <opus/opus.h>

#include <cstring>

#include "base/log.h"

namespace {
// Largest frame we let libopus write: 8192 samples per channel (above its own
// 120 ms maximum at 48 kHz).
constexpr int32_t kWorkSamples = 8192;
}  // namespace

// frameSize_ is the number of samples per channel in 20 ms. At 48000 Hz that is 960, so a stereo
// frame is 960 x 2 x 2 = 3840 bytes.
ZephAudioDecoderOpus::ZephAudioDecoderOpus(const ZephAudioParam& param)
    : sampleRate_(param.sampleRate), channels_(param.channels), frameSize_(param.sampleRate / 50) {}

ZephAudioDecoderOpus::~ZephAudioDecoderOpus() {
  if (decoder_) opus_decoder_destroy(decoder_);
  delete[] work_;
  delete[] output_;
}

int32_t ZephAudioDecoderOpus::init() {
  // A second call keeps the existing decoder and buffers.
  if (decoder_) return 0;
  if (channels_ < 1 || channels_ > 2 || frameSize_ <= 0) {
    return zeph_error(ZEPH_AUDIO_ERR_CREATE, "failed to create an decoder: %d Hz, %d channels", sampleRate_,
                      channels_);
  }
  int error = OPUS_OK;
  decoder_ = opus_decoder_create(sampleRate_, channels_, &error);
  if (!decoder_ || error != OPUS_OK) {
    decoder_ = nullptr;
    return zeph_error(ZEPH_AUDIO_ERR_CREATE, "failed to create an decoder: %s\n", opus_strerror(error));
  }
  work_ = new int16_t[static_cast<size_t>(channels_) * kWorkSamples];
  output_ = new int16_t[static_cast<size_t>(frameSize_) * channels_];
  return 0;
}

int32_t ZephAudioDecoderOpus::decode(const uint8_t* packet, int32_t size, const uint8_t** pcm, int32_t* pcmBytes) {
  if (!decoder_) return ZEPH_AUDIO_ERR_NO_DECODER;
  if (!packet || size <= 0 || !pcm || !pcmBytes) return ZEPH_AUDIO_ERR_ARGS;
  // libopus may write up to kWorkSamples per channel, so a packet longer than 20 ms still fits in
  // work_. A negative error return also fails the check below, because frameSize_ is positive.
  int samples = opus_decode(decoder_, packet, size, work_, kWorkSamples, 0);
  // Other durations than 20 ms do not fit the 20 ms frames of the rings.
  if (samples != frameSize_) return ZEPH_AUDIO_ERR_DECODE;
  memcpy(output_, work_, static_cast<size_t>(frameSize_) * channels_ * sizeof(int16_t));
  *pcm = reinterpret_cast<const uint8_t*>(output_);
  *pcmBytes = frameSize_ * channels_ * 2;
  return 0;
}
