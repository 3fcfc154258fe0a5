// The capture-time stripe of `lumivane-send --stamp`: a row of black and white
// blocks across the top of the test picture that carries the wall-clock
// millisecond at which the picture was made, so that a screenshot of the
// receiver tells how old the picture on screen is.
//
// Layout, left to right, kStampBlocks equal blocks over the picture's width,
// kStampHeightDivisor-th of its height tall: a white and a black reference
// block (the decoder's threshold lies between them), then the 40 low bits of
// the millisecond, most significant first (white = 1), then 8 bits that are
// the XOR of those five bytes, which rejects a misread.
#pragma once

#include <cstdint>
#include <functional>

constexpr int32_t kStampBits = 40;
constexpr int32_t kStampCheckBits = 8;
constexpr int32_t kStampBlocks = 2 + kStampBits + kStampCheckBits;
constexpr int32_t kStampHeightDivisor = 16;

// Draws the stripe for `wall_ms` into an I420 picture (grey: chroma 128).
void frame_stamp_draw(int32_t width, int32_t height, int64_t wall_ms, uint8_t* y, int32_t y_stride, uint8_t* u,
                      int32_t u_stride, uint8_t* v, int32_t v_stride);

// Reads a stripe from a picture drawn at (left, top) with size width x height
// on some surface; `luma(x, y)` gives the brightness (0-255) of a surface
// pixel. True with the 40-bit millisecond in *stamp_ms when the stripe reads
// cleanly.
bool frame_stamp_read(int32_t left, int32_t top, int32_t width, int32_t height,
                      const std::function<int32_t(int32_t, int32_t)>& luma, uint64_t* stamp_ms);

// The full wall-clock millisecond of a 40-bit stamp read at `now_ms` (the
// stamp is at most a few seconds old; 2^40 ms is 34 years).
int64_t frame_stamp_unwrap(uint64_t stamp_ms, int64_t now_ms);
