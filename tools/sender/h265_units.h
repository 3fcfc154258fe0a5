// H.265 access units as the publisher sends them: the parameter sets gathered
// into the decoder configuration record (hvcC layout behind a 5-byte video tag
// header) that goes out as one aggregation packet ahead of a key frame, then
// the slices.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/sender/h264_units.h"

// Two-byte NAL unit header: the type is in bits 1-6 of the first byte.
inline int32_t h265_nal_type(const NalUnit& u) { return u.size() < 2 ? -1 : (u[0] >> 1) & 0x3F; }

// The configuration frame of one VPS, SPS and PPS:
//   1C 00 00 00 00 | 22 bytes of hvcC profile and format fields | 03 |
//   per set: type (20 VPS, 21 SPS, 22 PPS) 00 01 | u16 length | the set
// Empty when the SPS is too short to hold its profile fields or a set is
// longer than a u16 length says.
std::vector<uint8_t> h265_config_record(const NalUnit& vps, const NalUnit& sps, const NalUnit& pps);

// What an H.265 access unit becomes when published, in order: the
// configuration frame (frame type 9) when it carries a VPS, an SPS and a PPS,
// then its slices (type 1 for random-access pictures, 0 otherwise). SEI,
// access unit delimiters and the like are left out: the receiver would end a
// frame at each.
std::vector<PublishedUnit> h265_publish_plan(const std::vector<NalUnit>& units);

// The plan of `codec` (0 H.264, 1 H.265).
std::vector<PublishedUnit> video_publish_plan(int32_t codec, const std::vector<NalUnit>& units);
