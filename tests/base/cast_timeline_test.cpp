// The cast timeline: each step logged once per cast with its time since the
// start, on a steered clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cast_timeline.h"
#include "base/clock.h"
#include "base/log.h"

namespace {

// Collects every log line through the sink and steers the clock for as long as it lives: it starts
// at 7 s monotonic with a fixed wall time, and is put back to real time with errors-only logging
// on destruction.
struct Lines {
  std::vector<std::string> lines;
  Lines() {
    zeph_set_log_level(ZEPH_LOG_INFO);
    zeph_log_set_sink([](const char* line, int32_t length, void* user) {
      static_cast<Lines*>(user)->lines.emplace_back(line, static_cast<size_t>(length));
    }, this);
    zeph_clock_fake_enable(true);
    zeph_clock_fake_set(7000000, 1700000000000000LL);
  }
  ~Lines() {
    zeph_clock_fake_enable(false);
    zeph_log_set_sink(nullptr, nullptr);
    zeph_set_log_level(ZEPH_LOG_ERROR);
  }
  size_t count(const std::string& text) const {
    size_t n = 0;
    // Counts lines that contain the text anywhere, so a shorter pattern also matches the longer
    // lines.
    for (const std::string& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }
};

TEST(CastTimeline, EachStepOncePerCastWithItsTimeSinceTheStart) {
  Lines log;
  zeph_cast_timeline_start();
  zeph_clock_fake_advance_us(12300);
  zeph_cast_timeline_stamp(kZephCastIceOk);
  zeph_clock_fake_advance_us(5000);
  // The second stamp comes 5000 us later, but both the elapsed time and the log must stay those of
  // the first stamp at 12300 us.
  zeph_cast_timeline_stamp(kZephCastIceOk);  // a later stamp of the same step is not news
  zeph_cast_timeline_stamp(kZephCastFirstRtp);
  EXPECT_EQ(zeph_cast_timeline_elapsed_us(kZephCastIceOk), 12300);
  // First RTP is stamped after both advances: 12300 + 5000 = 17300 us, logged as "+17.3 ms".
  EXPECT_EQ(zeph_cast_timeline_elapsed_us(kZephCastFirstRtp), 17300);
  // A step that was never stamped reports -1.
  EXPECT_EQ(zeph_cast_timeline_elapsed_us(kZephCastFirstPresented), -1);
  EXPECT_EQ(log.count("cast timeline: ICE ok +12.3 ms"), 1u);
  EXPECT_EQ(log.count("cast timeline: ICE ok"), 1u);
  EXPECT_EQ(log.count("cast timeline: first RTP +17.3 ms"), 1u);

  // The next cast starts over.
  zeph_cast_timeline_start();
  // Starting again clears the earlier stamps.
  EXPECT_EQ(zeph_cast_timeline_elapsed_us(kZephCastIceOk), -1);
  zeph_clock_fake_advance_us(1000);
  zeph_cast_timeline_stamp(kZephCastIceOk);
  EXPECT_EQ(zeph_cast_timeline_elapsed_us(kZephCastIceOk), 1000);
  EXPECT_EQ(log.count("cast timeline: ICE ok"), 2u);
  // Each start logs its own SetAVTransportURI step at +0.0 ms, so after two starts there are two
  // such lines.
  EXPECT_EQ(log.count("cast timeline: SetAVTransportURI +0.0 ms"), 2u);
}

}  // namespace
