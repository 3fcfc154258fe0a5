// H.265 rules of the frame cache (RFC 7798): AP 48, FU 49, key frames open
// with VPS (32), SPS (33), PPS (34) or an IRAP slice (16-21).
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

bool is_parameter_set(int32_t type) { return type == kVps || type == kSps || type == kPps; }

const ZephVideoCodecRules kRules = {
    "h265",
    ZEPH_VIDEO_H265,
    ZEPH_H265_AP,
    ZEPH_H265_FU,
    3,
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
};

}  // namespace

const ZephVideoCodecRules* zeph_h265_cache_rules() { return &kRules; }
