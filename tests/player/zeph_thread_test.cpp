/*
 * Exercises the ZephThread lifecycle with Spinner, whose run spins while looping is set and then
 * clears running itself. It checks that start refuses and logs an error while the thread runs,
 * that a stopped thread can start again, and that a stop issued right after start still ends the
 * thread. A second part runs Producer as a ZephThread feeding a ZephAudioEncoderBuffer while the
 * test thread takes frames by reference. Each frame must arrive in order, with its size and fill
 * intact.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "player/media_rings.h"
#include "player/zeph_thread.h"
#include "base/log.h"

namespace {

class Spinner : public ZephThread {
 public:
  void run() override {
    ++runs;
    while (looping.load()) std::this_thread::yield();
    running.store(0);
  }
  std::atomic<int> runs{0};
};

// Log sink that appends each line, taken with its given length, to the vector passed as user.
void capture(const char* line, int32_t length, void* user) {
  static_cast<std::vector<std::string>*>(user)->emplace_back(line, static_cast<size_t>(length));
}

TEST(ZephThread, StartStopWaitAndRestart) {
  Spinner t;
  EXPECT_FALSE(t.isRunning());
  t.waitStopped();  // never started: returns at once
  ASSERT_EQ(t.start(), 0);
  EXPECT_TRUE(t.isRunning());  // marked before the thread gets to run
  EXPECT_TRUE(t.isLooping());

  std::vector<std::string> lines;
  zeph_log_set_sink(capture, &lines);
  EXPECT_EQ(t.start(), -1);  // still running
  zeph_log_set_sink(nullptr, nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Zeph ERROR: ZephThread::start could not start thread"),
            std::string::npos);

  t.stop();
  t.waitStopped();
  EXPECT_FALSE(t.isRunning());
  EXPECT_EQ(t.runs, 1);

  ASSERT_EQ(t.start(), 0);  // a finished thread can run again
  t.stop();
  t.waitStopped();
  EXPECT_EQ(t.runs, 2);
}

TEST(ZephThread, StopBeforeTheThreadRunsIsNotLost) {
  // Repeated to raise the chance that stop lands before run has begun.
  for (int i = 0; i < 50; ++i) {
    Spinner t;
    ASSERT_EQ(t.start(), 0);
    t.stop();
    t.waitStopped();
    ASSERT_FALSE(t.isRunning());
  }
}

// One producer, one consumer taking by reference: every frame that arrives
// arrives whole and in order, however the two interleave.
class Producer : public ZephThread {
 public:
  explicit Producer(ZephMediaBuffer* r) : ring(r) {}
  void run() override {
    uint8_t bytes[1024];
    for (int64_t i = 1; i <= kFrames && looping.load(); ++i) {
      // Sizes cycle from 16 to 1015 bytes, so each fits the 1024-byte buffer; e.g. frame 1500 is
      // 516 bytes of 0xDC.
      int32_t size = 16 + static_cast<int32_t>(i % 1000);
      memset(bytes, static_cast<int>(i & 0xff), static_cast<size_t>(size));
      ZephFrame f;
      f.pts = i;
      f.size = size;
      f.payload = bytes;
      if (!ring->put(&f)) {
        // Decrementing i cancels the loop's increment, so the same pts is offered again and no
        // frame is skipped.
        --i;  // full: offer the same frame again
        std::this_thread::yield();
      }
    }
    running.store(0);
  }
  static constexpr int64_t kFrames = 5000;
  ZephMediaBuffer* ring;
};

TEST(ZephThread, RingCarriesFramesWholeBetweenTwoThreads) {
  ZephAudioEncoderBuffer ring(10);
  Producer producer(&ring);
  ASSERT_EQ(producer.start(), 0);
  int64_t expected = 1;
  // The deadline keeps a stalled producer from hanging the test; the final check then shows how
  // far delivery got.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (expected <= Producer::kFrames && std::chrono::steady_clock::now() < deadline) {
    ZephFrame f;
    uint8_t* bytes = ring.getRef(&f);
    if (!bytes) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(f.pts, expected);
    ASSERT_EQ(f.size, 16 + static_cast<int32_t>(expected % 1000));
    for (int32_t k = 0; k < f.size; ++k)
      ASSERT_EQ(bytes[k], static_cast<uint8_t>(expected & 0xff)) << "frame " << expected;
    ++expected;
  }
  producer.stop();
  producer.waitStopped();
  EXPECT_EQ(expected, Producer::kFrames + 1);
}

}  // namespace
