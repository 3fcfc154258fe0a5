// The video output thread drawing into a native Qt window under a private X
// server: pictures paced by a real synchronisation buffer, read back from the
// screen at the letterbox rectangle; playing, hold, quit and a second run.
#include <QApplication>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "app/sdl_render_thread.h"
#include "gui_test_support.h"
#include "player/media_rings.h"
#include "player/syn_buffer.h"
#include "base/clock.h"
#include "base/log.h"

namespace {

constexpr int kWaitMs = 5000;

// Red and blue in BT.601 studio range; drawn so whichever YUV matrix SDL picks.
constexpr uint8_t kY = 81, kU = 90, kV = 240;
constexpr uint8_t kBlueY = 41, kBlueU = 240, kBlueV = 110;

// Puts pictures of one size into a ring, each stamped with the time it was
// made, whenever the consumer has taken the previous ones. As bytes, or by
// reference as the decoding thread does: frames whose rows are padded as a
// decoder's are, the padding white, so a picture drawn without its pitch
// shows white stripes.
class PictureFeed {
 public:
  PictureFeed(ZephSynBuffer* syn, int width, int height, bool byReference = false)
      : ring(1), byReference(byReference) {
    ring.initialise(width, height, 1);
    // Upper half red, lower half blue: a wrong plane offset or pitch shows.
    bytes.assign(static_cast<size_t>(ring.pictureBytes), 0);
    const size_t luma = static_cast<size_t>(width) * height;
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const size_t chroma = static_cast<size_t>(cw) * ch;
    for (int y = 0; y < height; ++y) {
      std::fill_n(bytes.begin() + static_cast<size_t>(y) * width, width, y < height / 2 ? kY : kBlueY);
    }
    for (int y = 0; y < ch; ++y) {
      const bool top = y < ch / 2;
      std::fill_n(bytes.begin() + luma + static_cast<size_t>(y) * cw, cw, top ? kU : kBlueU);
      std::fill_n(bytes.begin() + luma + chroma + static_cast<size_t>(y) * cw, cw, top ? kV : kBlueV);
    }
    syn->setVideoBuffer(&ring);
    origin = zeph_time_ms();
    worker = std::thread([this] { loop(); });
  }
  ~PictureFeed() {
    stopFlag.store(true);
    worker.join();
  }
  uint64_t puts() const { return putCount.load(); }

  ZephVideoBuffer ring;

 private:
  void loop() {
    while (!stopFlag.load()) {
      if (ring.size() < 2) {
        ZephFrame f;
        f.frameType = ZEPH_FRAME_ORDINARY;
        f.size = static_cast<int32_t>(bytes.size());
        f.pts = (zeph_time_ms() - origin) * 90 + 1;
        f.payload = bytes.data();
        if (byReference ? putPadded(&f) : ring.put(&f)) putCount.fetch_add(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }

  bool putPadded(const ZephFrame* header) {
    AVFrame* frame = av_frame_alloc();
    frame->width = ring.width;
    frame->height = ring.height;
    frame->format = AV_PIX_FMT_YUV420P;
    bool stored = false;
    if (av_frame_get_buffer(frame, 64) == 0) {
      const int cw = (ring.width + 1) / 2, ch = (ring.height + 1) / 2;
      const uint8_t* from = bytes.data();
      for (int i = 0; i < 3; ++i) {
        const int w = i == 0 ? ring.width : cw, h = i == 0 ? ring.height : ch;
        EXPECT_GT(frame->linesize[i], w) << "the rows are to be padded";
        for (int row = 0; row < h; ++row, from += w) {
          uint8_t* to = frame->data[i] + static_cast<ptrdiff_t>(row) * frame->linesize[i];
          memcpy(to, from, static_cast<size_t>(w));
          memset(to + w, i == 0 ? 235 : 128, static_cast<size_t>(frame->linesize[i] - w));
        }
      }
      stored = ring.putFrame(header, frame);
    }
    av_frame_free(&frame);
    return stored;
  }

  const bool byReference;
  std::vector<uint8_t> bytes;
  int64_t origin = 0;
  std::atomic<bool> stopFlag{false};
  std::atomic<uint64_t> putCount{0};
  std::thread worker;
};

bool isRed(QRgb p) { return qRed(p) > 150 && qGreen(p) < 90 && qBlue(p) < 90; }
bool isBlue(QRgb p) { return qBlue(p) > 150 && qGreen(p) < 90 && qRed(p) < 90; }
bool isBlack(QRgb p) { return qRed(p) < 30 && qGreen(p) < 30 && qBlue(p) < 30; }

class VideoOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    view->setGeometry(0, 0, 1280, 720);
    view->setAutoFillBackground(true);
    view->setAttribute(Qt::WA_OpaquePaintEvent);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    video = std::make_unique<SDLRenderThread>();
    video->setWindow(static_cast<quintptr>(view->winId()));
    video->setSize(1280, 720);
    video->setSynBuffer(&syn);
    syn.setMode(2);
    // The thread's start-up failures are traced at level 5.
    zeph_set_log_level(5);
  }
  void TearDown() override {
    video->quit();
    video->wait(kWaitMs);
    video->destroyWindow();
    // The feed's ring signals the thread's waker: it goes first.
    feed.reset();
    video.reset();
  }

  // Two more passes of the loop, each begun by a wake-up of ours: a pass
  // that was under way when the caller changed a flag has ended.
  void settle() {
    for (int k = 0; k < 2 && video->isRunning(); ++k) {
      const uint64_t t = video->loopPasses();
      video->wake();
      ASSERT_TRUE(QTest::qWaitFor([&] { return video->loopPasses() > t || !video->isRunning(); }, kWaitMs));
    }
  }

  // Lets the loop pass without drawing, so that no picture of the current
  // feed is in use, then replaces the feed.
  void replaceFeed(int width, int height, bool byReference = false) {
    const uint8_t wasPlaying = video->playing.load();
    video->setPlaying(false);
    settle();
    feed.reset();
    syn.clear();
    feed = std::make_unique<PictureFeed>(&syn, width, height, byReference);
    video->setPlaying(wasPlaying != 0);
  }

  bool waitPresented(uint64_t more) {
    const uint64_t target = video->presentedCount() + more;
    return QTest::qWaitFor([&] { return video->presentedCount() >= target; }, kWaitMs);
  }

  ZephSynBuffer syn;
  std::unique_ptr<QWidget> view;
  std::unique_ptr<SDLRenderThread> video;
  std::unique_ptr<PictureFeed> feed;
};

TEST(LetterboxRect, FitsAndCentresInIntegers) {
  struct Case {
    int w, h, W, H;
    SDLRenderRect want;
  } cases[] = {
      {1920, 1080, 1280, 720, {0, 0, 1280, 720}},
      {720, 1280, 1280, 720, {437, 0, 405, 720}},
      {640, 480, 1280, 720, {160, 0, 960, 720}},
      {1280, 720, 1280, 1000, {0, 140, 1280, 720}},
      {1080, 2400, 900, 500, {337, 0, 225, 500}},
      {0, 720, 1280, 720, {0, 0, 0, 0}},
      {1280, 720, 0, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.W << "x" << c.H);
    const SDLRenderRect r = sdl_letterbox_rect(c.w, c.h, c.W, c.H);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.w, c.want.w);
    EXPECT_EQ(r.h, c.want.h);
  }
}

TEST_F(VideoOutputTest, NotPlayingLeavesSynchronisationBufferAlone) {
  replaceFeed(1920, 1080);
  ASSERT_TRUE(QTest::qWaitFor([&] { return feed->ring.size() == 2; }, kWaitMs));
  video->setPlaying(false);
  video->startRun();
  ASSERT_TRUE(QTest::qWaitFor([&] { return video->isRunning(); }, kWaitMs));
  for (int k = 0; k < 3; ++k) settle();
  EXPECT_EQ(feed->ring.size(), 2u);
  EXPECT_EQ(feed->puts(), 2u);
  EXPECT_EQ(video->presentedCount(), 0u);
  EXPECT_TRUE(video->isRunning());
}

TEST_F(VideoOutputTest, DrawsLetterboxedAndRecreatesTextureWhenSizeChanges) {
  replaceFeed(1920, 1080);
  video->setPlaying(true);
  video->startRun();
  ASSERT_TRUE(waitPresented(3));
  QImage shot = grabScreen(QRect(0, 0, 1280, 720));
  saveScreenshot(shot, "video_1920x1080");
  for (QPoint p : {QPoint(2, 2), QPoint(640, 350), QPoint(1277, 2)}) {
    EXPECT_TRUE(isRed(shot.pixel(p))) << p.x() << "," << p.y() << " " << std::hex << shot.pixel(p);
  }
  for (QPoint p : {QPoint(2, 717), QPoint(640, 370), QPoint(1277, 717)}) {
    EXPECT_TRUE(isBlue(shot.pixel(p))) << p.x() << "," << p.y() << " " << std::hex << shot.pixel(p);
  }

  // The sender turns its phone: same run, new picture size. These pictures
  // come as a decoder's frames, rows padded (720 wide, 768 apart).
  replaceFeed(720, 1280, true);
  ASSERT_TRUE(waitPresented(3));
  shot = grabScreen(QRect(0, 0, 1280, 720));
  saveScreenshot(shot, "video_720x1280");
  EXPECT_TRUE(isBlack(shot.pixel(434, 360)));
  EXPECT_TRUE(isRed(shot.pixel(440, 350)));
  EXPECT_TRUE(isBlue(shot.pixel(440, 370)));
  EXPECT_TRUE(isRed(shot.pixel(440, 2)));
  EXPECT_TRUE(isBlue(shot.pixel(437 + 405 - 3, 717)));
  EXPECT_TRUE(isBlack(shot.pixel(437 + 405 + 2, 360)));
  EXPECT_TRUE(isBlack(shot.pixel(10, 10)));

  // While held, pictures keep being taken but are not drawn.
  video->setHold(true);
  settle();  // a pass already drawing ends first
  const uint64_t presented = video->presentedCount();
  const uint64_t puts = feed->puts();
  ASSERT_TRUE(QTest::qWaitFor([&] { return feed->puts() >= puts + 5; }, kWaitMs));
  EXPECT_EQ(video->presentedCount(), presented);
  video->setHold(false);
  EXPECT_TRUE(waitPresented(2));
}

// The warm-up made before any cast ends by itself and leaves the screen as
// it was; a cast right after it, or one that interrupts it, draws.
TEST_F(VideoOutputTest, WarmUpDrawsNothingAndTheNextRunsPresent) {
  // What Qt shows there before: a picture drawn by an earlier run, or nothing.
  const QImage before = grabScreen(QRect(0, 0, 1280, 720));
  video->prepare();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !video->isRunning(); }, kWaitMs));
  EXPECT_EQ(video->lastResult(), 0);
  EXPECT_EQ(video->presentedCount(), 0u);
  const QImage after = grabScreen(QRect(0, 0, 1280, 720));
  for (QPoint p : {QPoint(2, 2), QPoint(640, 360), QPoint(1000, 700)}) EXPECT_EQ(after.pixel(p), before.pixel(p));

  replaceFeed(1920, 1080);
  video->setPlaying(true);
  video->startRun();
  ASSERT_TRUE(waitPresented(3));
  EXPECT_TRUE(isRed(grabScreen(QRect(0, 0, 1280, 720)).pixel(640, 350)));
  video->quit();
  ASSERT_TRUE(video->wait(kWaitMs));

  // A fresh output whose warm-up is overtaken by a cast.
  video->destroyWindow();
  video = std::make_unique<SDLRenderThread>();
  video->setWindow(static_cast<quintptr>(view->winId()));
  video->setSize(1280, 720);
  video->setSynBuffer(&syn);
  video->setPlaying(true);
  video->prepare();
  video->startRun();
  EXPECT_TRUE(waitPresented(3));
  EXPECT_TRUE(video->isRunning());
}

TEST_F(VideoOutputTest, QuitEndsRunAtNextTickAndSecondStartReusesWindow) {
  replaceFeed(720, 1280);
  video->setPlaying(true);
  video->startRun();
  ASSERT_TRUE(waitPresented(2));
  const SDL_Window* first = video->sdlWindow();
  ASSERT_NE(first, nullptr);

  const auto asked = std::chrono::steady_clock::now();
  video->quit();
  ASSERT_TRUE(video->wait(kWaitMs));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  // quit() wakes the loop at once; generous for a busy machine.
  EXPECT_LT(took.count(), 500);
  EXPECT_EQ(video->lastResult(), 0);

  // The next run draws a landscape picture into the same window.
  replaceFeed(1920, 1080);
  video->setPlaying(true);
  video->startRun();
  ASSERT_TRUE(waitPresented(3));
  EXPECT_EQ(video->sdlWindow(), first);
  const QImage shot = grabScreen(QRect(0, 0, 1280, 720));
  saveScreenshot(shot, "video_second_run");
  EXPECT_TRUE(isRed(shot.pixel(5, 300)));
  EXPECT_TRUE(isBlue(shot.pixel(1275, 420)));

  // A start right after a quit (a failed play followed by a new request)
  // waits for the ending run instead of being lost on it.
  video->quit();
  video->startRun();
  EXPECT_TRUE(waitPresented(3));
  EXPECT_TRUE(video->isRunning());
}

TEST_F(VideoOutputTest, ShortPictureIsNotDrawn) {
  // A ring whose slots claim a larger picture than was put: never read past it.
  ZephVideoBuffer ring(1);
  ring.initialise(64, 64, 1);
  syn.setVideoBuffer(&ring);
  std::vector<uint8_t> bytes(64 * 64, kY);  // luma only
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    const int64_t origin = zeph_time_ms();
    while (!stop.load()) {
      if (ring.size() < 2) {
        ZephFrame f;
        f.size = static_cast<int32_t>(bytes.size());
        f.pts = (zeph_time_ms() - origin) * 90 + 1;
        f.payload = bytes.data();
        ring.put(&f);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  video->setPlaying(true);
  video->startRun();
  EXPECT_TRUE(QTest::qWaitFor([&] { return video->loopPasses() >= 20; }, kWaitMs));
  video->quit();
  EXPECT_TRUE(video->wait(kWaitMs));
  stop.store(true);
  producer.join();
  EXPECT_EQ(video->presentedCount(), 0u);
}

}  // namespace
