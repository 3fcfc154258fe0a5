// H.264 rules of the frame cache (RFC 6184): STAP-A 24, FU-A 28, key frames
// open with SPS (7), PPS (8) or an IDR slice (5).
#include <cstring>

#include "rtp/frame_assembly.h"

namespace {

constexpr int32_t kSps = 7;
constexpr int32_t kPps = 8;
constexpr int32_t kIdr = 5;

int32_t nal_type(const uint8_t* nal) { return nal[0] & 0x1F; }

// STAP-A header (1 byte), unit size (2 bytes), then the unit's NAL header.
int32_t aggregated_first_type(const uint8_t* payload, int32_t size) { return size > 3 ? payload[3] & 0x1F : -1; }

bool single_is_key(int32_t type) { return type == kIdr || type == kSps || type == kPps; }
bool aggregated_is_key(int32_t type) { return type == kSps || type == kPps; }
bool fragment_is_key(int32_t type) { return type == kIdr; }

int32_t write_nal_header(uint8_t* out, uint8_t header_bits, uint8_t fu_type) {
  out[0] = static_cast<uint8_t>(header_bits | fu_type);
  return 1;
}

bool is_parameter_set(int32_t type) { return type == kSps; }
bool is_key_unit(int32_t type) { return type == kIdr; }

uint32_t read_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// AVC decoder configuration record (ISO 14496-15) behind the 5-byte header:
//   0x17 00 00 00 00 | 01 | profile compat level | FF | E1 | u16 SPS len | SPS
//   | 01 | u16 PPS len | PPS                          = 16 + SPS + PPS bytes
int32_t build_config(const uint8_t* units, const uint8_t* end, uint8_t* scratch, int32_t scratch_size) {
  if (end - units < 4) return -1;
  uint32_t sps_len = read_be32(units);
  const uint8_t* sps = units + 4;
  if (sps_len < 4 || sps_len > static_cast<uint32_t>(end - sps) || end - (sps + sps_len) < 4) return -1;
  uint32_t pps_len = read_be32(sps + sps_len);
  const uint8_t* pps = sps + sps_len + 4;
  if (pps_len > static_cast<uint32_t>(end - pps)) return -1;
  int64_t total = 16 + static_cast<int64_t>(sps_len) + pps_len;
  if (total > scratch_size) return -1;

  memset(scratch, 0, static_cast<size_t>(scratch_size));
  uint8_t* p = scratch;
  *p++ = 0x17;
  p += 4;
  *p++ = 0x01;
  *p++ = sps[1];  // profile
  *p++ = sps[2];  // compatibility
  *p++ = sps[3];  // level
  *p++ = 0xFF;    // 4-byte length prefixes
  *p++ = 0xE1;    // one SPS
  *p++ = static_cast<uint8_t>(sps_len >> 8);
  *p++ = static_cast<uint8_t>(sps_len);
  memcpy(p, sps, sps_len);
  p += sps_len;
  *p++ = 0x01;  // one PPS
  *p++ = static_cast<uint8_t>(pps_len >> 8);
  *p++ = static_cast<uint8_t>(pps_len);
  memcpy(p, pps, pps_len);
  p += pps_len;
  return static_cast<int32_t>(p - scratch);
}

const ZephVideoCodecRules kRules = {
    "h264",
    ZEPH_H264_STAP_A,
    ZEPH_H264_FU_A,
    0x17,
    0x27,
    2,
    200,
    nal_type,
    1,
    aggregated_first_type,
    single_is_key,
    aggregated_is_key,
    fragment_is_key,
    zeph_h264_decode_fua,
    zeph_h264_decode_stap,
    write_nal_header,
    is_parameter_set,
    is_key_unit,
    build_config,
};

}  // namespace

const ZephVideoCodecRules* zeph_h264_cache_rules() { return &kRules; }
