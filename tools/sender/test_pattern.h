// The live test picture and tone. The picture has four solid quadrants of
// known colours and, across its middle, a dark band in which a white square
// moves from left to right once every two seconds; the quadrant centres never
// change, so a screenshot of the receiver can be checked against them.
#pragma once

#include <cstdint>

struct PatternRgb {
  uint8_t r, g, b;
};

// Top left, top right, bottom left, bottom right.
extern const PatternRgb kPatternQuadrants[4];
extern const PatternRgb kPatternBand;    // the middle band
extern const PatternRgb kPatternSquare;  // the moving square

// The band covers rows [height * 2/5, height * 3/5).
constexpr int32_t kPatternBandTopFifths = 2;
constexpr int32_t kPatternBandBottomFifths = 3;

// Frequency and amplitude (share of full scale) of the tone.
constexpr double kToneHz = 1000.0;
constexpr double kToneLevel = 0.25;

// Picture `index` at `fps` into I420 planes (even width and height).
void test_pattern_fill(int32_t width, int32_t height, int64_t index, int32_t fps, uint8_t* y, int32_t y_stride,
                       uint8_t* u, int32_t u_stride, uint8_t* v, int32_t v_stride);

// The colour the pattern has at (x, y) of picture `index`, as drawn (RGB).
PatternRgb test_pattern_rgb_at(int32_t width, int32_t height, int64_t index, int32_t fps, int32_t x, int32_t y);

// `samples` interleaved 16-bit frames of the tone, starting at sample
// `first` (48 kHz clock), the same on every channel.
void test_tone_fill(int16_t* out, int32_t samples, int32_t channels, int64_t first, int32_t sample_rate);
