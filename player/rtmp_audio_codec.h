// The audio decoders of rtmp sources (AAC, Speex), whose libraries are loaded
// at run time: the common base and the receiver of what they decode. Called
// from one thread (the audio decoding thread).
#pragma once

#include <cstdint>

#include "player/dynlib.h"
#include "rtc/settings.h"

// Decoded interleaved 16-bit PCM of one codec frame, in the stream's own rate
// and channel count; the bytes are valid during the call only.
class ZephRtmpPcmSink {
 public:
  virtual ~ZephRtmpPcmSink() = default;
  virtual void onPcm(const uint8_t* pcm, int32_t bytes, int32_t sampleRate, int32_t channels) = 0;
};

class ZephAudioDecoderLib {
 public:
  static constexpr int32_t kWorkBytes = 4096;

  explicit ZephAudioDecoderLib(const ZephAudioParam& param) : param(param) {}
  virtual ~ZephAudioDecoderLib() = default;
  ZephAudioDecoderLib(const ZephAudioDecoderLib&) = delete;
  ZephAudioDecoderLib& operator=(const ZephAudioDecoderLib&) = delete;

  // Loads the library and its functions and creates the decoder. 0, or
  // ZEPH_AUDIO_ERR_CREATE (logged) when something is missing.
  virtual int32_t init() = 0;
  // Decodes one compressed frame as the rtmp source delivers it (the audio tag
  // without its first byte) and hands each decoded codec frame to `sink`.
  // 0 also when the frame only configured the decoder.
  virtual int32_t decode(const uint8_t* data, int32_t size, ZephRtmpPcmSink* sink) = 0;

  int32_t uid = -1;
  bool initialised = false;
  int32_t frameSize = 0;    // samples per channel of one codec frame
  int32_t outputBytes = 0;  // bytes of the last decoded codec frame
  ZephAudioParam param;

 protected:
  alignas(16) uint8_t work[kWorkBytes];  // PCM goes here too: kept 16-bit aligned
  ZephDynLib lib;
};
