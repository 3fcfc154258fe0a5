/*
 * Writes and reads a millisecond timestamp as a row of black and white blocks in a picture's top
 * stripe. frame_stamp_draw paints the blocks chosen by block_is_white into the luma plane and
 * neutral grey into chroma. frame_stamp_read samples the same block grid through the caller's
 * brightness function, thresholds each block between the two reference blocks and accepts the 40
 * bits only if their XOR check matches. frame_stamp_unwrap restores the high bits cut off by the
 * 40-bit mask.
 */
#include "tools/sender/frame_stamp.h"

namespace {

constexpr uint64_t kStampMask = (1ULL << kStampBits) - 1;

// XOR of the five bytes of the 40-bit value.
uint8_t check_of(uint64_t bits) {
  uint8_t c = 0;
  for (int i = 0; i < kStampBits / 8; ++i) c ^= static_cast<uint8_t>(bits >> (8 * i));
  return c;
}

// Block k spans [k * width / n, (k + 1) * width / n).
int32_t block_left(int32_t k, int32_t width) {
  // The 64-bit product cannot overflow, and flooring spreads the remainder: width 1280 over 50
  // blocks puts block 1 at 25 and block 2 at 51.
  return static_cast<int32_t>(static_cast<int64_t>(k) * width / kStampBlocks);
}

bool block_is_white(uint64_t bits, uint8_t check, int32_t k) {
  if (k == 0) return true;
  if (k == 1) return false;
  k -= 2;
  if (k < kStampBits) return ((bits >> (kStampBits - 1 - k)) & 1) != 0;
  k -= kStampBits;
  return ((check >> (kStampCheckBits - 1 - k)) & 1) != 0;
}

}  // namespace

void frame_stamp_draw(int32_t width, int32_t height, int64_t wall_ms, uint8_t* y, int32_t y_stride, uint8_t* u,
                      int32_t u_stride, uint8_t* v, int32_t v_stride) {
  const uint64_t bits = static_cast<uint64_t>(wall_ms) & kStampMask;
  const uint8_t check = check_of(bits);
  // Rounded down to even so the half-height chroma rows cover it exactly: height 720 gives 45,
  // then 44 luma rows and 22 chroma rows.
  const int32_t rows = (height / kStampHeightDivisor) & ~1;
  for (int32_t k = 0; k < kStampBlocks; ++k) {
    // Limited-range luma: 16 black, 235 white.
    const uint8_t level = block_is_white(bits, check, k) ? 235 : 16;
    const int32_t from = block_left(k, width);
    const int32_t to = block_left(k + 1, width);
    for (int32_t row = 0; row < rows; ++row) {
      for (int32_t x = from; x < to; ++x) y[row * y_stride + x] = level;
    }
  }
  for (int32_t row = 0; row < rows / 2; ++row) {
    for (int32_t x = 0; x < width / 2; ++x) {
      u[row * u_stride + x] = 128;
      v[row * v_stride + x] = 128;
    }
  }
}

bool frame_stamp_read(int32_t left, int32_t top, int32_t width, int32_t height,
                      const std::function<int32_t(int32_t, int32_t)>& luma, uint64_t* stamp_ms) {
  const int32_t rows = height / kStampHeightDivisor;
  // At least 4 pixels per block and 4 rows, so the middle half of every block holds at least one
  // pixel.
  if (width < kStampBlocks * 4 || rows < 4) return false;
  // The middle half of each block in both directions: scaling and the
  // encoder blur the edges.
  auto level = [&](int32_t k) {
    const int32_t from = block_left(k, width), to = block_left(k + 1, width);
    const int32_t x0 = from + (to - from) / 4, x1 = to - (to - from) / 4;
    const int32_t y0 = rows / 4, y1 = rows - rows / 4;
    int64_t sum = 0, n = 0;
    for (int32_t yy = y0; yy < y1; ++yy) {
      for (int32_t xx = x0; xx < x1; ++xx, ++n) sum += luma(left + xx, top + yy);
    }
    return n > 0 ? static_cast<int32_t>(sum / n) : 0;
  };
  const int32_t white = level(0), black = level(1);
  if (white - black < 100) return false;  // no stripe there
  const int32_t threshold = (white + black) / 2;
  uint64_t bits = 0;
  uint8_t check = 0;
  for (int32_t k = 0; k < kStampBits + kStampCheckBits; ++k) {
    const int32_t l = level(2 + k);
    // A block far from both references is a blend of two pictures.
    if (l > black + 40 && l < white - 40) return false;
    const bool one = l > threshold;
    if (k < kStampBits) {
      bits = (bits << 1) | (one ? 1 : 0);
    } else {
      check = static_cast<uint8_t>((check << 1) | (one ? 1 : 0));
    }
  }
  if (check != check_of(bits)) return false;
  *stamp_ms = bits;
  return true;
}

int64_t frame_stamp_unwrap(uint64_t stamp_ms, int64_t now_ms) {
  const int64_t span = static_cast<int64_t>(kStampMask) + 1;
  // Clears now's low 40 bits and puts the stamp there; a stamp taken just before a wrap lands
  // almost a full span ahead of now and is moved back by one span.
  int64_t base = now_ms - (now_ms & static_cast<int64_t>(kStampMask));
  int64_t t = base + static_cast<int64_t>(stamp_ms);
  if (t > now_ms + span / 2) t -= span;
  return t;
}
