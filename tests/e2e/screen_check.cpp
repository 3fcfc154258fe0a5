#include "tests/e2e/screen_check.h"

#include <cstdlib>

#include "tools/sender/test_pattern.h"

namespace {

void grow(Box* b, int32_t x, int32_t y) {
  if (b->empty()) {
    b->left = b->right = x;
    b->top = b->bottom = y;
  } else {
    if (x < b->left) b->left = x;
    if (x > b->right) b->right = x;
    if (y < b->top) b->top = y;
    if (y > b->bottom) b->bottom = y;
  }
  ++b->pixels;
}

bool near(const uint8_t* p, const PatternRgb& c, int32_t t) {
  return abs(p[0] - c.r) <= t && abs(p[1] - c.g) <= t && abs(p[2] - c.b) <= t;
}

}  // namespace

PatternOnScreen find_pattern(const Screen& s, int32_t tolerance) {
  PatternOnScreen out;
  for (int32_t y = 0; y < s.height; ++y) {
    for (int32_t x = 0; x < s.width; ++x) {
      const uint8_t* p = &s.rgb[(static_cast<size_t>(y) * s.width + x) * 3];
      for (int q = 0; q < 4; ++q) {
        if (!near(p, kPatternQuadrants[q], tolerance)) continue;
        grow(&out.quadrant[q], x, y);
        grow(&out.picture, x, y);
        break;
      }
    }
  }
  return out;
}

bool pattern_is_whole(const PatternOnScreen& p, std::string* why) {
  const Box& u = p.picture;
  if (u.empty() || u.width() < 64 || u.height() < 36) {
    *why = "no picture";
    return false;
  }
  const int32_t cx = (u.left + u.right) / 2, cy = (u.top + u.bottom) / 2;
  for (int q = 0; q < 4; ++q) {
    const Box& b = p.quadrant[q];
    // Each quadrant fills most of its quarter, less the band's share.
    const int64_t quarter = static_cast<int64_t>(u.width()) * u.height() / 4;
    if (b.empty() || b.pixels < quarter / 2) {
      *why = "quadrant " + std::to_string(q) + " has " + std::to_string(b.pixels) + " of " +
             std::to_string(quarter) + " pixels";
      return false;
    }
    const bool left = q % 2 == 0, top = q < 2;
    const int32_t bx = (b.left + b.right) / 2, by = (b.top + b.bottom) / 2;
    if ((bx < cx) != left || (by < cy) != top) {
      *why = "quadrant " + std::to_string(q) + " is not in its corner";
      return false;
    }
  }
  return true;
}

Box letterbox(int32_t W, int32_t H, int32_t w, int32_t h) {
  Box b;
  if (static_cast<int64_t>(H) * w > static_cast<int64_t>(W) * h) {
    const int32_t dh = static_cast<int32_t>(static_cast<int64_t>(W) * h / w);
    b.left = 0;
    b.top = (H - dh) / 2;
    b.right = W - 1;
    b.bottom = b.top + dh - 1;
  } else {
    const int32_t dw = static_cast<int32_t>(static_cast<int64_t>(H) * w / h);
    b.top = 0;
    b.left = (W - dw) / 2;
    b.bottom = H - 1;
    b.right = b.left + dw - 1;
  }
  return b;
}

double mean_difference(const Screen& a, const Screen& b, const Box& in) {
  if (a.width != b.width || a.height != b.height || in.empty()) return 255;
  int64_t sum = 0, n = 0;
  for (int32_t y = in.top; y <= in.bottom && y < a.height; ++y) {
    for (int32_t x = in.left; x <= in.right && x < a.width; ++x) {
      const size_t i = (static_cast<size_t>(y) * a.width + x) * 3;
      for (int c = 0; c < 3; ++c) sum += abs(a.rgb[i + c] - b.rgb[i + c]);
      n += 3;
    }
  }
  return n ? static_cast<double>(sum) / n : 255;
}
