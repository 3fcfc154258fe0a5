/*
 * Keeps one cast's statistics in shared atomics and turns them into a plain copy. Reset clears the
 * record before a cast. The receive thread stamps frame arrivals into a 64-slot ring, and the
 * output thread looks each presented frame up there to fill a 1 ms latency histogram. Read copies
 * every counter and derives loss, percentiles, bitrate and frame rate, and summary formats that
 * copy as one log line.
 */
#include "rtp/cast_stats.h"

#include <cinttypes>
#include <initializer_list>
#include <cstdio>

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

uint64_t get(const ZephCastCounter& c) { return c.load(kRelaxed); }

// Any value other than 0 or 1, including -1 before the codec is known, prints "-".
const char* codec_name(int32_t codec) {
  if (codec == 0) return "H.264";
  if (codec == 1) return "H.265";
  return "-";
}

}  // namespace

void zeph_cast_stats_reset(ZephCastStats* s, int64_t now_us) {
  // Every counter of the record is listed here; one left out of this table would keep its old
  // value across casts.
  ZephCastCounter ZephCastStats::*const counters[] = {
      &ZephCastStats::packets_received,   &ZephCastStats::bytes_received,     &ZephCastStats::packets_missing,
      &ZephCastStats::packets_repaired,   &ZephCastStats::packets_duplicate,  &ZephCastStats::frames_assembled,
      &ZephCastStats::frames_complete,    &ZephCastStats::dropped_oversize,   &ZephCastStats::dropped_superseded,
      &ZephCastStats::dropped_queue_full, &ZephCastStats::key_frame_requests, &ZephCastStats::frames_decoded,
      &ZephCastStats::dropped_undecodable, &ZephCastStats::dropped_output_full, &ZephCastStats::frames_presented,
      &ZephCastStats::dropped_pacing};
  for (auto c : counters) (s->*c).store(0, kRelaxed);
  for (auto f : {&ZephCastStats::codec, &ZephCastStats::width, &ZephCastStats::height, &ZephCastStats::rtt_ms,
                 &ZephCastStats::jitter_ms}) {
    (s->*f).store(-1, kRelaxed);
  }
  for (auto& a : s->arrivals) {
    a.at_us.store(0, kRelaxed);
    a.rtp_timestamp.store(0, kRelaxed);
  }
  s->arrival_next.store(0, kRelaxed);
  for (auto& b : s->latency) b.store(0, kRelaxed);
  s->started_us.store(now_us, kRelaxed);
  // Incremented, not cleared, so each reset numbers the next cast.
  s->cast.fetch_add(1, kRelaxed);
}

void zeph_cast_stats_frame_arrived(ZephCastStats* s, uint32_t rtp_timestamp, int64_t now_us) {
  if (!s) return;
  // 2^32 is a multiple of 64, so the slot keeps cycling 0..63 when the counter wraps.
  uint32_t at = s->arrival_next.fetch_add(1, kRelaxed) % ZEPH_CAST_ARRIVALS;
  ZephCastStats::Arrival& a = s->arrivals[at];
  // Invalidate before the time changes, so that a reader never pairs the old
  // stamp with the new time.
  a.rtp_timestamp.store(rtp_timestamp + 1, std::memory_order_release);
  a.at_us.store(now_us, std::memory_order_release);
  a.rtp_timestamp.store(rtp_timestamp, std::memory_order_release);
}

int32_t zeph_cast_stats_frame_presented(ZephCastStats* s, uint32_t rtp_timestamp, int64_t now_us) {
  if (!s) return -1;
  // Counted whether or not the arrival is still found.
  s->frames_presented.fetch_add(1, kRelaxed);
  for (auto& a : s->arrivals) {
    if (a.rtp_timestamp.load(std::memory_order_acquire) != rtp_timestamp) continue;
    int64_t at = a.at_us.load(std::memory_order_acquire);
    // An empty slot has stamp 0 and time 0, so the at == 0 test keeps a frame stamped 0 from
    // matching it. The second stamp load rejects a slot that was rewritten after the first load.
    if (at == 0 || a.rtp_timestamp.load(std::memory_order_acquire) != rtp_timestamp) continue;
    // Truncated, so 1,999 µs gives 1 ms; a time before the arrival counts as 0.
    int64_t ms = (now_us - at) / 1000;
    if (ms < 0) ms = 0;
    // 750 ms lands in bucket 499 but is still returned as 750.
    int32_t bucket = ms >= ZEPH_CAST_LATENCY_BUCKETS ? ZEPH_CAST_LATENCY_BUCKETS - 1 : static_cast<int32_t>(ms);
    s->latency[bucket].fetch_add(1, kRelaxed);
    return static_cast<int32_t>(ms);
  }
  return -1;
}

int32_t zeph_cast_latency_percentile(const uint64_t* buckets, int32_t count, double p) {
  uint64_t total = 0;
  for (int32_t i = 0; i < count; ++i) total += buckets[i];
  if (total == 0) return -1;
  // The smallest bucket at or below which p percent of the samples lie.
  double want = p / 100.0 * static_cast<double>(total);
  uint64_t seen = 0;
  // With 2 samples in bucket 3 and 1 in bucket 10, p50 wants 1.5 and returns 3, and p99 wants 2.97
  // and returns 10.
  for (int32_t i = 0; i < count; ++i) {
    seen += buckets[i];
    // seen > 0 keeps p = 0 (want 0) from returning a leading empty bucket.
    if (static_cast<double>(seen) >= want && seen > 0) return i;
  }
  // Reached only when want exceeds the total, as for p above 100.
  return count - 1;
}

void zeph_cast_stats_read(const ZephCastStats* s, int64_t now_us, ZephCastStatsView* v) {
  *v = ZephCastStatsView();
  v->cast = s->cast.load(kRelaxed);
  int64_t started = s->started_us.load(kRelaxed);
  // Stays 0 while the record was never reset (started 0) or the clock has not moved past the
  // start.
  v->seconds = started > 0 && now_us > started ? static_cast<double>(now_us - started) / 1e6 : 0;
  v->packets_received = get(s->packets_received);
  v->bytes_received = get(s->bytes_received);
  v->packets_missing = get(s->packets_missing);
  v->packets_repaired = get(s->packets_repaired);
  // Both counters are unsigned and read separately, so a read where repaired exceeds missing gives
  // 0 rather than wrapping.
  v->packets_lost = v->packets_missing > v->packets_repaired ? v->packets_missing - v->packets_repaired : 0;
  v->packets_duplicate = get(s->packets_duplicate);
  v->frames_assembled = get(s->frames_assembled);
  v->frames_complete = get(s->frames_complete);
  v->dropped_oversize = get(s->dropped_oversize);
  v->dropped_superseded = get(s->dropped_superseded);
  v->dropped_queue_full = get(s->dropped_queue_full);
  v->key_frame_requests = get(s->key_frame_requests);
  v->frames_decoded = get(s->frames_decoded);
  v->dropped_undecodable = get(s->dropped_undecodable);
  v->dropped_output_full = get(s->dropped_output_full);
  v->frames_presented = get(s->frames_presented);
  v->dropped_pacing = get(s->dropped_pacing);
  v->codec = s->codec.load(kRelaxed);
  v->width = s->width.load(kRelaxed);
  v->height = s->height.load(kRelaxed);
  v->rtt_ms = s->rtt_ms.load(kRelaxed);
  v->jitter_ms = s->jitter_ms.load(kRelaxed);
  uint64_t buckets[ZEPH_CAST_LATENCY_BUCKETS];
  // latency_samples sums from 0, since the view was reset to its defaults at the top.
  for (int32_t i = 0; i < ZEPH_CAST_LATENCY_BUCKETS; ++i) {
    buckets[i] = get(s->latency[i]);
    v->latency_samples += buckets[i];
  }
  v->latency_p50 = zeph_cast_latency_percentile(buckets, ZEPH_CAST_LATENCY_BUCKETS, 50);
  v->latency_p95 = zeph_cast_latency_percentile(buckets, ZEPH_CAST_LATENCY_BUCKETS, 95);
  v->latency_p99 = zeph_cast_latency_percentile(buckets, ZEPH_CAST_LATENCY_BUCKETS, 99);
  // 2,500,000 bytes over 10 s give 2,000 kbit/s; with seconds at 0 both rates stay 0.
  if (v->seconds > 0) {
    v->bitrate_kbps = static_cast<double>(v->bytes_received) * 8.0 / 1000.0 / v->seconds;
    v->frame_rate = static_cast<double>(v->frames_presented) / v->seconds;
  }
}

void zeph_cast_stats_summary(const ZephCastStatsView& v, char* out, size_t capacity) {
  // With capacity 0 nothing is written; otherwise snprintf cuts the line to fit and terminates it.
  if (capacity == 0) return;
  snprintf(out, capacity,
           "cast %" PRIu32 " summary: %.1f s, %s %dx%d, packets received=%" PRIu64 " lost=%" PRIu64
           " repaired=%" PRIu64 " duplicate=%" PRIu64 ", frames assembled=%" PRIu64 " complete=%" PRIu64
           " decoded=%" PRIu64 " presented=%" PRIu64 ", dropped oversize=%" PRIu64 " superseded=%" PRIu64
           " queue_full=%" PRIu64 " undecodable=%" PRIu64 " output_full=%" PRIu64 " pacing=%" PRIu64 ", key_requests=%" PRIu64
           ", %.0f kbit/s, %.1f fps, rtt=%d ms, jitter=%d ms, latency p50=%d p95=%d p99=%d ms (%" PRIu64
           " timed)",
           v.cast, v.seconds, codec_name(v.codec), v.width, v.height, v.packets_received, v.packets_lost,
           v.packets_repaired, v.packets_duplicate, v.frames_assembled, v.frames_complete, v.frames_decoded,
           v.frames_presented, v.dropped_oversize, v.dropped_superseded, v.dropped_queue_full,
           v.dropped_undecodable, v.dropped_output_full, v.dropped_pacing, v.key_frame_requests, v.bitrate_kbps, v.frame_rate, v.rtt_ms,
           v.jitter_ms, v.latency_p50, v.latency_p95, v.latency_p99, v.latency_samples);
}
