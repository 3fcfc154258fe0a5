// Helpers of the transport suites: bounded waits, log capture, a datagram
// inbox for UDP callbacks and the process's thread count.
#pragma once

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "tests/support/log_capture.h"

namespace transport_test {

// Polls cond until it holds or the bound passes; true when it held.
inline bool wait_until(const std::function<bool()>& cond, int timeout_ms = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Every line the kit logs while alive, from any thread.
using lumivane_test::LogCapture;

// Datagrams as a receive thread delivered them, with their arrival times.
struct Inbox {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> datagrams;
  std::vector<std::chrono::steady_clock::time_point> arrivals;

  void add(const uint8_t* bytes, int32_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    datagrams.emplace_back(bytes, bytes + length);
    arrivals.push_back(std::chrono::steady_clock::now());
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return datagrams.size();
  }
  std::vector<uint8_t> at(size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    return datagrams.at(i);
  }
};

// Threads of this process right now. Sanitizer runtimes add a helper thread
// at the first thread start; one throw-away thread first keeps it out of the
// difference between two counts.
inline int thread_count() {
  static const bool warmed = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmed;
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

}  // namespace transport_test
