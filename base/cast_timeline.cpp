/*
 * Records, once per cast, when each start-up step was first seen, measured from the moment
 * zeph_cast_timeline_start() ran. A start time of 0 means no cast has started, and then stamping
 * does nothing.
 */
#include "base/cast_timeline.h"

#include <atomic>

#include "base/clock.h"
#include "base/log.h"

namespace {

std::atomic<int64_t> g_start_us{0};
std::atomic<int64_t> g_step_us[kZephCastStepCount];

const char* const kNames[kZephCastStepCount] = {
    "offer sent", "answer applied", "ICE ok", "DTLS done", "first RTP", "first key frame", "first decoded", "first presented",
};

}  // namespace

void zeph_cast_timeline_start() {
  // Steps are reset to -1 before the start time is published with release, so a thread that sees
  // the new start also sees the cleared steps.
  for (std::atomic<int64_t>& at : g_step_us) at.store(-1, std::memory_order_relaxed);
  g_start_us.store(zeph_now_us(), std::memory_order_release);
  zeph_log(ZEPH_LOG_INFO, "cast timeline: SetAVTransportURI +0.0 ms");
}

void zeph_cast_timeline_stamp(ZephCastStep step) {
  if (step < 0 || step >= kZephCastStepCount) return;
  const int64_t start = g_start_us.load(std::memory_order_acquire);
  if (start == 0) return;
  // Cheap refusal on the hot path once the step is stamped.
  if (g_step_us[step].load(std::memory_order_relaxed) >= 0) return;
  const int64_t elapsed = zeph_now_us() - start;
  int64_t expected = -1;
  // When two threads stamp the same step at once, only the one whose exchange succeeds logs it.
  if (!g_step_us[step].compare_exchange_strong(expected, elapsed, std::memory_order_acq_rel)) return;
  zeph_log(ZEPH_LOG_INFO, "cast timeline: %s +%.1f ms", kNames[step], static_cast<double>(elapsed) / 1000.0);
}

int64_t zeph_cast_timeline_elapsed_us(ZephCastStep step) {
  if (step < 0 || step >= kZephCastStepCount || g_start_us.load(std::memory_order_acquire) == 0) return -1;
  return g_step_us[step].load(std::memory_order_acquire);
}

const char* zeph_cast_step_name(ZephCastStep step) {
  return step >= 0 && step < kZephCastStepCount ? kNames[step] : "";
}
