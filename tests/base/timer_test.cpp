/*
 * Checks ZephTimer's timing and its stop and restart, using a probe that the callback updates from
 * the timer's thread. The fields the test thread polls are atomics.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/timer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Probe {
  std::atomic<int> calls{0};
  std::atomic<int64_t> first_us{0};
  Clock::time_point started;
  int32_t id_seen = -1;
};

void on_tick(int32_t id, void* user) {
  auto* p = static_cast<Probe*>(user);
  // fetch_add returns the count before the increment, so only the first call records the delay and
  // the id.
  if (p->calls.fetch_add(1) == 0) {
    p->first_us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - p->started).count();
    p->id_seen = id;
  }
}

TEST(Timer, FirstCallbackComesOneIntervalAfterStart) {
  Probe probe;
  ZephTimer timer;
  // The interval is given in milliseconds here: 100 becomes the 100000 us lower bound checked
  // below.
  zeph_timer_init(&timer, &probe, 7, 100);
  timer.callback = on_tick;
  probe.started = Clock::now();
  zeph_timer_start(&timer);
  while (probe.calls.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  zeph_timer_stop(&timer);
  // Never early; the upper bound only has to tell "one interval" from "at once
  // after a missed wait" on a loaded machine under a sanitizer.
  EXPECT_GE(probe.first_us.load(), 100000);
  // A first tick that came immediately instead of after a wait would be far below 100000 us, and
  // anything up to 1 s more is allowed for a slow machine.
  EXPECT_LT(probe.first_us.load(), 100000 + 900000);
  EXPECT_EQ(probe.id_seen, 7);
  EXPECT_EQ(timer.running.load(), 0);
}

TEST(Timer, StopDuringTheWaitReturnsAtOnceAndRestartWorks) {
  Probe probe;
  ZephTimer timer;
  zeph_timer_init(&timer, &probe, 1, 60000);
  timer.callback = on_tick;
  zeph_timer_start(&timer);
  while (!timer.waiting.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  auto t0 = Clock::now();
  zeph_timer_stop(&timer);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  EXPECT_LT(took, 500);  // far below the 60 s interval it interrupts
  EXPECT_EQ(probe.calls.load(), 0);
  EXPECT_EQ(timer.running.load(), 0);

  // Restarting the same timer with a 5 ms interval shows that stop left it reusable.
  timer.interval = 5;
  zeph_timer_start(&timer);
  while (probe.calls.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  zeph_timer_stop(&timer);
  EXPECT_GE(probe.calls.load(), 1);
}

TEST(Timer, StopWithoutStartIsHarmless) {
  ZephTimer timer;
  zeph_timer_init(&timer, nullptr, 0, 10);
  // With a null user and no callback set, stop must only leave running at 0.
  zeph_timer_stop(&timer);
  EXPECT_EQ(timer.running.load(), 0);
}

}  // namespace
