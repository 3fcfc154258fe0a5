/*
 * Steers the service start through shared atomics. ops() sets whether start waits and hands out
 * the four routines. release() lets a waiting start return the chosen resultCode. stop only counts
 * its calls.
 */
#include "fake_service.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace fake_service {

std::atomic<int> resultCode{0};
std::atomic<bool> released{true};
std::atomic<int> stopCalls{0};

namespace {
int start(const char*, const char*) {
  // Waiting is capped at 30 seconds, so a test that never releases still ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!released.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return resultCode.load();
}
int stop() {
  stopCalls.fetch_add(1);
  return 0;
}
int32_t code(char* buf, size_t size) {
  snprintf(buf, size, "%s", kCode);
  return 0;
}
int32_t net(char* buf, size_t size) {
  snprintf(buf, size, "%s", kNetwork);
  return 0;
}
}  // namespace

ServiceStartOps ops(bool gated) {
  // Ungated means already released, so start returns at once.
  released.store(!gated);
  return ServiceStartOps{start, stop, code, net};
}

void release() { released.store(true); }

}  // namespace fake_service
