// ZephCastStats: what one cast did, counted where it happens. The player's
// context owns the record and hands a pointer down when a cast starts (stream
// configuration → session → play stream), and to the video output thread; no
// stage looks it up.
//
// Threads: every counter is a relaxed atomic, bumped from the session's
// receive thread (packets, frames, key-frame requests), the video decoding
// thread (decoded) and the video output thread (presented, pacing drops,
// latency); zeph_cast_stats_read may run on any thread at any time and sees
// each counter whole (not all of them at one instant). zeph_cast_stats_reset
// runs on the player's owner thread before a cast's session exists.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// Frame latency buckets of 1 ms; the last one holds everything slower.
constexpr int32_t ZEPH_CAST_LATENCY_BUCKETS = 500;
// Assembled frames remembered for the latency match: a few hundred ms of
// pictures, more than the decoder and the pacing ever hold back.
constexpr int32_t ZEPH_CAST_ARRIVALS = 64;

using ZephCastCounter = std::atomic<uint64_t>;

struct ZephCastStats {
  // Packets (receive thread). `missing` counts sequence numbers found absent
  // when a later one arrived; `repaired` those of them a retransmission
  // filled; the difference is what stayed lost.
  ZephCastCounter packets_received{0};
  ZephCastCounter bytes_received{0};
  ZephCastCounter packets_missing{0};
  ZephCastCounter packets_repaired{0};
  ZephCastCounter packets_duplicate{0};

  // Frames (receive thread): assembled from the cache, complete (handed to
  // the player), and dropped on the way with the reason.
  ZephCastCounter frames_assembled{0};
  ZephCastCounter frames_complete{0};
  ZephCastCounter dropped_oversize{0};    // larger than a frame may be
  ZephCastCounter dropped_superseded{0};  // incomplete when a new key frame restarted the cache
  ZephCastCounter dropped_queue_full{0};  // the decoder's input ring was full
  ZephCastCounter key_frame_requests{0};  // PLIs sent

  // Decoding thread.
  ZephCastCounter frames_decoded{0};
  ZephCastCounter dropped_undecodable{0};  // refused while waiting for a key frame
  ZephCastCounter dropped_output_full{0};  // decoded, but the picture ring was full

  // Video output thread.
  ZephCastCounter frames_presented{0};
  ZephCastCounter dropped_pacing{0};  // late pictures the pacing skipped

  // Facts of the stream; -1 until known. RTT and jitter are filled by the
  // receiver feedback once it measures them.
  std::atomic<int32_t> codec{-1};  // 0 H.264, 1 H.265
  std::atomic<int32_t> width{-1};
  std::atomic<int32_t> height{-1};
  std::atomic<int32_t> rtt_ms{-1};
  std::atomic<int32_t> jitter_ms{-1};
  std::atomic<int64_t> started_us{0};  // monotonic time of the reset
  std::atomic<uint32_t> cast{0};       // numbers the casts of the process

  // Arrival time of each frame's last packet, by RTP timestamp, so that the
  // output thread can time the picture it presents. A slot is written time
  // first, stamp last; a reader takes the time between two equal stamps.
  struct Arrival {
    std::atomic<uint32_t> rtp_timestamp{0};
    std::atomic<int64_t> at_us{0};  // 0: empty
  };
  Arrival arrivals[ZEPH_CAST_ARRIVALS];
  std::atomic<uint32_t> arrival_next{0};

  // Last packet → presented, per picture, in ms buckets.
  ZephCastCounter latency[ZEPH_CAST_LATENCY_BUCKETS]{};
};

// A plain copy with the derived figures, for the overlay, the log and tests.
struct ZephCastStatsView {
  uint32_t cast = 0;
  double seconds = 0;  // since the reset
  uint64_t packets_received = 0, bytes_received = 0, packets_missing = 0, packets_repaired = 0, packets_lost = 0,
           packets_duplicate = 0;
  uint64_t frames_assembled = 0, frames_complete = 0, dropped_oversize = 0, dropped_superseded = 0,
           dropped_queue_full = 0, key_frame_requests = 0;
  uint64_t frames_decoded = 0, dropped_undecodable = 0, dropped_output_full = 0, frames_presented = 0,
           dropped_pacing = 0;
  int32_t codec = -1, width = -1, height = -1, rtt_ms = -1, jitter_ms = -1;
  uint64_t latency_samples = 0;
  int32_t latency_p50 = -1, latency_p95 = -1, latency_p99 = -1;  // ms; -1 without samples
  double bitrate_kbps = 0;  // over the whole cast
  double frame_rate = 0;    // presented per second over the whole cast
};

// Clears every counter, numbers the next cast and starts its clock.
void zeph_cast_stats_reset(ZephCastStats* stats, int64_t now_us);

// Adds n to a counter of a record that may be absent (tests, tools).
inline void zeph_cast_count(ZephCastStats* stats, ZephCastCounter ZephCastStats::*counter, uint64_t n = 1) {
  if (stats) (stats->*counter).fetch_add(n, std::memory_order_relaxed);
}
inline void zeph_cast_set(ZephCastStats* stats, std::atomic<int32_t> ZephCastStats::*fact, int32_t value) {
  if (stats) (stats->*fact).store(value, std::memory_order_relaxed);
}

// Receive thread: the last packet of the frame stamped `rtp_timestamp` came
// at `now_us`.
void zeph_cast_stats_frame_arrived(ZephCastStats* stats, uint32_t rtp_timestamp, int64_t now_us);
// Output thread: the picture stamped `rtp_timestamp` is on screen at
// `now_us`. Counts it and returns its latency in ms, or -1 when its arrival
// is no longer known (counted, not timed).
int32_t zeph_cast_stats_frame_presented(ZephCastStats* stats, uint32_t rtp_timestamp, int64_t now_us);

// Latency percentile (0 < p ≤ 100) over the histogram; -1 without samples.
int32_t zeph_cast_latency_percentile(const uint64_t* buckets, int32_t count, double p);

void zeph_cast_stats_read(const ZephCastStats* stats, int64_t now_us, ZephCastStatsView* out);

// The one-line summary logged when a cast ends (always NUL-terminated).
void zeph_cast_stats_summary(const ZephCastStatsView& view, char* out, size_t capacity);
