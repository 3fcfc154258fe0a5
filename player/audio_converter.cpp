/*
 * Converts each 20 ms PCM frame from the input format to the device format. setInput and setOutput
 * check a format and, when it changes, release the buffers and the resampler and recompute the
 * frame sizes. convert() prepares them on first use, maps channels into channelBuffer_, then
 * resamples into rateBuffer_. Channel mapping runs first, so the resampler always works at the
 * output channel count.
 */
#include "player/audio_converter.h"

#include <speex/speex_resampler.h>

#include <cstddef>

#include "base/log.h"

namespace {
// Speex quality runs from 0 to 10; 10 is its highest setting.
constexpr int32_t kResamplerQuality = 10;
// A frame's resampled length may round one sample either way of the nominal
// size; this headroom keeps every output inside the buffer.
constexpr int32_t kRateSlackFrames = 16;

// Both setters check through this before storing anything, so stored rates and channel counts
// always give usable frame sizes.
bool valid_format(int32_t rate, int32_t channels) {
  return rate >= 8000 && rate <= 192000 && (channels == 1 || channels == 2);
}
}  // namespace

ZephAudioConverter::ZephAudioConverter() { recompute(); }

ZephAudioConverter::~ZephAudioConverter() { release(); }

// Runs on every format change and in the destructor; clearing prepared makes the next convert()
// rebuild the buffers at the new sizes.
void ZephAudioConverter::release() {
  delete[] channelBuffer_;
  delete[] rateBuffer_;
  channelBuffer_ = nullptr;
  rateBuffer_ = nullptr;
  rateCapacity_ = 0;
  if (resampler_) speex_resampler_destroy(resampler_);
  resampler_ = nullptr;
  prepared = false;
}

// At 48000 Hz stereo and 20 ms this gives 960 samples and 3840 bytes; at 44100 Hz stereo it gives
// 882 samples and 3528 bytes.
void ZephAudioConverter::recompute() {
  inFrameSamples = inRate * frameMs / 1000;
  outFrameSamples = outRate * frameMs / 1000;
  inFrameBytes = inFrameSamples * inChannels * 2;
  outFrameBytes = outFrameSamples * outChannels * 2;
  rateDiffers = inRate != outRate;
  channelsDiffer = inChannels != outChannels;
  converting = rateDiffers || channelsDiffer;
}

void ZephAudioConverter::setInput(int32_t rate, int32_t channels) {
  if (!valid_format(rate, channels)) {
    zeph_log(ZEPH_LOG_ERROR, "audio input format %d Hz %d channels refused", rate, channels);
    return;
  }
  // An unchanged format keeps the prepared buffers and the resampler's running state.
  if (rate == inRate && channels == inChannels) return;
  release();  // sizes and the resampler depend on the format
  inRate = rate;
  inChannels = channels;
  recompute();
}

void ZephAudioConverter::setOutput(int32_t rate, int32_t channels) {
  if (!valid_format(rate, channels)) {
    zeph_log(ZEPH_LOG_ERROR, "audio output format %d Hz %d channels refused", rate, channels);
    return;
  }
  if (rate == outRate && channels == outChannels) return;
  release();
  outRate = rate;
  outChannels = channels;
  recompute();
}

int32_t ZephAudioConverter::prepare() {
  if (prepared) return 0;
  // Sized for stereo whatever the input, so duplicating inFrameSamples mono samples into two
  // channels fits.
  channelBuffer_ = new int16_t[static_cast<size_t>(inFrameSamples) * 2];
  if (rateDiffers) {
    // For example, 960 + 16 = 976 frames at 48 kHz output.
    rateCapacity_ = outFrameSamples + kRateSlackFrames;
    rateBuffer_ = new int16_t[static_cast<size_t>(rateCapacity_) * outChannels];
    int err = 0;
    // Created with outChannels because samples reach it only after channel mapping.
    resampler_ = speex_resampler_init(static_cast<spx_uint32_t>(outChannels), static_cast<spx_uint32_t>(inRate),
                                      static_cast<spx_uint32_t>(outRate), kResamplerQuality, &err);
    if (!resampler_) {
      release();
      return zeph_error(err ? err : 1, "speex_resampler_init failed: %s", speex_resampler_strerror(err));
    }
  }
  prepared = true;
  return 0;
}

const uint8_t* ZephAudioConverter::convert(const uint8_t* payload, int32_t size, int32_t* outBytes) {
  // Set first so that the pass-through return below reports the input length unchanged.
  if (outBytes) *outBytes = size;
  if (!converting || !payload || size <= 0) return payload;
  if (!prepared && prepare() != 0) {
    if (outBytes) *outBytes = 0;
    return nullptr;
  }
  int32_t samples = size / (inChannels * 2);
  // Input beyond one frame is ignored, so the fixed-size buffers are never overrun.
  if (samples > inFrameSamples) samples = inFrameSamples;

  // PCM frames are 16-bit aligned: every producer hands out int16 buffers.
  const int16_t* in = reinterpret_cast<const int16_t*>(payload);
  const int16_t* current = in;
  if (channelsDiffer) {
    if (inChannels == 1) {
      for (int32_t i = 0; i < samples; ++i) {
        channelBuffer_[2 * i] = in[i];
        channelBuffer_[2 * i + 1] = in[i];
      }
    } else {
      for (int32_t i = 0; i < samples; ++i) {
        // The sum is taken in int, so two full-scale samples (32767 + 32767 = 65534) average to
        // 32767 without wrapping.
        channelBuffer_[i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) >> 1);
      }
    }
    current = channelBuffer_;
  }
  int32_t frames = samples;
  if (rateDiffers) {
    spx_uint32_t inLen = static_cast<spx_uint32_t>(samples);
    // On return, inLen and outLen hold the frames consumed and produced; outLen gives the output
    // length, e.g. about 960 frames from 882 at 44.1 to 48 kHz.
    spx_uint32_t outLen = static_cast<spx_uint32_t>(rateCapacity_);
    if (outChannels == 1) {
      speex_resampler_process_int(resampler_, 0, current, &inLen, rateBuffer_, &outLen);
    } else {
      speex_resampler_process_interleaved_int(resampler_, current, &inLen, rateBuffer_, &outLen);
    }
    current = rateBuffer_;
    frames = static_cast<int32_t>(outLen);
  }
  if (outBytes) *outBytes = frames * outChannels * 2;
  return reinterpret_cast<const uint8_t*>(current);
}
