/*
 * Runs a callback every interval milliseconds on a dedicated thread until stopped. The loop holds
 * the timer mutex except while waiting, and zeph_timer_stop clears looping and signals the
 * condition variable, so a stop ends the wait at once.
 */
#include "base/timer.h"

#include <chrono>

#include "base/log.h"

namespace {

void timer_loop(ZephTimer* t) {
  std::unique_lock<std::mutex> lock(t->mutex);
  while (t->looping) {
    // The deadline is absolute, so spurious wake-ups do not shorten the period.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(t->interval);
    t->waiting = 1;
    t->cond.wait_until(lock, deadline, [&] {
      return !t->looping || std::chrono::steady_clock::now() >= deadline;
    });
    t->waiting = 0;
    if (!t->looping) break;
    if (t->callback) t->callback(t->id, t->user);
  }
  lock.unlock();
  t->running = 0;
}

}  // namespace

void zeph_timer_init(ZephTimer* timer, void* user, int32_t id, int32_t interval) {
  timer->id = id;
  timer->user = user;
  timer->interval = interval;
  timer->running = 0;
  timer->looping = 0;
  timer->waiting = 0;
  timer->callback = nullptr;
}

void zeph_timer_start(ZephTimer* timer) {
  // Assigning to a still-joinable std::thread would terminate the program, so an earlier thread is
  // joined first.
  if (timer->thread.joinable()) timer->thread.join();
  timer->running = 1;
  timer->looping = 1;
  try {
    timer->thread = std::thread(timer_loop, timer);
  } catch (...) {
    timer->running = 0;
    timer->looping = 0;
    zeph_log(ZEPH_LOG_ERROR, "ZephThread::start could not start thread");
  }
}

void zeph_timer_stop(ZephTimer* timer) {
  {
    // Clearing looping under the mutex means the notify cannot fall between the thread's predicate
    // check and its wait.
    std::lock_guard<std::mutex> lock(timer->mutex);
    timer->looping = 0;
    timer->cond.notify_all();
  }
  // Joining replaces the 1 ms poll on the running flag: same outcome, no busy wait.
  if (timer->thread.joinable() && timer->thread.get_id() != std::this_thread::get_id()) {
    timer->thread.join();
  }
}
