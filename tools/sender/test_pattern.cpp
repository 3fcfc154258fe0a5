/*
 * Draws a live test picture and a test tone into caller-supplied buffers. test_pattern_rgb_at
 * decides the RGB colour of any pixel from the frame index alone, so a checker can recompute it.
 * test_pattern_fill walks each row in runs of one colour and converts each run once to
 * limited-range BT.601 YUV, writing I420 luma and, on even rows, chroma. test_tone_fill derives
 * each sample from its absolute sample number, so consecutive buffers join without a phase jump.
 */
#include "tools/sender/test_pattern.h"

#include <cmath>

const PatternRgb kPatternQuadrants[4] = {{200, 40, 40}, {40, 180, 60}, {40, 60, 200}, {220, 200, 40}};
const PatternRgb kPatternBand = {40, 40, 40};
const PatternRgb kPatternSquare = {240, 240, 240};

namespace {

// BT.601, limited range: what a renderer assumes for a picture of this size.
void rgb_to_yuv(const PatternRgb& c, uint8_t* y, uint8_t* u, uint8_t* v) {
  const double r = c.r, g = c.g, b = c.b;
  *y = static_cast<uint8_t>(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0));
  *u = static_cast<uint8_t>(std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0));
  *v = static_cast<uint8_t>(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0));
}

}  // namespace

PatternRgb test_pattern_rgb_at(int32_t width, int32_t height, int64_t index, int32_t fps, int32_t x, int32_t y) {
  // Integer fifths: a height of 720 gives a band over rows [288, 432), so the square is 144 pixels
  // a side.
  const int32_t band_top = height * kPatternBandTopFifths / 5;
  const int32_t band_bottom = height * kPatternBandBottomFifths / 5;
  if (y >= band_top && y < band_bottom) {
    const int32_t side = band_bottom - band_top;
    // One sweep every two seconds.
    const int64_t period = 2LL * (fps > 0 ? fps : 30);
    // Example: at 30 fps the period is 60 frames. With width 1280 and side 144, frame 30 gives
    // left = 30 * 1136 / 60 = 568, so the square never runs past the right edge.
    const int32_t left = static_cast<int32_t>((index % period) * (width - side) / period);
    return x >= left && x < left + side ? kPatternSquare : kPatternBand;
  }
  // 0 is top left, 1 top right, 2 bottom left and 3 bottom right, which matches the order of
  // kPatternQuadrants.
  const int32_t q = (y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1);
  return kPatternQuadrants[q];
}

void test_pattern_fill(int32_t width, int32_t height, int64_t index, int32_t fps, uint8_t* y, int32_t y_stride,
                       uint8_t* u, int32_t u_stride, uint8_t* v, int32_t v_stride) {
  // Runs of one colour along a row: at most band, square, band.
  for (int32_t row = 0; row < height; ++row) {
    // I420 has one chroma row per two luma rows, so only even rows write chroma, at row / 2.
    const bool chroma_row = (row & 1) == 0;
    int32_t x = 0;
    while (x < width) {
      const PatternRgb c = test_pattern_rgb_at(width, height, index, fps, x, row);
      int32_t end = x + 1;
      while (end < width) {
        const PatternRgb n = test_pattern_rgb_at(width, height, index, fps, end, row);
        if (n.r != c.r || n.g != c.g || n.b != c.b) break;
        ++end;
      }
      uint8_t yy, uu, vv;
      rgb_to_yuv(c, &yy, &uu, &vv);
      for (int32_t i = x; i < end; ++i) y[row * y_stride + i] = yy;
      if (chroma_row) {
        // Chroma column i takes the colour of luma column 2i. A run [x, end) therefore owns the
        // columns [ceil(x/2), ceil(end/2)), written here as (x + 1) / 2 and (end + 1) / 2.
        for (int32_t i = (x + 1) / 2; i < (end + 1) / 2 && i < width / 2; ++i) {
          u[(row / 2) * u_stride + i] = uu;
          v[(row / 2) * v_stride + i] = vv;
        }
      }
      x = end;
    }
  }
}

void test_tone_fill(int16_t* out, int32_t samples, int32_t channels, int64_t first, int32_t sample_rate) {
  const double step = 2.0 * M_PI * kToneHz / sample_rate;
  for (int32_t i = 0; i < samples; ++i) {
    // The phase is folded into [0, 2π), so sin keeps its precision after a very large number of
    // samples.
    const double phase = std::fmod(static_cast<double>(first + i) * step, 2.0 * M_PI);
    // The peak is 32767 * 0.25, which rounds to about 8192.
    const int16_t s = static_cast<int16_t>(std::lround(32767.0 * kToneLevel * std::sin(phase)));
    for (int32_t c = 0; c < channels; ++c) out[i * channels + c] = s;
  }
}
