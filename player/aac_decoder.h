// ZephAudioDecoderAac: AAC of rtmp sources through libfaad, loaded at run time.
// The rtmp source delivers each audio tag without its first byte, so a frame
// starts with the AAC packet type: 0 an AudioSpecificConfig, 1 a raw AAC frame.
// Raw frames are given an ADTS header built from the configuration, so that the
// library learns the stream's format from the first frame it initialises on.
#pragma once

#include <cstdint>

#include "player/aac_decoder_abi.h"
#include "player/rtmp_audio_codec.h"

class ZephAudioDecoderAac : public ZephAudioDecoderLib {
 public:
  static constexpr const char* kLibraryName = "libfaad.so.2";

  explicit ZephAudioDecoderAac(const ZephAudioParam& param);
  ~ZephAudioDecoderAac() override;

  int32_t init() override;
  int32_t decode(const uint8_t* data, int32_t size, ZephRtmpPcmSink* sink) override;

  // From the last AudioSpecificConfig (AAC LC, 44.1 kHz stereo until one came).
  int32_t objectType = 2;
  int32_t frequencyIndex = 4;
  int32_t channelConfig = 2;

 private:
  int32_t parseConfig(const uint8_t* asc, int32_t size);

  NeAACDecHandle decoder_ = nullptr;
  bool streamInitialised_ = false;
  ZephNeAACDecOpen open_ = nullptr;
  ZephNeAACDecGetCurrentConfiguration getConfiguration_ = nullptr;
  ZephNeAACDecSetConfiguration setConfiguration_ = nullptr;
  ZephNeAACDecInit init_ = nullptr;
  ZephNeAACDecDecode decode_ = nullptr;
  ZephNeAACDecClose close_ = nullptr;
};

// Writes the 7-byte ADTS header (no CRC) of a raw AAC frame of `rawBytes`.
// `out` must hold 7 bytes. 0, or -1 when the frame is too long for ADTS.
int32_t zeph_aac_adts_header(int32_t objectType, int32_t frequencyIndex, int32_t channelConfig,
                             int32_t rawBytes, uint8_t* out);
