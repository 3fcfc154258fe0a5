// ZephTimer: one periodic timer thread. The callback runs on the timer's own
// thread with the timer's mutex held; the first call comes one interval after
// start, and a stop wakes the wait at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

typedef void (*ZephTimerCallback)(int32_t id, void* user);

struct ZephTimer {
  int32_t id = 0;
  std::atomic<int32_t> running{0};  // the thread is alive
  std::atomic<int32_t> looping{0};  // the thread should go on
  std::atomic<int32_t> waiting{0};  // the thread is inside its timed wait
  int32_t interval = 0;          // milliseconds
  std::thread thread;
  std::mutex mutex;
  std::condition_variable cond;
  ZephTimerCallback callback = nullptr;
  void* user = nullptr;
};

void zeph_timer_init(ZephTimer* timer, void* user, int32_t id, int32_t interval);
void zeph_timer_start(ZephTimer* timer);
// Returns once the thread has ended (polls every 1 ms). Safe when not running.
void zeph_timer_stop(ZephTimer* timer);
