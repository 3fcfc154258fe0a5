#include "app/sdl_render_thread.h"

#include <SDL.h>

#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/cast_timeline.h"
#include "base/clock.h"
#include "base/log.h"
#include "player/syn_buffer.h"

namespace {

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

void SDLRenderThread::setHold(bool on) {
  hold.store(on ? 1 : 0);
  waker.signal();
}

void SDLRenderThread::setPlaying(bool on) {
  playing.store(on ? 1 : 0);
  waker.signal();
}

void SDLRenderThread::setSynBuffer(ZephSynBuffer* buffer) {
  synBuffer.store(buffer);
  waker.signal();
}

void SDLRenderThread::quit() {
  quitRequested.store(1);
  waker.signal();
}

void SDLRenderThread::startRun() {
  // A warm-up still under way becomes this run; one that has just decided to
  // end is waited for, like a run asked to quit.
  const int before = mode.exchange(kModeCast);
  if (isRunning() && (quitRequested.load() || before == kModeWarmEnding)) wait(1000);
  if (!isRunning()) {
    // Cleared here rather than when the thread begins: a quit() that follows
    // the start at once (a play that failed) must not be undone by a thread
    // that happens to begin after it.
    quitRequested.store(0);
  }
  start();
}

void SDLRenderThread::prepare() {
  if (isRunning()) return;
  int idle = kModeCast;
  if (!mode.compare_exchange_strong(idle, kModeWarm)) return;
  quitRequested.store(0);
  start();
}

void SDLRenderThread::releaseRenderer() {
  overlay.release();
  if (texture != nullptr) SDL_DestroyTexture(texture);
  if (renderer != nullptr) SDL_DestroyRenderer(renderer);
  texture = nullptr;
  renderer = nullptr;
  textureWidth = textureHeight = 0;
}

void SDLRenderThread::destroyWindow() {
  // The run has ended: the renderer's context is current on no thread and
  // becomes this one's for the clean-up.
  releaseRenderer();
  if (window != nullptr) {
    SDL_DestroyWindow(window);
    window = nullptr;
  }
}

void SDLRenderThread::run() { result.store(runLoop()); }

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
  // The renderer outlives the run: making one, and the first drawing with it
  // (the shaders are compiled then), costs hundreds of milliseconds with a
  // software GL, which a cast would otherwise wait for at every start.
  if (renderer == nullptr) {
    const int64_t from = zeph_now_us();
    renderer = SDL_CreateRenderer(window, -1, 0);
    if (renderer != nullptr) warmUp();
    zeph_log(ZEPH_LOG_DEBUG, "video output ready in %lld ms", static_cast<long long>((zeph_now_us() - from) / 1000));
  }
  int warm = kModeWarm;
  if (mode.compare_exchange_strong(warm, kModeWarmEnding)) {
    endRun();
    return 0;
  }

  // SDL's own event wait would not do: for a window made from Qt's, SDL's
  // wake-up message goes to Qt. The loop sleeps on its waker instead, with
  // the next picture's due time as the deadline, and looks at SDL's queue
  // (nothing but a quit matters here) after each wake-up.
  while (!quitRequested.load()) {
    const uint64_t seen = waker.seen();
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT) quitRequested.store(1);
    }
    if (quitRequested.load()) break;
    ticks.fetch_add(1);
    const int64_t sleepUs = drawDue();
    waker.wait(seen, sleepUs);
  }

  endRun();
  return 0;
}

void SDLRenderThread::warmUp() {
  // A picture drawn into the back buffer and never presented: the screen
  // keeps what it shows, the GL pipeline for pictures is built.
  SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, 16, 16);
  if (t == nullptr) return;
  uint8_t plane[16 * 16];
  memset(plane, 128, sizeof(plane));
  SDL_UpdateYUVTexture(t, nullptr, plane, 16, plane, 8, plane, 8);
  SDL_RenderClear(renderer);
  SDL_RenderCopy(renderer, t, nullptr, nullptr);
  SDL_RenderFlush(renderer);
  SDL_DestroyTexture(t);
}

void SDLRenderThread::endRun() {
  overlay.release();
  // The next run is another thread: the GL context must not stay current on
  // this one, or that thread could not take it.
  if (SDL_GL_GetCurrentContext() != nullptr) SDL_GL_MakeCurrent(window, nullptr);
}

int64_t SDLRenderThread::drawDue() {
  ZephSynBuffer* source = synBuffer.load();
  if (!playing.load() || source == nullptr) return -1;
  // Cheap enough for every pass, and right whatever buffer or ring the
  // bridge handed over since the last one.
  source->setVideoWaker(&waker);
  for (;;) {
    if (source->takeVideo(&frame) != nullptr) {
      present(source->picture);
      // The texture has its own copy now: the decoder may have its frame back.
      source->releaseVideo();
      // The next one may be due as well, but the loop looks at SDL's queue
      // and its own flags first: pictures that come faster than they can be
      // drawn must not keep it here.
      return 0;
    }
    if (source->videoWaitMs == 0) continue;  // a late picture was dropped
    return source->videoWaitMs < 0 ? -1 : static_cast<int64_t>(source->videoWaitMs) * 1000;
  }
}

void SDLRenderThread::present(const ZephPlanes& picture) {
  const int w = picture.width;
  const int h = picture.height;
  if (w <= 0 || h <= 0 || picture.data[0] == nullptr || frame.size < ZephVideoBuffer::planarBytes(w, h)) return;

  // A sender may change its picture size within a run (rotation, resolution
  // steps): the texture follows the picture it is about to show, so no
  // picture is ever stretched into another's geometry.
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

  // The planes are the decoder's own (held by the picture ring until the
  // next take): the upload is the picture's one copy.
  SDL_UpdateYUVTexture(texture, nullptr, picture.data[0], picture.pitch[0], picture.data[1], picture.pitch[1],
                       picture.data[2], picture.pitch[2]);
  const int W = viewWidth.load();
  const int H = viewHeight.load();
  const SDLRenderRect r = sdl_letterbox_rect(w, h, W, H);
  const SDL_Rect dst{r.x, r.y, r.w, r.h};
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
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
