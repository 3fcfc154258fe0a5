// H.265 rules of the frame cache (RFC 7798): AP 48, FU 49, key frames open
// with VPS (32), SPS (33), PPS (34) or an IRAP slice (16-21).
#include <cstring>

#include "rtp/frame_assembly.h"

namespace {

constexpr int32_t kVps = 32;
constexpr int32_t kSps = 33;
constexpr int32_t kPps = 34;

int32_t nal_type(const uint8_t* nal) { return (nal[0] >> 1) & 0x3F; }

// AP payload header (2 bytes), unit size (2 bytes), then the unit's NAL header.
int32_t aggregated_first_type(const uint8_t* payload, int32_t size) { return size > 4 ? (payload[4] >> 1) & 0x3F : -1; }

bool is_irap(int32_t type) { return type >= 16 && type <= 21; }
bool single_is_key(int32_t type) { return type == kVps || type == kSps || type == kPps; }
bool aggregated_is_key(int32_t type) { return type == kVps || type == kSps; }

// The two-byte NAL header: type in bits 1-6 of the first byte, layer 0, TID 1.
int32_t write_nal_header(uint8_t* out, uint8_t, uint8_t fu_type) {
  out[0] = static_cast<uint8_t>(fu_type << 1);
  out[1] = 0x01;
  return 2;
}

bool is_parameter_set(int32_t type) { return type == kVps; }

uint32_t read_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// One length-prefixed unit at `*at`; false when it runs past `end`.
bool take_unit(const uint8_t** at, const uint8_t* end, const uint8_t** unit, uint32_t* length) {
  if (end - *at < 4) return false;
  *length = read_be32(*at);
  *unit = *at + 4;
  if (*length > static_cast<uint32_t>(end - *unit)) return false;
  *at = *unit + *length;
  return true;
}

uint8_t* write_array(uint8_t* p, uint8_t type, const uint8_t* unit, uint32_t length) {
  *p++ = type;
  *p++ = 0x00;  // one unit
  *p++ = 0x01;
  *p++ = static_cast<uint8_t>(length >> 8);
  *p++ = static_cast<uint8_t>(length);
  memcpy(p, unit, length);
  return p + length;
}

// HEVC configuration behind the 5-byte header (the profile area is the SPS's
// bytes after its first, the length-size field 0):
//   0x1C 00 00 00 00 | 00 | 12 SPS bytes | 9 zero bytes | 03 (arrays)
//   | 20 00 01 len VPS | 21 00 01 len SPS | 22 00 01 len PPS  = 43 + sizes
int32_t build_config(const uint8_t* units, const uint8_t* end, uint8_t* scratch, int32_t scratch_size) {
  const uint8_t* at = units;
  const uint8_t *vps, *sps, *pps;
  uint32_t vps_len, sps_len, pps_len;
  if (!take_unit(&at, end, &vps, &vps_len) || !take_unit(&at, end, &sps, &sps_len) ||
      !take_unit(&at, end, &pps, &pps_len)) {
    return -1;
  }
  int64_t total = 43 + static_cast<int64_t>(vps_len) + sps_len + pps_len;
  if (sps_len < 1 || total > scratch_size) return -1;

  memset(scratch, 0, static_cast<size_t>(scratch_size));
  uint8_t* p = scratch;
  *p++ = 0x1C;
  p += 4;
  *p++ = 0x00;
  uint32_t profile = sps_len - 1 < 12 ? sps_len - 1 : 12;
  memcpy(p, sps + 1, profile);
  p += 12;
  p += 9;
  *p++ = 0x03;
  p = write_array(p, 0x20, vps, vps_len);
  p = write_array(p, 0x21, sps, sps_len);
  p = write_array(p, 0x22, pps, pps_len);
  return static_cast<int32_t>(p - scratch);
}

const ZephVideoCodecRules kRules = {
    "h265",
    ZEPH_H265_AP,
    ZEPH_H265_FU,
    0x1C,
    0x2C,
    3,
    256,
    nal_type,
    2,
    aggregated_first_type,
    single_is_key,
    aggregated_is_key,
    is_irap,
    zeph_h265_decode_fu,
    zeph_h265_decode_ap,
    write_nal_header,
    is_parameter_set,
    is_irap,
    build_config,
};

}  // namespace

const ZephVideoCodecRules* zeph_h265_cache_rules() { return &kRules; }
