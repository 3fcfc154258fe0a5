// SPS fields written bit by bit, then read back through ZephH264Header.
#include <gtest/gtest.h>

#include <vector>

#include "player/h264_header.h"
#include "base/log.h"

namespace {

// Packs bits most significant first into rbsp_: u writes the low n bits of v, ue writes unsigned
// Exp-Golomb and se writes signed Exp-Golomb.
class BitWriter {
 public:
  void u(int n, uint32_t v) {
    for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1u);
  }
  void ue(uint32_t v) {
    // Exp-Golomb uses x = v + 1, then len zeros and the len+1 bits of x; for example, v = 3 gives
    // x = 4 and len = 2, which writes 00100. The 64-bit x keeps v = UINT32_MAX from wrapping to 0.
    uint64_t x = uint64_t{v} + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    u(len, 0);
    for (int i = len; i >= 0; --i) bit(static_cast<uint32_t>((x >> i) & 1u));
  }
  // Maps 1 to 1, -1 to 2, 2 to 3 and 0 to 0, so positive values take the odd codes.
  void se(int32_t v) { ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }
  // NAL header 0x67, the RBSP with its stop bit, emulation prevention applied.
  std::vector<uint8_t> sps_nal() {
    // A stop bit, then zero padding up to the next byte boundary.
    bit(1);
    while (count_ % 8) bit(0);
    std::vector<uint8_t> nal = {0x67};
    int zeros = 0;
    for (uint8_t b : rbsp_) {
      // After two zero bytes, any byte of 0 to 3 gets a 3 in front of it, so 00 00 01 goes out as
      // 00 00 03 01. The inserted byte is not zero, so the run count restarts.
      if (zeros >= 2 && b <= 3) {
        nal.push_back(3);
        zeros = 0;
      }
      nal.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return nal;
  }

 private:
  void bit(uint32_t b) {
    // A fresh byte opens every eight bits, and count_ % 8 is the bit position counted from the
    // top.
    if (count_ % 8 == 0) rbsp_.push_back(0);
    if (b) rbsp_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
    ++count_;
  }
  std::vector<uint8_t> rbsp_;
  int count_ = 0;
};

// The defaults describe 120 x 68 macroblocks, which is 1920 x 1088. A bottom crop of 4 at 2 rows
// per unit removes 8 rows, leaving 1080.
struct SpsFields {
  uint32_t profile = 66;
  bool scalingLists = false;
  uint32_t widthMbsMinus1 = 119;
  uint32_t heightUnitsMinus1 = 67;
  uint32_t frameMbsOnly = 1;
  uint32_t cropBottom = 4;
  bool vui = false;
  bool vuiExtras = false;  // aspect ratio, signal type, chroma location before the timing
  bool timing = false;
  uint32_t unitsInTick = 1, timeScale = 60, fixedRate = 0;
};

std::vector<uint8_t> make_sps(const SpsFields& f) {
  BitWriter w;
  w.u(8, f.profile);
  w.u(8, 0);   // constraint flags
  w.u(8, 40);  // level
  w.ue(0);     // sps id
  // Profile 100 adds chroma format, the two bit depths, the transform bypass flag and the scaling
  // matrix flag.
  if (f.profile == 100) {
    w.ue(1);  // chroma_format_idc 4:2:0
    w.ue(0);
    w.ue(0);
    w.u(1, 0);
    w.u(1, f.scalingLists ? 1 : 0);
    if (f.scalingLists) {
      for (int i = 0; i < 8; ++i) {
        // Only lists 0 and 6 are sent, so the parser must skip both a 4x4 list and an 8x8 list.
        bool present = (i == 0 || i == 6);
        w.u(1, present);
        if (present) {
          int size = i < 6 ? 16 : 64;
          for (int j = 0; j < size; ++j) w.se(j == 0 ? 8 : (j % 3) - 1);  // none of them ends the list
        }
      }
    }
  }
  w.ue(0);  // log2_max_frame_num_minus4
  // Order type 2 carries no further fields.
  w.ue(2);  // pic_order_cnt_type
  w.ue(1);  // max_num_ref_frames
  w.u(1, 0);
  w.ue(f.widthMbsMinus1);
  w.ue(f.heightUnitsMinus1);
  w.u(1, f.frameMbsOnly);
  // The frame/field adaptive flag exists only when frame_mbs_only is 0.
  if (!f.frameMbsOnly) w.u(1, 0);
  w.u(1, 1);  // direct_8x8_inference
  w.u(1, f.cropBottom ? 1 : 0);
  if (f.cropBottom) {
    // Left, right and top crops are zero, and only the bottom one is set.
    w.ue(0);
    w.ue(0);
    w.ue(0);
    w.ue(f.cropBottom);
  }
  w.u(1, f.vui ? 1 : 0);
  if (f.vui) {
    w.u(1, f.vuiExtras);
    if (f.vuiExtras) {
      // Aspect ratio 255 is followed by an explicit 4:3 sample aspect ratio.
      w.u(8, 255);
      w.u(16, 4);
      w.u(16, 3);
    }
    w.u(1, 0);  // overscan
    w.u(1, f.vuiExtras);
    if (f.vuiExtras) {
      w.u(3, 5);
      w.u(1, 1);
      w.u(1, 1);
      w.u(24, 0x010101);
    }
    w.u(1, f.vuiExtras);
    if (f.vuiExtras) {
      w.ue(0);
      w.ue(0);
    }
    w.u(1, f.timing ? 1 : 0);
    if (f.timing) {
      // The expectations trace as follows: 60 / 1 gives 60, the fixed-rate flag halves that to 30,
      // and 60000 / 1001 gives 59.94, which is truncated to 59. Without timing, the rate stays at
      // 10.
      w.u(32, f.unitsInTick);
      w.u(32, f.timeScale);
      w.u(1, f.fixedRate);
    }
    w.u(1, 0);  // nal_hrd
    w.u(1, 0);  // vcl_hrd
    w.u(1, 0);  // pic_struct_present
    w.u(1, 0);  // bitstream_restriction
  }
  return w.sps_nal();
}

TEST(H264Header, SizeAndFrameRate) {
  struct Case {
    const char* name;
    SpsFields f;
    int32_t width, height, frameRate;
  };
  std::vector<Case> cases;
  cases.push_back({"1080p crop, no timing", SpsFields{}, 1920, 1080, 10});
  {
    SpsFields f;
    f.vui = true;
    f.timing = true;
    cases.push_back({"time_scale 60, tick 1", f, 1920, 1080, 60});
    f.fixedRate = 1;
    cases.push_back({"fixed frame rate halves", f, 1920, 1080, 30});
  }
  {
    SpsFields f;  // high profile: scaling lists and every VUI field before the timing
    f.profile = 100;
    f.scalingLists = true;
    f.vui = true;
    f.vuiExtras = true;
    f.timing = true;
    f.unitsInTick = 1001;
    f.timeScale = 60000;
    cases.push_back({"scaling lists and full vui", f, 1920, 1080, 59});
  }
  {
    SpsFields f;
    // That is 301 x 16 = 4816 by 201 x 16 = 3216, and both are cut down to 3840 x 2160.
    f.widthMbsMinus1 = 300;
    f.heightUnitsMinus1 = 200;
    f.cropBottom = 0;
    cases.push_back({"clamped to 3840x2160", f, 3840, 2160, 10});
  }
  {
    SpsFields f;  // field coding: the crop unit doubles, the height does not
    f.frameMbsOnly = 0;
    // 34 units of 16 rows give 544, and the crop of 2 at 4 rows per unit removes 8.
    f.heightUnitsMinus1 = 33;
    f.cropBottom = 2;
    cases.push_back({"field coding", f, 1920, 544 - 8, 10});
  }
  for (const Case& c : cases) {
    std::vector<uint8_t> nal = make_sps(c.f);
    ZephH264Header header;
    ASSERT_EQ(header.parseSps(nal.data(), static_cast<int32_t>(nal.size())), 0) << c.name;
    EXPECT_EQ(header.width, c.width) << c.name;
    EXPECT_EQ(header.height, c.height) << c.name;
    EXPECT_EQ(header.frameRate, c.frameRate) << c.name;
  }
}

TEST(H264Header, TruncatedOrForeignUnitsLeaveTheResultsAlone) {
  SpsFields f;
  f.profile = 100;
  f.scalingLists = true;
  std::vector<uint8_t> nal = make_sps(f);
  // Up to the cropping fields everything is needed; a cut there is refused.
  for (size_t cut = 0; cut + 4 < nal.size(); ++cut) {
    std::vector<uint8_t> part(nal.begin(), nal.begin() + static_cast<long>(cut));
    ZephH264Header header;
    // The empty cut passes a null pointer with a length of 0.
    EXPECT_NE(header.parseSps(part.empty() ? nullptr : part.data(), static_cast<int32_t>(cut)), 0) << cut;
    EXPECT_EQ(header.width, 0);
    // A refused parse leaves width at 0 and frameRate at its default of 10.
    EXPECT_EQ(header.frameRate, 10);
  }
  // The type bits of 0x68 are 8, so this is a PPS, not an SPS.
  std::vector<uint8_t> pps = {0x68, 0xCE, 0x3C, 0x80};
  ZephH264Header header;
  EXPECT_NE(header.parseSps(pps.data(), static_cast<int32_t>(pps.size())), 0);
  // All-zero bits: an Exp-Golomb code that never ends.
  std::vector<uint8_t> zeros(64, 0);
  zeros[0] = 0x67;
  EXPECT_NE(header.parseSps(zeros.data(), static_cast<int32_t>(zeros.size())), 0);
}

}  // namespace
