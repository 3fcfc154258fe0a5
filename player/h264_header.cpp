#include "player/h264_header.h"

#include "base/log.h"

namespace {

// Error codes of the SPS reader.
constexpr int32_t kSpsErrorArgs = 41;
constexpr int32_t kSpsErrorNotSps = 42;
constexpr int32_t kSpsErrorTruncated = 43;
constexpr int32_t kSpsErrorValue = 44;

// The largest SPS we look at; a real one is a few dozen bytes, scaling lists and
// VUI included, so anything past this is not a stream we can show anyway.
constexpr int32_t kMaxRbspBytes = 512;

// MSB-first bit reader over the RBSP. Running past the end sets `overrun` and
// yields zeros, so the parser checks once per section instead of per bit.
struct BitReader {
  const uint8_t* data;
  int32_t bytes;
  int32_t bit = 0;
  bool overrun = false;

  uint32_t u1() {
    if (bit >= bytes * 8) {
      overrun = true;
      return 0;
    }
    uint32_t v = (data[bit >> 3] >> (7 - (bit & 7))) & 1u;
    ++bit;
    return v;
  }
  uint32_t u(int32_t n) {
    uint32_t v = 0;
    for (int32_t i = 0; i < n; ++i) v = (v << 1) | u1();
    return v;
  }
  // ue(v), 9.1: at most 31 leading zeros fit in 32 bits.
  uint32_t ue() {
    int32_t zeros = 0;
    while (u1() == 0) {
      if (overrun || ++zeros > 31) {
        overrun = true;
        return 0;
      }
    }
    if (zeros == 0) return 0;
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + u(zeros));
  }
  int32_t se() {
    uint32_t k = ue();
    int64_t v = (k & 1u) ? (int64_t{k} + 1) / 2 : -(int64_t{k} / 2);
    return static_cast<int32_t>(v);
  }
};

// 7.3.2.1.1.1: only the bits matter here, the values are not kept.
void skip_scaling_list(BitReader* r, int32_t size) {
  int32_t last = 8;
  int32_t next = 8;
  for (int32_t j = 0; j < size && !r->overrun; ++j) {
    if (next != 0) {
      int32_t delta = r->se();
      next = (last + delta + 256) % 256;
    }
    last = (next == 0) ? last : next;
  }
}

bool has_chroma_info(uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83:
    case 86: case 118: case 128: case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

}  // namespace

int32_t ZephH264Header::parseSps(const uint8_t* nal, int32_t size) {
  if (!nal || size < 4) return zeph_error(kSpsErrorArgs, "sps too short: %d bytes", size);
  if ((nal[0] & 0x1F) != 7) return zeph_error(kSpsErrorNotSps, "not an sps: nal type %d", nal[0] & 0x1F);

  // Drop the emulation-prevention byte of every 00 00 03 (7.4.1).
  uint8_t rbsp[kMaxRbspBytes];
  int32_t n = 0;
  int32_t zeros = 0;
  for (int32_t i = 1; i < size && n < kMaxRbspBytes; ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = (nal[i] == 0) ? zeros + 1 : 0;
    rbsp[n++] = nal[i];
  }

  BitReader r{rbsp, n};
  uint32_t profile = r.u(8);
  r.u(8);  // constraint flags
  r.u(8);  // level_idc
  r.ue();  // seq_parameter_set_id
  uint32_t chroma_format_idc = 1;
  if (has_chroma_info(profile)) {
    chroma_format_idc = r.ue();
    if (chroma_format_idc > 3) return zeph_error(kSpsErrorValue, "sps chroma_format_idc %u", chroma_format_idc);
    if (chroma_format_idc == 3) r.u1();  // separate_colour_plane_flag
    r.ue();                              // bit_depth_luma_minus8
    r.ue();                              // bit_depth_chroma_minus8
    r.u1();                              // qpprime_y_zero_transform_bypass_flag
    if (r.u1()) {                        // seq_scaling_matrix_present_flag
      int32_t lists = (chroma_format_idc != 3) ? 8 : 12;
      for (int32_t i = 0; i < lists && !r.overrun; ++i) {
        if (r.u1()) skip_scaling_list(&r, i < 6 ? 16 : 64);
      }
    }
  }
  r.ue();  // log2_max_frame_num_minus4
  uint32_t poc_type = r.ue();
  if (poc_type == 0) {
    r.ue();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (poc_type == 1) {
    r.u1();  // delta_pic_order_always_zero_flag
    r.se();  // offset_for_non_ref_pic
    r.se();  // offset_for_top_to_bottom_field
    uint32_t cycle = r.ue();
    if (cycle > 255) return zeph_error(kSpsErrorValue, "sps poc cycle %u", cycle);
    for (uint32_t i = 0; i < cycle && !r.overrun; ++i) r.se();
  }
  r.ue();  // max_num_ref_frames
  r.u1();  // gaps_in_frame_num_value_allowed_flag
  uint32_t width_mbs_minus1 = r.ue();
  uint32_t height_units_minus1 = r.ue();
  uint32_t frame_mbs_only = r.u1();
  if (!frame_mbs_only) r.u1();  // mb_adaptive_frame_field_flag
  r.u1();                       // direct_8x8_inference_flag
  uint32_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
  if (r.u1()) {
    crop_left = r.ue();
    crop_right = r.ue();
    crop_top = r.ue();
    crop_bottom = r.ue();
  }
  if (r.overrun) return zeph_error(kSpsErrorTruncated, "sps truncated");

  int32_t rate = 10;
  if (r.u1()) {  // vui_parameters_present_flag, E.1.1
    if (r.u1()) {  // aspect_ratio_info_present_flag
      if (r.u(8) == 255) r.u(32);  // Extended_SAR: sar_width, sar_height
    }
    if (r.u1()) r.u1();  // overscan_info_present_flag, overscan_appropriate_flag
    if (r.u1()) {        // video_signal_type_present_flag
      r.u(4);            // video_format, video_full_range_flag
      if (r.u1()) r.u(24);  // colour_description_present_flag: primaries, transfer, matrix
    }
    if (r.u1()) {  // chroma_loc_info_present_flag
      r.ue();
      r.ue();
    }
    if (r.u1()) {  // timing_info_present_flag
      uint32_t units = r.u(32);
      uint32_t scale = r.u(32);
      uint32_t fixed = r.u1();
      if (!r.overrun && units > 0) {
        uint32_t fps = scale / units;
        if (fixed) fps /= 2;
        if (fps > 0 && fps <= 0x7FFFFFFFu) rate = static_cast<int32_t>(fps);
      }
    }
    // A VUI cut short after the timing fields still gave us what we need.
  }

  // Sizes in 64 bits: ue() values reach 2^32 - 2.
  int64_t w = 16 * (int64_t{width_mbs_minus1} + 1);
  int64_t h = 16 * (int64_t{height_units_minus1} + 1);
  if (w > 3840) w = 3840;
  if (w <= 0) w = 1280;
  if (h > 2160) h = 2160;
  if (h <= 0) h = 720;
  int64_t crop_unit_x = (chroma_format_idc == 1 || chroma_format_idc == 2) ? 2 : 1;
  int64_t crop_unit_y = (2 - int64_t{frame_mbs_only}) * (chroma_format_idc == 1 ? 2 : 1);
  w -= (int64_t{crop_left} + crop_right) * crop_unit_x;
  h -= (int64_t{crop_top} + crop_bottom) * crop_unit_y;
  if (w <= 0 || h <= 0) return zeph_error(kSpsErrorValue, "sps cropping leaves no picture");

  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  frameRate = rate;
  return 0;
}
