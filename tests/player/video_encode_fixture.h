// Test fixture: encodes a moving pattern with libavcodec (libx264 / libx265)
// and keeps each access unit in two forms: as frame assembly delivers it to
// the video decoder (Annex B, 4-byte start codes, a key frame's parameter sets
// in front), and as a publisher hands it to the packetizer (one configuration
// frame, 0x17 / 0x1c header + avcC / hvcC record, then length-prefixed frames
// starting at the key unit).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct EncodedVideoFrame {
  std::vector<uint8_t> bytes;  // length-prefixed NAL units (publisher form)
  std::vector<uint8_t> unit;   // Annex B access unit (receiver form)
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
// ("" for none). tenBit: encodes 10-bit samples (Main 10 / High 10); the
// source pictures stay 8-bit. Returns false with *error set when the encoder
// is missing or fails.
bool encode_moving_pattern(const char* encoder, int32_t width, int32_t height, int32_t count, int32_t gop,
                           const char* params, EncodedVideo* out, std::string* error, bool tenBit = false);

// The moving pattern itself (packed I420), picture t.
void make_pattern_picture(int32_t width, int32_t height, int32_t t, std::vector<uint8_t>* out);

// PSNR in dB of two 8-bit buffers of equal length (99 when identical).
double psnr_8bit(const uint8_t* a, const uint8_t* b, size_t n);

// A decoded picture's three 4:2:0 planes (rows `pitch` bytes apart), packed
// into one I420 buffer, as the sources above are.
std::vector<uint8_t> pack_planes(const uint8_t* const plane[3], const int32_t pitch[3], int32_t width,
                                 int32_t height);
