// The decoded-picture ring re-initialised by its producer (the decoding thread
// learning a new picture size) while the video output takes pictures through
// the synchronisation buffer. Run under TSan this shows any unguarded access;
// in every build it checks that a picture always comes out with the geometry
// it was decoded at and with its bytes intact.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "player/media_rings.h"
#include "player/syn_buffer.h"
#include "base/clock.h"

namespace {

struct Geometry {
  int32_t width;
  int32_t height;
  uint8_t fill;  // every byte of a picture of this geometry
};

// Two sizes of different byte counts: the smaller one fits the slots that the
// first reserves, and a mix-up of the two shows in size or content.
constexpr Geometry kSizes[] = {{64, 32, 0xa1}, {32, 16, 0x5c}};

const Geometry* geometry_of(int32_t width, int32_t height) {
  for (const Geometry& g : kSizes) {
    if (g.width == width && g.height == height) return &g;
  }
  return nullptr;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(VideoRingRace, ReinitialiseWhileTheOutputTakesPictures) {
  ZephVideoBuffer ring(1);
  ZephSynBuffer syn;
  syn.setMode(0);  // pts in ms: a picture stamped with the wall clock is due at once
  syn.setVideoBuffer(&ring);

  std::atomic<bool> stop{false};
  std::atomic<int> taken[2] = {{0}, {0}};
  std::atomic<int> wrong{0};
  std::thread output([&] {
    ZephFrame f;
    while (!stop.load()) {
      const uint8_t* p = syn.takeVideo(&f);
      if (!p) continue;
      const Geometry* g = geometry_of(syn.width, syn.height);
      const int32_t expected = g ? g->width * g->height * 3 / 2 : -1;
      bool intact = g && f.size == expected;
      for (int32_t i = 0; intact && i < f.size; ++i) intact = p[i] == g->fill;
      if (!intact) {
        wrong.fetch_add(1);
        continue;
      }
      taken[g == &kSizes[0] ? 0 : 1].fetch_add(1);
    }
  });

  // The producer's side, as the decoding thread does it: a new geometry, then
  // the pictures decoded at it.
  std::vector<uint8_t> picture(64 * 32 * 3 / 2);
  bool drained = true;
  for (int round = 0; round < 200 && drained; ++round) {
    const Geometry& g = kSizes[round % 2];
    ASSERT_EQ(ring.initialise(g.width, g.height, 1), 0);
    ring.frameRate = 30;
    const int32_t bytes = g.width * g.height * 3 / 2;
    memset(picture.data(), g.fill, static_cast<size_t>(bytes));
    for (int i = 0; i < 3 && drained; ++i) {
      ZephFrame f;
      f.frameType = i == 0 ? ZEPH_FRAME_KEY : ZEPH_FRAME_ORDINARY;
      f.size = bytes;
      f.pts = zeph_time_ms();
      f.payload = picture.data();
      ASSERT_TRUE(ring.put(&f));
      drained = wait_until([&] { return ring.size() == 0; }, std::chrono::seconds(5));
    }
  }
  stop.store(true);
  output.join();

  EXPECT_TRUE(drained) << "the output stopped taking pictures";
  EXPECT_EQ(wrong.load(), 0) << "pictures taken with another geometry or overwritten";
  EXPECT_GT(taken[0].load(), 0);
  EXPECT_GT(taken[1].load(), 0);
}

}  // namespace
