// Test fixture: encodes a moving pattern with libavcodec (libx264 / libx265)
// and turns the encoder's Annex-B output into what the receive stage delivers
// to the video decoder: one configuration frame (0x17 / 0x1c header + avcC /
// hvcC record), then length-prefixed key frames (starting at the first key
// unit) and delta frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct EncodedVideoFrame {
  std::vector<uint8_t> bytes;  // length-prefixed NAL units
  // The same access unit with its parameter sets kept (key frames only).
  std::vector<uint8_t> withParameterSets;
  int32_t frameType = 0;       // 1 key, 0 delta
  int64_t pts = 0;             // index of the source picture
};

struct EncodedVideo {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> config;                 // configuration frame
  std::vector<EncodedVideoFrame> frames;       // in decoding order
  std::vector<std::vector<uint8_t>> pictures;  // packed I420 sources, by pts
};

// encoder: "libx264" or "libx265". params: the encoder's own option string
// ("" for none). Returns false with *error set when the encoder is missing or
// fails.
bool encode_moving_pattern(const char* encoder, int32_t width, int32_t height, int32_t count, int32_t gop,
                           const char* params, EncodedVideo* out, std::string* error);

// The moving pattern itself (packed I420), picture t.
void make_pattern_picture(int32_t width, int32_t height, int32_t t, std::vector<uint8_t>* out);

// PSNR in dB of two 8-bit buffers of equal length (99 when identical).
double psnr_8bit(const uint8_t* a, const uint8_t* b, size_t n);
