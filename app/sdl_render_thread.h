// The video output thread: draws the due decoded pictures, letterboxed (or
// pillarboxed) at their own aspect ratio, into the native window of the main
// window's center area with SDL2.
//
// Threads: run() is the thread itself. It sleeps until the decoding thread
// puts a picture (the picture ring signals the thread's waker), until the
// picture it holds back is due, or until a setter or quit() wakes it; there is
// no refresh tick. The setters and quit() come from the GUI thread and the UPnP
// action bridge. The flags shared with them are single atomic words.
#pragma once

#include <QThread>

#include <atomic>
#include <cstdint>

#include "app/stats_overlay.h"
#include "rtp/cast_stats.h"
#include "player/media_rings.h"
#include "player/zeph_waker.h"
#include "rtp/frame.h"

class ZephSynBuffer;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

// Where a picture of w x h goes in a view of W x H: aspect kept, centred,
// integer arithmetic truncating toward zero.
struct SDLRenderRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};
SDLRenderRect sdl_letterbox_rect(int pictureWidth, int pictureHeight, int viewWidth, int viewHeight);

class SDLRenderThread : public QThread {
  Q_OBJECT

 public:
  explicit SDLRenderThread(QObject* parent = nullptr);
  ~SDLRenderThread() override;

  // GUI thread, once: the native window to draw into.
  void setWindow(quintptr handle);
  // GUI thread, on every resize of the video area.
  void setSize(int width, int height);
  // GUI thread: while set, pictures are still taken but not drawn.
  void setHold(bool on);
  // Action bridge: pictures are fetched only while playing.
  void setPlaying(bool on);
  // Action bridge, before each start: the pacing and picture source.
  void setSynBuffer(ZephSynBuffer* buffer);
  // Any thread: one more pass of the loop, even with nothing to draw.
  void wake() { waker.signal(); }
  // Any thread: ends the drawing loop at once. Hides
  // QThread::quit, which would not reach a loop that waits on SDL events.
  void quit();
  // Any thread: starts a run (a no-op while one runs). A run that was asked
  // to quit but has not yet ended is waited for first (at most one tick), or
  // the start would be lost on a thread that is about to end. Use this rather
  // than QThread::start, which would keep an earlier quit request.
  void startRun();
  // GUI thread, once the window is shown: a run that only makes the renderer
  // and builds its drawing pipeline, then ends, so that the first cast does
  // not wait for them. A startRun() meanwhile turns it into that cast's run.
  void prepare();
  // GUI thread, after the run has ended: drops the renderer and the SDL
  // window (the native window itself belongs to Qt and stays).
  void destroyWindow();

  // Result of the last run: 0, or -1 when SDL or the window could not start.
  int lastResult() const { return result.load(); }
  // Passes of the running loop (each a wake-up: a picture, a deadline, a
  // setter).
  uint64_t loopPasses() const { return ticks.load(); }
  // Pictures presented since construction; the SDL window of the runs.
  uint64_t presentedCount() const { return presented.load(); }
  const SDL_Window* sdlWindow() const { return window; }


  // Set by the action bridge before each start (not owned); see setSynBuffer.
  std::atomic<ZephSynBuffer*> synBuffer{nullptr};
  // Pictures are fetched only while 1; see setPlaying.
  std::atomic<uint8_t> playing{0};
  // While 1, fetched pictures are not drawn.
  std::atomic<uint8_t> hold{0};
  // Set by the action bridge with the syn buffer: where presented pictures
  // and their latency are counted (not owned; may be null).
  std::atomic<ZephCastStats*> castStats{nullptr};
  // GUI thread (key, menu): shows or hides the statistics overlay.
  std::atomic<bool> overlayShown{false};

 protected:
  void run() override;

 private:
  int runLoop();
  // Draws what is due; returns how long to sleep (µs) before the next
  // picture is due, or -1 when nothing waits.
  int64_t drawDue();
  void present(const ZephPlanes& picture);
  void warmUp();
  void endRun();
  void releaseRenderer();

  enum { kModeCast = 0, kModeWarm, kModeWarmEnding };
  std::atomic<int> mode{kModeCast};

  std::atomic<quintptr> windowHandle{0};
  std::atomic<int> viewWidth{1280};
  std::atomic<int> viewHeight{720};
  std::atomic<int> quitRequested{0};
  std::atomic<int> result{0};
  std::atomic<uint64_t> ticks{0};
  std::atomic<uint64_t> presented{0};
  ZephWaker waker;

  // Owned by the run() thread.
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int textureWidth = 0;
  int textureHeight = 0;
  ZephFrame frame;
  SDLStatsOverlay overlay;

};

// The process's one video output thread.
SDLRenderThread& sdlRenderThread();
