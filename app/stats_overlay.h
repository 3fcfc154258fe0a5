// The statistics overlay: the cast's figures drawn over the picture in the
// bottom-left corner, in the same SDL renderer as the video. The text is laid
// out with Qt into an image twice a second and uploaded as a texture; the
// frames in between only copy that texture.
//
// Threads: everything runs on the video output thread, which owns the
// renderer; release() must come before the renderer is destroyed.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

#include "rtp/cast_stats.h"

struct SDL_Renderer;
struct SDL_Texture;

// The overlay's lines for `now`, with rates over the interval since `before`
// (the previous reading; its `seconds` 0 or larger than now's: whole-cast
// averages instead).
QStringList stats_overlay_lines(const ZephCastStatsView& now, const ZephCastStatsView& before);

class SDLStatsOverlay {
 public:
  static constexpr int64_t kRefreshUs = 500000;

  ~SDLStatsOverlay();
  // Draws the overlay into the frame being composed (before the present),
  // refreshing its text when kRefreshUs have passed or the view height
  // changed. `stats` may be null: nothing is drawn.
  void draw(SDL_Renderer* renderer, const ZephCastStats* stats, int viewWidth, int viewHeight, int64_t nowUs);
  // Drops the texture; the next draw starts afresh.
  void release();
  // The text last drawn, lines joined by " | ".
  QString text() const { return lines.join(QStringLiteral(" | ")); }

 private:
  void render(SDL_Renderer* renderer, int viewHeight);

  SDL_Texture* texture = nullptr;
  int textureWidth = 0;
  int textureHeight = 0;
  int builtForHeight = 0;
  int64_t lastRefreshUs = 0;
  uint32_t lastCast = 0;
  ZephCastStatsView previous;
  QStringList lines;
};
