// ZephAudioDecoderSpeex: wideband Speex of rtmp sources (16 kHz mono) through
// libspeex, loaded at run time. A packet may carry several 20 ms frames; each
// comes out as 320 samples (640 bytes).
#pragma once

#include <cstdint>

#include "player/rtmp_audio_codec.h"

class ZephAudioDecoderSpeex : public ZephAudioDecoderLib {
 public:
  static constexpr const char* kLibraryName = "libspeex.so.1";
  static constexpr int32_t kFrameSamples = 320;
  static constexpr int32_t kSampleRate = 16000;
  // A bound on the frames taken from one packet.
  static constexpr int32_t kMaxFramesPerPacket = 16;

  explicit ZephAudioDecoderSpeex(const ZephAudioParam& param);
  ~ZephAudioDecoderSpeex() override;

  int32_t init() override;
  int32_t decode(const uint8_t* data, int32_t size, ZephRtmpPcmSink* sink) override;

 private:
  typedef const void* (*GetMode)(int);
  typedef int (*DecoderCtl)(void*, int, void*);
  typedef void* (*DecoderInit)(const void*);
  typedef void (*BitsFn)(void*);
  typedef void (*BitsReadFrom)(void*, const char*, int);
  typedef int (*DecodeInt)(void*, void*, int16_t*);
  typedef void (*DecoderDestroy)(void*);

  GetMode getMode_ = nullptr;
  DecoderCtl ctl_ = nullptr;
  DecoderInit decoderInit_ = nullptr;
  BitsFn bitsInit_ = nullptr;
  BitsFn bitsReset_ = nullptr;
  BitsReadFrom bitsReadFrom_ = nullptr;
  DecodeInt decodeInt_ = nullptr;
  DecoderDestroy decoderDestroy_ = nullptr;
  BitsFn bitsDestroy_ = nullptr;

  void* state_ = nullptr;
  bool bitsReady_ = false;
  // The library's bit-packing record, used only through its functions: room
  // for it without depending on its layout.
  alignas(16) unsigned char bits_[128];
};
