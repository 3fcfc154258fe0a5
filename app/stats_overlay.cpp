/*
 * Turns a cast statistics reading into five text lines and shows them as a translucent texture in
 * the bottom-left corner of the SDL view. draw() reads the figures only when the texture is
 * missing, the view height changed or kRefreshUs has passed. It then formats them with
 * stats_overlay_lines() against the previous reading, and render() lays the lines out with Qt into
 * an image and uploads it. Between refreshes draw() only copies the existing texture.
 */
#include "app/stats_overlay.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <SDL.h>

#include <algorithm>

#include "base/log.h"

namespace {

// Negative figures print as a dash, so a latency or RTT of -1 shows "-".
QString orDash(int32_t v) { return v < 0 ? QStringLiteral("-") : QString::number(v); }

// Codec 0 and 1 get names; any other value prints a dash.
QString codecName(int32_t codec) {
  if (codec == 0) return QStringLiteral("H.264");
  if (codec == 1) return QStringLiteral("H.265");
  return QStringLiteral("-");
}

}  // namespace

QStringList stats_overlay_lines(const ZephCastStatsView& v, const ZephCastStatsView& b) {
  // Rates over the last interval when there is one, else over the cast.
  const bool interval = b.seconds > 0 && v.seconds > b.seconds && b.cast == v.cast;
  // Example: readings at 10.0 s and 10.5 s of the same cast, with 62500 more bytes and 15 more
  // presented frames, give 62500*8/1000/0.5 = 1000 kbit/s and 15/0.5 = 30 fps. A zeroed `b`, or
  // one from another cast, keeps the view's whole-cast figures.
  const double span = interval ? v.seconds - b.seconds : v.seconds;
  double kbps = v.bitrate_kbps;
  double fps = v.frame_rate;
  if (interval) {
    kbps = static_cast<double>(v.bytes_received - b.bytes_received) * 8.0 / 1000.0 / span;
    fps = static_cast<double>(v.frames_presented - b.frames_presented) / span;
  }
  // A width of 0 or less means no picture size is known yet, shown as a dash.
  const QString size = v.width > 0 ? QStringLiteral("%1x%2").arg(v.width).arg(v.height) : QStringLiteral("-");
  QStringList out;
  out << QString::fromUtf8("投屏 #%1  %2  %3  码率 %4 kbit/s  帧率 %5 fps")
             .arg(v.cast)
             .arg(codecName(v.codec), size)
             .arg(kbps, 0, 'f', 0)
             .arg(fps, 0, 'f', 1);
  out << QString::fromUtf8("数据包  收到 %1  丢失 %2  重传修复 %3  重复 %4")
             .arg(v.packets_received)
             .arg(v.packets_lost)
             .arg(v.packets_repaired)
             .arg(v.packets_duplicate);
  out << QString::fromUtf8("帧  组装 %1  完整 %2  解码 %3  显示 %4  关键帧请求 %5")
             .arg(v.frames_assembled)
             .arg(v.frames_complete)
             .arg(v.frames_decoded)
             .arg(v.frames_presented)
             .arg(v.key_frame_requests);
  out << QString::fromUtf8("丢帧  过大 %1  被新关键帧取代 %2  队列满 %3  不可解码 %4  画面队列满 %5  节奏 %6")
             .arg(v.dropped_oversize)
             .arg(v.dropped_superseded)
             .arg(v.dropped_queue_full)
             .arg(v.dropped_undecodable)
             .arg(v.dropped_output_full)
             .arg(v.dropped_pacing);
  out << QString::fromUtf8("延迟(末包→显示)  p50 %1  p95 %2  p99 %3 ms  RTT %4 ms  抖动 %5 ms")
             .arg(orDash(v.latency_p50), orDash(v.latency_p95), orDash(v.latency_p99), orDash(v.rtt_ms),
                  orDash(v.jitter_ms));
  return out;
}

SDLStatsOverlay::~SDLStatsOverlay() { release(); }

void SDLStatsOverlay::release() {
  if (texture != nullptr) SDL_DestroyTexture(texture);
  texture = nullptr;
  textureWidth = textureHeight = builtForHeight = 0;
  lastRefreshUs = 0;
}

void SDLStatsOverlay::draw(SDL_Renderer* renderer, const ZephCastStats* stats, int viewWidth, int viewHeight,
                           int64_t nowUs) {
  if (renderer == nullptr || stats == nullptr || viewWidth <= 0 || viewHeight <= 0) return;
  if (texture == nullptr || builtForHeight != viewHeight || nowUs - lastRefreshUs >= kRefreshUs) {
    ZephCastStatsView view;
    zeph_cast_stats_read(stats, nowUs, &view);
    // A new cast clears the previous reading, so its seconds is 0 and the first lines of that cast
    // use whole-cast averages.
    if (view.cast != lastCast) previous = ZephCastStatsView();
    lines = stats_overlay_lines(view, previous);
    previous = view;
    lastCast = view.cast;
    lastRefreshUs = nowUs;
    render(renderer, viewHeight);
    // The figures the user sees, for a log read after the fact.
    zeph_log(ZEPH_LOG_DEBUG, "stats overlay: %s", text().toUtf8().constData());
  }
  // Texture creation in render() may have failed; nothing is drawn then, and because texture stays
  // null the next call refreshes and tries again.
  if (texture == nullptr) return;
  // Bottom left: the top of the picture is where a sender's own marks (a
  // status bar, a measurement stripe) usually are.
  const int w = std::min(textureWidth, viewWidth), h = std::min(textureHeight, viewHeight);
  const SDL_Rect dst{0, viewHeight - h, w, h};
  const SDL_Rect src{0, 0, w, h};
  SDL_RenderCopy(renderer, texture, &src, &dst);
}

void SDLStatsOverlay::render(SDL_Renderer* renderer, int viewHeight) {
  // About 24 px on a 1080-line view, never below 14 px.
  QFont font;
  font.setPixelSize(std::max(14, viewHeight / 45));
  const QFontMetrics metrics(font);
  const int pad = metrics.height() / 3;
  int width = 0;
  for (const QString& l : lines) width = std::max(width, metrics.horizontalAdvance(l));
  width += 2 * pad;
  const int height = metrics.height() * lines.size() + 2 * pad;

  // Premultiplied ARGB32 is SDL's ARGB8888 in memory order on little-endian
  // machines, which SDL blends as it is.
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(QColor(0, 0, 0, 160));
  {
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::white);
    int y = pad + metrics.ascent();
    for (const QString& l : lines) {
      painter.drawText(pad, y, l);
      y += metrics.height();
    }
  }
  // The texture is static and fixed in size, so a new text size needs a new texture, while a
  // same-size refresh only uploads pixels.
  if (texture != nullptr && (textureWidth != width || textureHeight != height)) {
    SDL_DestroyTexture(texture);
    texture = nullptr;
  }
  if (texture == nullptr) {
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, width, height);
    // Returning here leaves builtForHeight as it was and texture null, so draw() rebuilds on its
    // next call.
    if (texture == nullptr) return;
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    textureWidth = width;
    textureHeight = height;
  }
  builtForHeight = viewHeight;
  SDL_UpdateTexture(texture, nullptr, image.constBits(), static_cast<int>(image.bytesPerLine()));
}
