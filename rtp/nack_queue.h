// ZephNackQueue: the lost sequence numbers of one track, kept sorted in
// serial-number order, with the timing that decides when each is requested
// again (RFC 4585 Generic NACK). Plain code over numbers and a time in
// microseconds: the caller passes `now` (zeph_now_us on the receive path).
// Touched only by the session's driver thread.
#pragma once

#include <cstdint>

#include "rtp/rtcp_codec.h"

// Tunables; fixed for every queue.
constexpr int32_t ZEPH_NACK_MAX_COUNT = 10;                 // an entry requested more often is dropped
constexpr int64_t ZEPH_NACK_MAX_ALIVE_US = 1000000;         // an entry older than this is dropped
constexpr int64_t ZEPH_NACK_FIRST_INTERVAL_US = 10000;      // reordering allowance before the first request
constexpr int64_t ZEPH_NACK_INITIAL_RTT_US = 50000;         // until the sender's XR tells better
constexpr int64_t ZEPH_NACK_MAX_RTT_US = 500000;            // cap on the smoothed round-trip time
constexpr int64_t ZEPH_NACK_MIN_INTERVAL_US = 15000;        // between two requests for one entry
constexpr int64_t ZEPH_NACK_CHECK_INTERVAL_US = 15000;      // between two checks of the queue
constexpr int32_t ZEPH_NACK_AUDIO_MAX_QUEUE = 66;           // beyond these the window starts over
constexpr int32_t ZEPH_NACK_VIDEO_MAX_QUEUE = 666;

struct ZephNackEntry {
  uint16_t sequence = 0;
  int64_t generated_at = 0;     // µs, monotonic
  int64_t last_request_at = 0;  // 0 = never requested
  int32_t request_count = 0;
};

struct ZephNackQueue {
  int32_t max_count = ZEPH_NACK_MAX_COUNT;
  int64_t max_alive_time = ZEPH_NACK_MAX_ALIVE_US;
  int64_t first_nack_interval = ZEPH_NACK_FIRST_INTERVAL_US;
  int64_t rtt = ZEPH_NACK_INITIAL_RTT_US;
  int64_t max_rtt = ZEPH_NACK_MAX_RTT_US;
  int64_t min_nack_interval = ZEPH_NACK_MIN_INTERVAL_US;
  int64_t check_interval = ZEPH_NACK_CHECK_INTERVAL_US;
  int32_t max_queue = ZEPH_NACK_VIDEO_MAX_QUEUE;

  int64_t last_check = 0;
  int64_t last_rtt_sample = 0;
  int32_t capacity = 0;
  int32_t count = 0;
  ZephNackEntry* entries = nullptr;  // sorted, no duplicates
  // Reused for every request so that a check allocates nothing.
  ZephRtcpPacket request;
};

// Reserves 100 entries. 0, or 5011 when memory is short.
int32_t zeph_nack_queue_init(ZephNackQueue* queue, int32_t max_queue);
void zeph_nack_queue_destroy(ZephNackQueue* queue);
void zeph_nack_queue_clear(ZephNackQueue* queue);

bool zeph_nack_queue_contains(const ZephNackQueue* queue, uint16_t sequence);
// True when the entry was there.
bool zeph_nack_queue_remove(ZephNackQueue* queue, uint16_t sequence);
// Queues every number of [first, last) not queued yet. Stops adding once the
// queue holds max_queue entries: the caller then starts the window over.
int32_t zeph_nack_queue_add_range(ZephNackQueue* queue, uint16_t first, uint16_t last, int64_t now);
bool zeph_nack_queue_full(const ZephNackQueue* queue);

// max(rtt / 3, min interval) from 50 ms of round-trip time up, else
// max(rtt, min interval).
int64_t zeph_nack_request_interval(const ZephNackQueue* queue);
// A round-trip sample in milliseconds: a larger one is smoothed in, a smaller
// one taken as it is; the result is capped at max_rtt.
void zeph_nack_queue_update_rtt(ZephNackQueue* queue, int64_t rtt_ms);

// One check at `now`, rate-limited to once per check_interval (returns false
// when skipped). Drops entries that are too old or asked for too often —
// *dropped_begin is then one past the last dropped number and *dropped is set —
// and puts every due number into queue->request.nack.
bool zeph_nack_queue_collect(ZephNackQueue* queue, int64_t now, bool* dropped, uint16_t* dropped_begin);
// When a collect first has something to do: the earliest time an entry is due
// for a request or to be dropped, but never before the rate limit allows a
// check. INT64_MAX for an empty queue.
int64_t zeph_nack_queue_next_due(const ZephNackQueue* queue);
