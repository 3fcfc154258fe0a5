// The wake-up of a consumer thread: producers signal, the consumer sleeps
// until a signal it has not seen yet or its deadline. A signal counter rather
// than a flag, so a signal that lands between the consumer's last look at its
// input and its wait is never lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class ZephWaker {
 public:
  // Any thread.
  void signal() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++signals_;
    }
    changed_.notify_all();
  }

  // Consumer: the count to hand to the next wait, read before looking at the
  // input.
  uint64_t seen() {
    std::lock_guard<std::mutex> guard(lock_);
    return signals_;
  }

  // Consumer: sleeps until the count moves past `seen`, or `timeoutUs` has
  // passed (a negative timeout waits for a signal only). True when signalled.
  bool wait(uint64_t seen, int64_t timeoutUs) {
    std::unique_lock<std::mutex> guard(lock_);
    if (timeoutUs < 0) {
      changed_.wait(guard, [&] { return signals_ != seen; });
      return true;
    }
    return changed_.wait_for(guard, std::chrono::microseconds(timeoutUs), [&] { return signals_ != seen; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  uint64_t signals_ = 0;
};
