// The handle over stages whose threads are real ZephThreads: what it must
// guarantee is the life cycle (one pipeline, every thread ended before its
// owner is destroyed), whatever the stages do inside.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "player/context.h"
#include "player/player_handle_impl.h"
#include "player/sys_message.h"
#include "base/log.h"

namespace {

// Polls `done` every 1 ms and gives up after 5 s. It returns true at once when the condition
// already holds, and false only when the deadline passes first.
template <typename F>
bool wait_until(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Counters shared by every test stage and worker. `alive` is constructions minus destructions, and
// `threadsRunning` counts `run()` bodies entered but not yet left. `destroyedRunning` counts
// destructors that still saw `isRunning()`. TearDown expects all three back at zero.
struct Census {
  std::atomic<int> created{0};
  std::atomic<int> alive{0};
  std::atomic<int> threadsRunning{0};   // inside a run() right now
  std::atomic<int> destroyedRunning{0};  // objects freed while their thread ran
  std::atomic<int> setups{0}, audioInits{0}, audioStarts{0};
  // Called from SetUp, so each test starts from zero counts and earlier tests cannot leak into its
  // checks.
  void reset() {
    created = alive = threadsRunning = destroyedRunning = 0;
    setups = audioInits = audioStarts = 0;
  }
};
// A global, so the capture-less lambdas passed to `wait_until` can read it.
Census g;

// A worker following the player's pattern: loop while `looping`, wake on stop.
class Worker : public ZephThread {
 public:
  // Counts a Worker freed while its thread still ran. The owning stages stop and wait in their own
  // destructors, which run first, so this stays zero when they do.
  ~Worker() override {
    if (isRunning()) ++g.destroyedRunning;
  }
  // Each wait is bounded to 50 ms, so `looping` is rechecked even without a notify. `run` clears
  // `running` itself before returning, and that is what `isRunning()` then reports.
  void run() override {
    ++g.threadsRunning;
    std::unique_lock<std::mutex> lock(mutex_);
    while (looping.load()) wakeup_.wait_for(lock, std::chrono::milliseconds(50));
    --g.threadsRunning;
    running.store(0);
  }
  // Clears `looping` under the same mutex the run loop holds while checking it. The clear
  // therefore cannot fall between that check and the wait, and the notify then wakes the thread.
  void stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    looping.store(0);
    wakeup_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wakeup_;
};

class TestReceive : public ZephReceiveStage {
 public:
  TestReceive() {
    ++g.created;
    ++g.alive;
  }
  ~TestReceive() override {
    if (isRunning()) ++g.destroyedRunning;
    --g.alive;
  }
  // `run` clears both rings without a null check, so these must be set before the thread starts.
  void setInputs(ZephAudioEncoderBuffer* a, ZephVideoDecoderBuffer* v) override {
    audio = a;
    video = v;
  }
  int32_t init(int32_t u, const char* s, int32_t p, const char* a, const char* st) override {
    uid = u;
    server = s;
    port = p;
    app = a;
    stream = st;
    return 0;
  }
  // A disconnect is just a stop: it signals the thread and does not wait for it.
  void disconnect() override { stop(); }
  // Clears the input rings when the thread starts, then waits with no timeout; only `stop`, taking
  // the same mutex, ends the loop.
  void run() override {
    ++g.threadsRunning;
    audio->clear();
    video->clear();
    std::unique_lock<std::mutex> lock(mutex_);
    while (looping.load()) wakeup_.wait(lock);
    --g.threadsRunning;
    running.store(0);
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(mutex_);
    looping.store(0);
    wakeup_.notify_all();
  }

  ZephAudioEncoderBuffer* audio = nullptr;
  ZephVideoDecoderBuffer* video = nullptr;
  int32_t uid = -1, port = 0;
  std::string server, app, stream;

 private:
  std::mutex mutex_;
  std::condition_variable wakeup_;
};

// Decoding stage with two Worker threads and its own picture and PCM rings, which `setup`
// registers with the synchronisation buffer.
class TestDecoder : public ZephDecodingStage {
 public:
  explicit TestDecoder(ZephContext* ctx) : context(ctx) {
    ++g.created;
    ++g.alive;
  }
  // Stops whichever worker still runs and waits for both. Both threads have ended before the
  // Worker members are destroyed, which keeps `destroyedRunning` at zero.
  ~TestDecoder() override {
    for (Worker* w : {&audioThread, &videoThread}) {
      if (w->isRunning()) w->stop();
      w->waitStopped();
    }
    --g.alive;
  }
  // Registration happens only when the context has a synchronisation buffer. The handle tests
  // check that the buffer points at these rings and that stop clears them.
  void setup() override {
    ++g.setups;
    ZephSynBuffer* syn = context->synBuffer();
    if (syn) {
      syn->setVideoBuffer(&pictures);
      syn->setAudioBuffer(&pcm);
    }
  }
  // Starts the thread only if it is not running, so a second attach does not start it twice.
  void attachAudioInput(ZephAudioEncoderBuffer*) override {
    if (!audioThread.isRunning()) audioThread.start();
  }
  void attachVideoInput(ZephVideoDecoderBuffer*) override {
    if (!videoThread.isRunning()) videoThread.start();
  }
  // Only signals both workers; waiting is left to the destructor.
  void stopAll() override {
    audioThread.stop();
    videoThread.stop();
  }
  ZephVideoBuffer* videoBuffer() override { return &pictures; }
  ZephAudioPlayBuffer* audioBuffer() override { return &pcm; }

  ZephContext* context;
  ZephVideoBuffer pictures{1};
  ZephAudioPlayBuffer pcm;
  Worker audioThread, videoThread;
};

// Playing stage whose renderer Worker is the fourth thread of a pipeline.
class TestPlay : public ZephPlayingStage {
 public:
  TestPlay() {
    ++g.created;
    ++g.alive;
  }
  ~TestPlay() override {
    if (renderer.isRunning()) renderer.stop();
    renderer.waitStopped();
    --g.alive;
  }
  void initAudioPlay(ZephContext*) override { ++g.audioInits; }
  // Guarded by `started`, so each TestPlay starts its renderer and counts `audioStarts` at most
  // once.
  void startAudioPlay() override {
    if (started) return;
    started = true;
    ++g.audioStarts;
    renderer.start();
  }
  void stopAll() override { renderer.stop(); }
  bool started = false;
  Worker renderer;
};

// Most recently created receive stage. It is not owned, and it dangles once the handle frees that
// stage.
TestReceive* g_lastReceive = nullptr;

// Factories the handle calls for each pipeline it builds. One webrtc play creates three objects,
// so two plays give `created == 6`.
ZephPlayerStages test_stages() {
  ZephPlayerStages s;
  s.createRtcReceive = [](ZephContext*, ZephSysMessageI*) -> ZephReceiveStage* {
    g_lastReceive = new TestReceive;
    return g_lastReceive;
  };
  s.createDecoder = [](ZephContext* ctx) -> ZephDecodingStage* { return new TestDecoder(ctx); };
  s.createPlay = [](ZephContext*) -> ZephPlayingStage* { return new TestPlay; };
  return s;
}

// Ignores every outcome; these tests judge the handle by the census alone.
struct NullSink : ZephSysMessageI {
  void success() override {}
  void failure(int32_t) override {}
};

// Copies exactly `length` bytes of each log line into the vector passed as `user`.
void capture(const char* line, int32_t length, void* user) {
  static_cast<std::vector<std::string>*>(user)->emplace_back(line, static_cast<size_t>(length));
}

class PlayerHandleTest : public ::testing::Test {
 protected:
  // The census is reset before the handle exists. The handle gets a context that already has a
  // synchronisation buffer, which `TestDecoder::setup` needs in order to register its rings.
  void SetUp() override {
    g.reset();
    g_lastReceive = nullptr;
    context_.streamManager()->setSynBuffer(new ZephSynBuffer);
    handle_.reset(new ZephPlayerHandleImpl(&context_, &sink_, test_stages()));
    zeph_log_set_sink(capture, &lines_);
  }
  // The handle is destroyed before the checks, so its destructor alone must have ended every
  // thread and freed every stage.
  void TearDown() override {
    handle_.reset();
    EXPECT_EQ(g.alive, 0);
    EXPECT_EQ(g.threadsRunning, 0);
    EXPECT_EQ(g.destroyedRunning, 0);
    zeph_log_set_sink(nullptr, nullptr);
  }
  // 1 receive thread, 2 decoding threads, 1 render thread.
  bool pipelineRunning() { return wait_until([] { return g.threadsRunning == 4; }); }

  ZephContext context_;
  NullSink sink_;
  std::unique_ptr<ZephPlayerHandleImpl> handle_;
  std::vector<std::string> lines_;
};

// The settings start at non-webrtc values, so the checks below show that play overwrites them:
// 48000 Hz, two channels, codec 3, device -1, mode 2 and a 90000 clock.
TEST_F(PlayerHandleTest, PlayWebrtcBuildsTheWholePipeline) {
  context_.settings.audio.sampleRate = 44100;
  context_.settings.audio.codec = 0;
  context_.settings.audio.deviceIndex = 4;
  context_.synBuffer()->setMode(0);
  ASSERT_EQ(handle_->play("webrtc://10.0.0.5/live/livestream"), 0);
  ASSERT_TRUE(pipelineRunning());
  EXPECT_EQ(g.alive, 3);
  EXPECT_EQ(g.setups, 1);
  EXPECT_EQ(g.audioStarts, 1);

  ASSERT_NE(g_lastReceive, nullptr);
  EXPECT_EQ(g_lastReceive->uid, 0);
  EXPECT_EQ(g_lastReceive->server, "10.0.0.5");
  // No port in the URL gives 1985.
  EXPECT_EQ(g_lastReceive->port, 1985);
  EXPECT_EQ(g_lastReceive->app, "live");
  EXPECT_EQ(g_lastReceive->stream, "livestream");
  EXPECT_EQ(g_lastReceive->audio, handle_->audioInput());
  EXPECT_EQ(g_lastReceive->video, handle_->videoInput());
  EXPECT_EQ(handle_->audioInput()->getCapacity(), 10u);
  EXPECT_EQ(handle_->audioInput()->slotSize(), 1024u);
  EXPECT_EQ(handle_->videoInput()->getCapacity(), 8u);
  EXPECT_EQ(handle_->videoInput()->slotSize(), ZephVideoDecoderBuffer::kSlotSize + ZephVideoDecoderBuffer::kPadding);

  EXPECT_EQ(context_.settings.system.urlKind, 2);
  EXPECT_EQ(context_.settings.audio.sampleRate, 48000);
  EXPECT_EQ(context_.settings.audio.channels, 2);
  EXPECT_EQ(context_.settings.audio.codec, 3);
  EXPECT_EQ(context_.settings.audio.deviceIndex, -1);
  EXPECT_EQ(context_.synBuffer()->mode, 2);
  EXPECT_EQ(context_.synBuffer()->videoClock, 90000);

  ZephVideoBuffer* pictures = handle_->videoBuffer();
  ASSERT_NE(pictures, nullptr);
  EXPECT_EQ(context_.synBuffer()->getVideoBuffer(), pictures);
}

// After a second play, `created == 6` with `alive == 3` shows the first three stages were freed
// and replaced. The port 2000 from the URL is used.
TEST_F(PlayerHandleTest, PlayTwiceLeavesExactlyOnePipeline) {
  ASSERT_EQ(handle_->play("webrtc://10.0.0.5/live/livestream"), 0);
  ASSERT_TRUE(pipelineRunning());
  ZephAudioEncoderBuffer* audioInput = handle_->audioInput();
  ZephVideoBuffer* firstPictures = handle_->videoBuffer();

  ASSERT_EQ(handle_->play("webrtc://10.0.0.6:2000/live/other"), 0);
  ASSERT_TRUE(pipelineRunning());
  EXPECT_EQ(g.created, 6);
  EXPECT_EQ(g.alive, 3);
  EXPECT_EQ(g.threadsRunning, 4);
  EXPECT_EQ(g.destroyedRunning, 0);
  EXPECT_EQ(g_lastReceive->server, "10.0.0.6");
  EXPECT_EQ(g_lastReceive->port, 2000);
  EXPECT_EQ(handle_->audioInput(), audioInput);  // the input rings live on
  EXPECT_NE(handle_->videoBuffer(), nullptr);
  EXPECT_EQ(context_.synBuffer()->getVideoBuffer(), handle_->videoBuffer());
  (void)firstPictures;
}

// Besides ending the threads, stop frees the stages and the picture ring. The two input rings
// survive it.
TEST_F(PlayerHandleTest, StopEndsEveryThreadBeforeItReturns) {
  ASSERT_EQ(handle_->play("webrtc://10.0.0.5/live/livestream"), 0);
  ASSERT_TRUE(pipelineRunning());
  handle_->stop();
  // Checked at once, no waiting: stop itself waited.
  EXPECT_EQ(g.threadsRunning, 0);
  EXPECT_EQ(g.alive, 0);
  EXPECT_EQ(g.destroyedRunning, 0);
  EXPECT_EQ(handle_->videoBuffer(), nullptr);
  EXPECT_EQ(handle_->rtcReceive(), nullptr);
  EXPECT_EQ(handle_->player(), nullptr);
  // The synchronisation buffer keeps no pointer into the freed rings.
  EXPECT_EQ(context_.synBuffer()->getVideoBuffer(), nullptr);
  EXPECT_EQ(context_.synBuffer()->getAudioBuffer(), nullptr);
  EXPECT_NE(handle_->audioInput(), nullptr);
  EXPECT_NE(handle_->videoInput(), nullptr);
}

// No wait between play and stop, so threads may still be starting when stop comes. Every one of
// the twenty rounds must still end with no `run` body active and no stage alive.
TEST_F(PlayerHandleTest, StopRightAfterPlayDoesNotMissTheStartingThreads) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(handle_->play("webrtc://10.0.0.5/live/livestream"), 0);
    handle_->stop();
    ASSERT_EQ(g.threadsRunning, 0) << i;
    ASSERT_EQ(g.alive, 0) << i;
  }
  EXPECT_EQ(g.destroyedRunning, 0);
}

// On an idle handle, stop creates nothing and logs nothing. The input rings are still null, since
// only a play creates them.
TEST_F(PlayerHandleTest, StopWithNothingPlayingDoesNothing) {
  handle_->stop();
  handle_->stop();
  EXPECT_EQ(g.created, 0);
  EXPECT_EQ(handle_->videoBuffer(), nullptr);
  EXPECT_EQ(handle_->audioInput(), nullptr);
  EXPECT_EQ(handle_->videoInput(), nullptr);
  EXPECT_TRUE(lines_.empty());
}

// A non-webrtc scheme or a malformed URL returns 1. The running pipeline is left as it was: the
// same receive stage, no new stages and the old server.
TEST_F(PlayerHandleTest, RefusedUrlKeepsTheRunningPipeline) {
  ASSERT_EQ(handle_->play("webrtc://10.0.0.5/live/livestream"), 0);
  ASSERT_TRUE(pipelineRunning());
  ZephReceiveStage* receive = handle_->rtcReceive();
  EXPECT_EQ(handle_->play("srt://x/y"), 1);
  EXPECT_EQ(handle_->play("webrtc:/x"), 1);
  EXPECT_EQ(g.created, 3);
  EXPECT_EQ(g.threadsRunning, 4);
  EXPECT_EQ(handle_->rtcReceive(), receive);
  EXPECT_STREQ(handle_->url().server, "10.0.0.5");
}

// Destroying the handle, with no stop first, must end every thread.
TEST_F(PlayerHandleTest, DestroyingThePlayingHandleEndsEverything) {
  ASSERT_EQ(handle_->play("webrtc://10.0.0.5/live/livestream"), 0);
  ASSERT_TRUE(pipelineRunning());
  handle_.reset();
  EXPECT_EQ(g.threadsRunning, 0);
  EXPECT_EQ(g.alive, 0);
  EXPECT_EQ(g.destroyedRunning, 0);
}

// The verbose log level during this play produces the trace line searched for below, which shows
// rtmp's default port 1935.
TEST_F(PlayerHandleTest, RtmpWithoutASourceFailsButKeepsThePlayer) {
  zeph_set_log_level(5);
  ASSERT_EQ(handle_->play("rtmp://10.0.0.7/live/s"), 1);
  zeph_set_log_level(1);
  // The settings keep their rtmp values, not webrtc ones: kind 0, 44100 Hz, codec 0, mode 0 and a
  // video clock of 1000.
  EXPECT_EQ(context_.settings.system.urlKind, 0);
  EXPECT_EQ(context_.settings.audio.sampleRate, 44100);
  EXPECT_EQ(context_.settings.audio.codec, 0);
  EXPECT_EQ(context_.synBuffer()->mode, 0);
  EXPECT_EQ(context_.synBuffer()->videoClock, 1000);
  // The newly built player stays until the next stop or play.
  EXPECT_NE(handle_->player(), nullptr);
  EXPECT_NE(handle_->videoBuffer(), nullptr);
  // Three threads means two decoding threads and the renderer; there is no receive stage.
  ASSERT_TRUE(wait_until([] { return g.threadsRunning == 3; }));
  bool traced = false;
  for (const std::string& l : lines_)
    traced |= l.find("netType==0,server=10.0.0.7,port=1935,app=live,stream=s") != std::string::npos;
  EXPECT_TRUE(traced);
  handle_->stop();
  EXPECT_EQ(g.threadsRunning, 0);
}

// Empty stage factories leave webrtc with no receive stage. Play returns 1, logs the reason and
// leaves no picture ring.
TEST(PlayerHandleDefault, AWebrtcPlayWithoutReceiveStageIsRefused) {
  std::vector<std::string> lines;
  // The sink is installed before the handle is created, so every line the handle logs is captured.
  zeph_log_set_sink(capture, &lines);
  ZephContext context;
  NullSink sink;
  std::unique_ptr<ZephPlayerHandle> handle(zeph_create_player_handle(&context, &sink, ZephPlayerStages()));
  EXPECT_EQ(handle->play("webrtc://10.0.0.5/live/livestream"), 1);
  EXPECT_EQ(handle->videoBuffer(), nullptr);
  bool logged = false;
  for (const std::string& l : lines) logged |= l.find("no webrtc receive stage") != std::string::npos;
  EXPECT_TRUE(logged);
  handle->stop();
  handle.reset();
  zeph_log_set_sink(nullptr, nullptr);
}

}  // namespace
