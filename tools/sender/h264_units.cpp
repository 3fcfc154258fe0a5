/*
 * Splits an encoder's Annex-B byte stream into NAL units and turns one access unit's units into
 * the ordered frames it is published as. annexb_split finds the units. h264_publish_plan reads
 * their types and builds the configuration record from the first SPS and PPS through
 * h264_config_record. It then appends copies of the slices.
 */
#include "tools/sender/h264_units.h"

namespace {

constexpr int32_t kSliceNonIdr = 1;
constexpr int32_t kSliceIdr = 5;
constexpr int32_t kSps = 7;
constexpr int32_t kPps = 8;

}  // namespace

// Bytes before the first start code are dropped. A 4-byte start code matches one byte in, so its
// leading zero ends the previous unit and is trimmed there. For example, 00 00 00 01 67 AA 00 00
// 01 68 gives the units 67 AA and 68.
std::vector<NalUnit> annexb_split(const uint8_t* p, size_t n) {
  std::vector<NalUnit> units;
  size_t i = 0, start = SIZE_MAX;
  auto close_unit = [&](size_t end) {
    while (end > start && p[end - 1] == 0) --end;
    if (end > start) units.emplace_back(p + start, p + end);
  };
  while (i + 3 <= n) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      if (start != SIZE_MAX) close_unit(i);
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start != SIZE_MAX && start < n) close_unit(n);
  return units;
}

std::vector<uint8_t> h264_config_record(const NalUnit& sps, const NalUnit& pps) {
  // Example: a 10-byte SPS and a 4-byte PPS give a record of 13 + 10 + 3 + 4 = 30 bytes.
  if (sps.size() < 4 || sps.size() > 255 || pps.empty() || pps.size() > 255) return {};
  std::vector<uint8_t> c = {0x17, 0, 0, 0, 0, 0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1, 0x00,
                            static_cast<uint8_t>(sps.size())};
  c.insert(c.end(), sps.begin(), sps.end());
  c.push_back(0x01);
  c.push_back(0x00);
  c.push_back(static_cast<uint8_t>(pps.size()));
  c.insert(c.end(), pps.begin(), pps.end());
  return c;
}

std::vector<PublishedUnit> h264_publish_plan(const std::vector<NalUnit>& units) {
  std::vector<PublishedUnit> plan;
  const NalUnit* sps = nullptr;
  const NalUnit* pps = nullptr;
  for (const NalUnit& u : units) {
    if (h264_nal_type(u) == kSps && !sps) sps = &u;
    if (h264_nal_type(u) == kPps && !pps) pps = &u;
  }
  if (sps && pps) {
    std::vector<uint8_t> config = h264_config_record(*sps, *pps);
    if (!config.empty()) plan.push_back({9, std::move(config)});
  }
  for (const NalUnit& u : units) {
    const int32_t type = h264_nal_type(u);
    if (type >= kSliceNonIdr && type <= kSliceIdr) plan.push_back({type == kSliceIdr ? 1 : 0, u});
  }
  return plan;
}
