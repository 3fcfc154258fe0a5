#include "app/sdl_render_thread.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "player/syn_buffer.h"
#include "base/cast_timeline.h"
#include "base/clock.h"
#include "base/log.h"

namespace {

// The refresh thread's event: wakes the loop once per tick.
constexpr Uint32 kRefreshEvent = SDL_USEREVENT + 1;
constexpr Uint32 kRefreshPeriodMs = 10;

// Bytes of a 4:2:0 planar picture; the chroma planes round up.
int64_t planarBytes(int width, int height) {
  const int64_t cw = (width + 1) / 2;
  const int64_t ch = (height + 1) / 2;
  return static_cast<int64_t>(width) * height + 2 * cw * ch;
}

// With LUMIVANE_PRESENT_TRACE=1 in the environment every presented picture
// writes one line with the monotonic clock to stderr: how measurements of
// freezes and recovery learn when pictures reached the screen.
bool presentTraceOn() {
  static const bool on = [] {
    const char* v = getenv("LUMIVANE_PRESENT_TRACE");
    return v != nullptr && v[0] == '1';
  }();
  return on;
}

void tracePresented(uint64_t count, int64_t pts) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  fprintf(stderr, "presented picture %llu pts=%lld mono_us=%lld\n", static_cast<unsigned long long>(count),
          static_cast<long long>(pts), static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000);
}

}  // namespace

SDLRenderRect sdl_letterbox_rect(int w, int h, int W, int H) {
  SDLRenderRect r;
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return r;
  const int64_t lw = w, lh = h, LW = W, LH = H;
  if (LH * lw > LW * lh) {
    r.w = W;
    r.h = static_cast<int>(LW * lh / lw);
    r.x = 0;
    r.y = (H - r.h) / 2;
  } else {
    r.h = H;
    r.w = static_cast<int>(LH * lw / lh);
    r.y = 0;
    r.x = (W - r.w) / 2;
  }
  return r;
}

SDLRenderThread::SDLRenderThread(QObject* parent) : QThread(parent) {}

SDLRenderThread::~SDLRenderThread() {
  quit();
  wait();
}

void SDLRenderThread::setWindow(quintptr handle) { windowHandle.store(handle); }

void SDLRenderThread::setSize(int width, int height) {
  viewWidth.store(width);
  viewHeight.store(height);
}

void SDLRenderThread::setHold(bool on) { hold.store(on ? 1 : 0); }

void SDLRenderThread::quit() { quitRequested.store(1); }

void SDLRenderThread::startRun() {
  if (isRunning() && quitRequested.load()) wait(1000);
  if (!isRunning()) {
    // Cleared here rather than when the thread begins: a quit() that follows
    // the start at once (a play that failed) must not be undone by a thread
    // that happens to begin after it.
    quitRequested.store(0);
    refreshStop.store(0);
  }
  start();
}

void SDLRenderThread::destroyWindow() {
  if (window != nullptr) {
    SDL_DestroyWindow(window);
    window = nullptr;
  }
}

void SDLRenderThread::run() { result.store(runLoop()); }

int SDLRenderThread::refreshMain(void* opaque) {
  auto* self = static_cast<SDLRenderThread*>(opaque);
  while (!self->refreshStop.load()) {
    SDL_Event event;
    SDL_zero(event);
    event.type = kRefreshEvent;
    SDL_PushEvent(&event);
    SDL_Delay(kRefreshPeriodMs);
  }
  self->refreshAlive.store(false);
  return 0;
}

int SDLRenderThread::runLoop() {
  // SDL would otherwise turn SIGINT/SIGTERM into SDL_QUIT events, and the
  // application would no longer end on them.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    zeph_trace(5, "Could not initialize SDL - %s\n", SDL_GetError());
    return -1;
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
  if (window == nullptr) {
    window = SDL_CreateWindowFrom(reinterpret_cast<const void*>(windowHandle.load()));
    if (window == nullptr) {
      zeph_trace(5, "SDL:could not create window - exiting:%s\n", SDL_GetError());
      return -1;
    }
  }
  renderer = SDL_CreateRenderer(window, -1, 0);
  refreshAlive.store(true);
  SDL_Thread* refresh = SDL_CreateThread(refreshMain, "video_refresh", this);
  if (refresh == nullptr) refreshAlive.store(false);

  SDL_Event event;
  while (!quitRequested.load()) {
    // SDL wakes a waiting loop by a message to its window, which for a window
    // made from Qt's goes to Qt instead: bound the wait by one tick.
    if (SDL_WaitEventTimeout(&event, kRefreshPeriodMs) == 0) continue;
    if (event.type == SDL_QUIT) {
      quitRequested.store(1);
      break;
    }
    if (event.type != kRefreshEvent) continue;
    ticks.fetch_add(1);
    if (quitRequested.load()) break;
    drawTick();
  }

  refreshStop.store(1);
  // The refresh thread ends within one period; waiting for it keeps a
  // stopped run from leaving a thread behind that the next run would reuse.
  if (refresh != nullptr) SDL_WaitThread(refresh, nullptr);
  overlay.release();
  if (texture != nullptr) SDL_DestroyTexture(texture);
  if (renderer != nullptr) SDL_DestroyRenderer(renderer);
  texture = nullptr;
  renderer = nullptr;
  textureWidth = textureHeight = 0;
  return 0;
}

void SDLRenderThread::drawTick() {
  ZephSynBuffer* source = synBuffer.load();
  if (!playing.load() || source == nullptr) return;
  uint8_t* picture = source->takeVideo(&frame);
  if (picture == nullptr) return;
  const int w = source->width;
  const int h = source->height;
  if (w <= 0 || h <= 0 || frame.size < planarBytes(w, h)) return;

  // A sender may change its picture size within a run (rotation, resolution
  // steps): a texture of the old size would show garbage, so make a new one.
  if (texture != nullptr && (textureWidth != w || textureHeight != h)) {
    SDL_DestroyTexture(texture);
    texture = nullptr;
  }
  if (texture == nullptr && renderer != nullptr) {
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (texture != nullptr) {
      textureWidth = w;
      textureHeight = h;
    }
  }
  if (hold.load() || texture == nullptr) return;

  SDL_UpdateTexture(texture, nullptr, picture, w);
  const int W = viewWidth.load();
  const int H = viewHeight.load();
  const SDLRenderRect r = sdl_letterbox_rect(w, h, W, H);
  const SDL_Rect dst{r.x, r.y, r.w, r.h};
  ZephCastStats* stats = castStats.load();
  SDL_RenderClear(renderer);
  SDL_RenderCopy(renderer, texture, nullptr, &dst);
  if (overlayShown.load()) overlay.draw(renderer, stats, W, H, zeph_now_us());
  SDL_RenderPresent(renderer);
  zeph_cast_timeline_stamp(kZephCastFirstPresented);
  const uint64_t count = presented.fetch_add(1) + 1;
  if (presentTraceOn()) tracePresented(count, frame.pts);
  // The RTP timestamp came through decoding as the picture's time stamp.
  zeph_cast_stats_frame_presented(stats, static_cast<uint32_t>(frame.pts), zeph_now_us());
}

SDLRenderThread& sdlRenderThread() {
  // Made at first use and never destroyed: the action bridge may reach it from
  // a UPnP thread until the process ends.
  static SDLRenderThread* thread = new SDLRenderThread();
  return *thread;
}
