// H.264 rules of the frame cache (RFC 6184): STAP-A 24, FU-A 28, key frames
// open with SPS (7), PPS (8) or an IDR slice (5).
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

bool is_parameter_set(int32_t type) { return type == kSps || type == kPps; }
bool is_key_unit(int32_t type) { return type == kIdr; }

const ZephVideoCodecRules kRules = {
    "h264",
    ZEPH_VIDEO_H264,
    ZEPH_H264_STAP_A,
    ZEPH_H264_FU_A,
    2,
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
};

}  // namespace

const ZephVideoCodecRules* zeph_h264_cache_rules() { return &kRules; }
