/*
 * Reads the system monotonic and real-time clocks in microseconds unless a test has switched on
 * the fake clock. Also converts milliseconds to and from the 64-bit NTP form, which has 32 bits of
 * seconds and 32 bits of fraction.
 */
#include "base/clock.h"

#include <atomic>
#include <ctime>

namespace {

std::atomic<bool> g_fake{false};
std::atomic<int64_t> g_fake_mono{0};
std::atomic<int64_t> g_fake_wall{0};

int64_t read_clock_us(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

int64_t zeph_now_us() {
  if (g_fake.load(std::memory_order_relaxed)) return g_fake_mono.load();
  // The first reading is the origin, like a performance counter's start value.
  static const int64_t origin = read_clock_us(CLOCK_MONOTONIC);
  return read_clock_us(CLOCK_MONOTONIC) - origin;
}

int64_t zeph_time_us() {
  if (g_fake.load(std::memory_order_relaxed)) return g_fake_wall.load();
  return read_clock_us(CLOCK_REALTIME);
}

int64_t zeph_time_ms() { return zeph_time_us() / 1000; }

void zeph_time_of_day(ZephTimeOfDay* out) {
  int64_t us = zeph_time_us();
  out->tv_sec = us / 1000000;
  out->tv_usec = us % 1000000;
}

ZephNtp zeph_ms_to_ntp(uint64_t ms) {
  ZephNtp r;
  r.ms = ms;
  r.seconds = static_cast<uint32_t>(ms / 1000);
  // Example: 1500 ms gives seconds 1 and fraction 0.5 * 2^32 = 2147483648, so ntp is (1 << 32) |
  // 2147483648.
  r.fraction = static_cast<uint32_t>(static_cast<double>(ms % 1000) / 1000.0 * 4294967296.0);
  r.ntp = (static_cast<uint64_t>(r.seconds) << 32) | r.fraction;
  return r;
}

ZephNtp zeph_ntp_to_ms(uint64_t ntp) {
  ZephNtp r;
  r.ntp = ntp;
  r.seconds = static_cast<uint32_t>(ntp >> 32);
  r.fraction = static_cast<uint32_t>(ntp & 0xFFFFFFFFu);
  // In reverse, fraction 2147483648 gives 500 ms, plus 1000 for each second; the fraction is
  // truncated, so 1 ms becomes fraction 4294967 and comes back as 0 ms.
  r.ms = static_cast<uint64_t>(static_cast<double>(r.fraction) * 1000.0 / 4294967296.0) +
         static_cast<uint64_t>(r.seconds) * 1000;
  return r;
}

void zeph_clock_fake_enable(bool on) { g_fake.store(on); }

void zeph_clock_fake_set(int64_t monotonic_us, int64_t wall_us) {
  g_fake_mono.store(monotonic_us);
  g_fake_wall.store(wall_us);
}

// Both fake clocks move by the same amount, so monotonic and wall time stay in step.
void zeph_clock_fake_advance_us(int64_t delta_us) {
  g_fake_mono.fetch_add(delta_us);
  g_fake_wall.fetch_add(delta_us);
}
