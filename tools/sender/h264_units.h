// H.264 access units as the publisher sends them: Annex-B output split into
// NAL units, and the parameter sets gathered into the decoder configuration
// record that goes out as one aggregation packet ahead of a key frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using NalUnit = std::vector<uint8_t>;

// NAL units of an Annex-B buffer (3- and 4-byte start codes), without the
// start codes and trailing zero bytes.
std::vector<NalUnit> annexb_split(const uint8_t* data, size_t size);

inline int32_t h264_nal_type(const NalUnit& u) { return u.empty() ? -1 : u[0] & 0x1F; }

// The configuration frame of one SPS and one PPS:
//   17 00 00 00 00 | 01 profile compat level FF E1 | u16 SPS length, SPS | 01 | u16 PPS length, PPS
// Empty when the SPS is shorter than 4 bytes or either is longer than 255 bytes
// (the aggregation packet carries the low byte of each length).
std::vector<uint8_t> h264_config_record(const NalUnit& sps, const NalUnit& pps);

// What a video access unit becomes when published, in order: the
// configuration frame (frame type 9) when it carries an SPS and a PPS, then
// its slices (type 1 for IDR slices, 0 otherwise). SEI, access unit
// delimiters and filler are left out: the receiver would end a frame at each.
struct PublishedUnit {
  int32_t frame_type;
  std::vector<uint8_t> bytes;
};
std::vector<PublishedUnit> h264_publish_plan(const std::vector<NalUnit>& units);
