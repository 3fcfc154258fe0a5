// Reading the receiver's screen: where the sender's test pattern is drawn,
// and whether it is drawn as the pattern's geometry says.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Screen {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;  // packed, row by row
};

struct Box {
  int32_t left = 0, top = 0, right = -1, bottom = -1;  // inclusive; empty when right < left
  int64_t pixels = 0;
  bool empty() const { return right < left; }
  int32_t width() const { return right - left + 1; }
  int32_t height() const { return bottom - top + 1; }
};

struct PatternOnScreen {
  Box quadrant[4];  // pixels of each quadrant colour
  Box picture;      // union of the four
};

// Pixels within `tolerance` (per channel) of each quadrant colour.
PatternOnScreen find_pattern(const Screen& s, int32_t tolerance);

// The four quadrants are there in their places (each large, in its corner of
// the union box). On failure *why says what is wrong.
bool pattern_is_whole(const PatternOnScreen& p, std::string* why);

// The rectangle the video output draws a w x h picture into inside a view of
// W x H (aspect kept, centred; integer arithmetic).
Box letterbox(int32_t view_w, int32_t view_h, int32_t w, int32_t h);

// Mean absolute difference per channel of two screens inside a box.
double mean_difference(const Screen& a, const Screen& b, const Box& inside);
