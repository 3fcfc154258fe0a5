#include "tools/sender/h265_units.h"

namespace {

constexpr int32_t kLastSlice = 31;  // types 0-31 carry slices
constexpr int32_t kFirstRandomAccess = 16;  // BLA, IDR and CRA pictures: 16-21
constexpr int32_t kLastRandomAccess = 21;
constexpr int32_t kVps = 32;
constexpr int32_t kSps = 33;
constexpr int32_t kPps = 34;

// The SPS bytes that hvcC repeats: after the two-byte NAL header and the
// byte of ids and sub-layer count, the general profile space, tier and
// profile (1), compatibility flags (4), constraint flags (6) and level (1).
constexpr size_t kProfileAt = 3;
constexpr size_t kProfileBytes = 12;

void put_u16(std::vector<uint8_t>* v, size_t n) {
  v->push_back(static_cast<uint8_t>(n >> 8));
  v->push_back(static_cast<uint8_t>(n));
}

}  // namespace

std::vector<uint8_t> h265_config_record(const NalUnit& vps, const NalUnit& sps, const NalUnit& pps) {
  if (sps.size() < kProfileAt + kProfileBytes || vps.size() < 2 || pps.size() < 2) return {};
  for (const NalUnit* u : {&vps, &sps, &pps}) {
    if (u->size() > 0xFFFF) return {};
  }
  std::vector<uint8_t> c = {0x1C, 0, 0, 0, 0, 0x01};
  c.insert(c.end(), sps.begin() + kProfileAt, sps.begin() + kProfileAt + kProfileBytes);
  // No segmentation or parallelism promised, 4:2:0, bit depths and frame
  // rate left to the SPS, one temporal layer, 4-byte lengths.
  c.insert(c.end(), {0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0x00, 0x00, 0x0F});
  c.push_back(0x03);
  const uint8_t types[3] = {0x20, 0x21, 0x22};
  const NalUnit* sets[3] = {&vps, &sps, &pps};
  for (int k = 0; k < 3; ++k) {
    c.insert(c.end(), {types[k], 0x00, 0x01});
    put_u16(&c, sets[k]->size());
    c.insert(c.end(), sets[k]->begin(), sets[k]->end());
  }
  return c;
}

std::vector<PublishedUnit> h265_publish_plan(const std::vector<NalUnit>& units) {
  std::vector<PublishedUnit> plan;
  const NalUnit* sets[3] = {nullptr, nullptr, nullptr};
  for (const NalUnit& u : units) {
    const int32_t type = h265_nal_type(u);
    if (type >= kVps && type <= kPps && !sets[type - kVps]) sets[type - kVps] = &u;
  }
  if (sets[0] && sets[1] && sets[2]) {
    std::vector<uint8_t> config = h265_config_record(*sets[0], *sets[1], *sets[2]);
    if (!config.empty()) plan.push_back({9, std::move(config)});
  }
  for (const NalUnit& u : units) {
    const int32_t type = h265_nal_type(u);
    if (type < 0 || type > kLastSlice) continue;
    plan.push_back({type >= kFirstRandomAccess && type <= kLastRandomAccess ? 1 : 0, u});
  }
  return plan;
}

std::vector<PublishedUnit> video_publish_plan(int32_t codec, const std::vector<NalUnit>& units) {
  return codec == 1 ? h265_publish_plan(units) : h264_publish_plan(units);
}
