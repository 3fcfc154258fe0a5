/*
 * Keeps one track's lost sequence numbers in a sorted, duplicate-free array: lower_bound's binary
 * search serves contains, remove and add_range, which shift entries with memmove. collect, run at
 * each check, drops stale entries, lists due ones in the reused request packet and compacts the
 * rest; next_due tells the caller when collect next has work.
 */
#include "rtp/nack_queue.h"

#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "rtp/receive_window.h"

namespace {

// Growth goes up in steps of 50 from 100: asking for 151 entries gives 200.
constexpr int32_t kInitialCapacity = 100;
constexpr int32_t kGrowth = 50;

// First index whose sequence is not before `sequence` (serial order).
int32_t lower_bound(const ZephNackQueue* q, uint16_t sequence) {
  int32_t lo = 0;
  int32_t hi = q->count;
  while (lo < hi) {
    int32_t mid = (lo + hi) / 2;
    // Compares with zeph_seq_diff, the serial order the array is sorted by; returns count when
    // every entry comes before sequence.
    if (zeph_seq_diff(q->entries[mid].sequence, sequence) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

int32_t reserve(ZephNackQueue* q, int32_t wanted) {
  if (wanted <= q->capacity) return 0;
  int32_t capacity = q->capacity ? q->capacity : kInitialCapacity;
  while (capacity < wanted) capacity += kGrowth;
  void* grown = realloc(q->entries, static_cast<size_t>(capacity) * sizeof(ZephNackEntry));
  // realloc leaves the old block in place when it fails, so entries and capacity stay as they
  // were.
  if (!grown) return zeph_error(kZephErrorBuffer, "nack queue out of memory");
  q->entries = static_cast<ZephNackEntry*>(grown);
  q->capacity = capacity;
  return 0;
}

}  // namespace

int32_t zeph_nack_queue_init(ZephNackQueue* queue, int32_t max_queue) {
  queue->max_queue = max_queue;
  int32_t err = reserve(queue, kInitialCapacity);
  if (err != 0) return err;
  // The request list never needs more than the queue holds.
  for (int32_t i = 0; i < kInitialCapacity && err == 0; ++i) err = zeph_rtcp_nack_add(&queue->request.nack, static_cast<uint16_t>(i));
  queue->request.nack.count = 0;
  return err;
}

void zeph_nack_queue_destroy(ZephNackQueue* queue) {
  free(queue->entries);
  queue->entries = nullptr;
  // Capacity back to 0 makes a later reserve start again from 100.
  queue->count = queue->capacity = 0;
  zeph_rtcp_packet_destroy(&queue->request);
}

void zeph_nack_queue_clear(ZephNackQueue* queue) { queue->count = 0; }

bool zeph_nack_queue_contains(const ZephNackQueue* queue, uint16_t sequence) {
  int32_t i = lower_bound(queue, sequence);
  return i < queue->count && queue->entries[i].sequence == sequence;
}

bool zeph_nack_queue_remove(ZephNackQueue* queue, uint16_t sequence) {
  int32_t i = lower_bound(queue, sequence);
  if (i >= queue->count || queue->entries[i].sequence != sequence) return false;
  memmove(queue->entries + i, queue->entries + i + 1, static_cast<size_t>(queue->count - i - 1) * sizeof(ZephNackEntry));
  --queue->count;
  return true;
}

bool zeph_nack_queue_full(const ZephNackQueue* queue) { return queue->count >= queue->max_queue; }

int32_t zeph_nack_queue_add_range(ZephNackQueue* queue, uint16_t first, uint16_t last, int64_t now) {
  // Half-open and uint16_t, so it wraps: first 65534, last 2 queues 65534, 65535, 0 and 1; first
  // == last queues nothing.
  for (uint16_t s = first; s != last && !zeph_nack_queue_full(queue); ++s) {
    int32_t i = lower_bound(queue, s);
    if (i < queue->count && queue->entries[i].sequence == s) continue;
    int32_t err = reserve(queue, queue->count + 1);
    if (err != 0) return err;
    memmove(queue->entries + i + 1, queue->entries + i, static_cast<size_t>(queue->count - i) * sizeof(ZephNackEntry));
    ZephNackEntry& e = queue->entries[i];
    e.sequence = s;
    e.generated_at = now;
    e.last_request_at = 0;
    e.request_count = 0;
    ++queue->count;
  }
  return 0;
}

int64_t zeph_nack_request_interval(const ZephNackQueue* queue) {
  // E.g. rtt 60 ms gives 20 ms, rtt 30 ms (under 50) stays 30 ms, and rtt 12 ms is raised to the
  // 15 ms minimum.
  int64_t base = queue->rtt >= ZEPH_NACK_INITIAL_RTT_US ? queue->rtt / 3 : queue->rtt;
  return base > queue->min_nack_interval ? base : queue->min_nack_interval;
}

void zeph_nack_queue_update_rtt(ZephNackQueue* queue, int64_t rtt_ms) {
  int64_t sample = rtt_ms * 1000;
  queue->last_rtt_sample = sample;
  // E.g. rtt 50 ms and a 100 ms sample give 0.8*50 + 0.2*100 = 60 ms; a 20 ms sample sets rtt to
  // 20 ms at once.
  if (sample > queue->rtt) {
    queue->rtt = static_cast<int64_t>(0.8 * static_cast<double>(queue->rtt) + 0.2 * static_cast<double>(sample));
  } else {
    queue->rtt = sample;
  }
  if (queue->rtt > queue->max_rtt) queue->rtt = queue->max_rtt;
}

bool zeph_nack_queue_collect(ZephNackQueue* queue, int64_t now, bool* dropped, uint16_t* dropped_begin) {
  *dropped = false;
  // Emptied before the rate-limit test, so a skipped check leaves an empty request.
  queue->request.nack.count = 0;
  if (now - queue->last_check < queue->check_interval) return false;
  queue->last_check = now;

  int64_t interval = zeph_nack_request_interval(queue);
  int32_t kept = 0;
  int32_t i = 0;
  for (; i < queue->count; ++i) {
    ZephNackEntry& e = queue->entries[i];
    // An entry goes after max_alive_time or once requested more than max_count times; since
    // entries are visited in order, *dropped_begin ends one past the highest dropped number.
    if (now - e.generated_at > queue->max_alive_time || e.request_count > queue->max_count) {
      *dropped = true;
      *dropped_begin = static_cast<uint16_t>(e.sequence + 1);
      continue;
    }
    if (now - e.generated_at < queue->first_nack_interval) break;  // the rest are younger
    if (now - e.last_request_at >= interval) {
      e.last_request_at = now;
      ++e.request_count;
      // Entries are visited in serial order, so the list stays sorted.
      ZephRtcpNack& lost = queue->request.nack;
      if (lost.count < lost.capacity) {
        lost.lost[lost.count++] = e.sequence;
      } else if (zeph_rtcp_nack_add(&lost, e.sequence) != 0) {
        // Out of memory: this one waits for the next round.
        --e.request_count;
      }
    }
    if (kept != i) queue->entries[kept] = e;
    ++kept;
  }
  if (kept != i) {
    memmove(queue->entries + kept, queue->entries + i, static_cast<size_t>(queue->count - i) * sizeof(ZephNackEntry));
  }
  // E.g. count 10, three dropped, break at i = 6: kept is 3 and count becomes 3 + 4 = 7.
  queue->count = kept + (queue->count - i);
  return true;
}

int64_t zeph_nack_queue_next_due(const ZephNackQueue* queue) {
  if (queue->count == 0) return INT64_MAX;
  const int64_t interval = zeph_nack_request_interval(queue);
  int64_t due = INT64_MAX;
  for (int32_t i = 0; i < queue->count; ++i) {
    const ZephNackEntry& e = queue->entries[i];
    // An entry past max_count is due at once to be dropped; otherwise the first request waits
    // first_nack_interval, a repeat waits the interval after the last one, and expiry can come
    // sooner.
    int64_t at = e.request_count > queue->max_count ? e.generated_at  // dropped at the next check
                                                    : e.generated_at + queue->first_nack_interval;
    if (e.last_request_at != 0 && e.last_request_at + interval > at) at = e.last_request_at + interval;
    const int64_t expiry = e.generated_at + queue->max_alive_time + 1;
    if (expiry < at) at = expiry;
    if (at < due) due = at;
  }
  const int64_t allowed = queue->last_check + queue->check_interval;
  return due > allowed ? due : allowed;
}
