// Helpers of the pipeline suite: bounded waits, the thread census, an outcome
// sink, and loopback ports.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "player/sys_message.h"

#include "tests/support/loopback.h"

namespace pipeline_test {

template <typename F>
bool wait_until(F done, int ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Threads of this process right now.
inline int thread_count() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (!d) return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// Records every outcome the receive stage reports.
struct OutcomeSink : ZephSysMessageI {
  std::mutex lock;
  std::vector<int32_t> failures;
  std::atomic<int> successes{0};
  void success() override { ++successes; }
  void failure(int32_t code) override {
    std::lock_guard<std::mutex> g(lock);
    failures.push_back(code);
  }
  std::vector<int32_t> failureCodes() {
    std::lock_guard<std::mutex> g(lock);
    return failures;
  }
  int outcomes() {
    std::lock_guard<std::mutex> g(lock);
    return successes.load() + static_cast<int>(failures.size());
  }
};

// A TCP port on loopback where nobody listens: a connect is refused.
inline int refused_tcp_port() { return lumivane_test::closed_loopback_port(); }

}  // namespace pipeline_test
