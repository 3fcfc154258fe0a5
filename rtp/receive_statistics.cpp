#include "rtp/receive_statistics.h"

namespace {

constexpr uint32_t kSeqMod = 1u << 16;
// RFC 3550 A.1: larger forward jumps need a second packet to be believed;
// packets this far behind are late or duplicates.
constexpr uint16_t kMaxDropout = 3000;
constexpr uint16_t kMaxMisorder = 100;
constexpr int32_t kLostMax = 0x7FFFFF;
constexpr int32_t kLostMin = -0x800000;

void init_seq(ZephRecvStats* s, uint16_t seq) {
  s->base_seq = seq;
  s->max_seq = seq;
  s->bad_seq = kSeqMod + 1;  // no sequence number can equal it
  s->cycles = 0;
  s->received = 0;
  s->received_prior = 0;
  s->expected_prior = 0;
}

// RFC 3550 A.1 update_seq; false when the packet is not counted (the first
// packet after a large jump).
bool update_seq(ZephRecvStats* s, uint16_t seq) {
  uint16_t udelta = static_cast<uint16_t>(seq - s->max_seq);
  if (udelta < kMaxDropout) {
    if (seq < s->max_seq) s->cycles += kSeqMod;  // wrapped
    s->max_seq = seq;
  } else if (udelta <= kSeqMod - kMaxMisorder) {
    if (seq == s->bad_seq) {
      // Two sequential packets after the jump: the sender restarted its
      // numbering, so the counts start over.
      init_seq(s, seq);
    } else {
      s->bad_seq = (static_cast<uint32_t>(seq) + 1) & (kSeqMod - 1);
      return false;
    }
  }
  // Otherwise a duplicate or a reordered packet: counted, max unchanged.
  ++s->received;
  return true;
}

uint32_t extended_max(const ZephRecvStats* s) { return s->cycles + s->max_seq; }

}  // namespace

void zeph_recv_stats_init(ZephRecvStats* stats, uint32_t clock_rate) {
  *stats = ZephRecvStats();
  stats->clock_rate = clock_rate;
}

void zeph_recv_stats_on_packet(ZephRecvStats* s, uint16_t seq, uint32_t rtp_timestamp, int64_t arrival_us,
                               bool timing) {
  if (!s->initialized) {
    init_seq(s, seq);
    s->initialized = true;
    ++s->received;
  } else if (!update_seq(s, seq)) {
    return;
  }
  if (!timing) return;
  // RFC 3550 A.8: transit = arrival - timestamp, both in timestamp units;
  // only differences matter, so 32-bit wrap-around arithmetic is enough.
  uint32_t arrival = static_cast<uint32_t>(static_cast<uint64_t>(arrival_us) * s->clock_rate / 1000000u);
  int32_t transit = static_cast<int32_t>(arrival - rtp_timestamp);
  if (s->have_transit) {
    int64_t d = static_cast<int64_t>(transit) - s->transit;
    if (d < 0) d = -d;
    if (d > INT32_MAX) d = INT32_MAX;
    // J += (|D| - J) / 16, in the integer form of A.8 (J scaled by 16).
    int64_t j = static_cast<int64_t>(s->jitter_q4) + d - ((static_cast<int64_t>(s->jitter_q4) + 8) >> 4);
    s->jitter_q4 = j < 0 ? 0 : (j > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(j));
  }
  s->transit = transit;
  s->have_transit = true;
}

bool zeph_recv_stats_report(ZephRecvStats* s, ZephRecvReport* out) {
  *out = ZephRecvReport();
  if (!s->initialized) return false;
  // RFC 3550 A.3.
  uint32_t extended = extended_max(s);
  int64_t expected = static_cast<int64_t>(extended) - s->base_seq + 1;
  int64_t lost = expected - s->received;
  out->cumulative_lost = static_cast<int32_t>(lost > kLostMax ? kLostMax : (lost < kLostMin ? kLostMin : lost));
  int64_t expected_interval = expected - s->expected_prior;
  int64_t received_interval = static_cast<int64_t>(s->received) - s->received_prior;
  int64_t lost_interval = expected_interval - received_interval;
  s->expected_prior = static_cast<uint32_t>(expected);
  s->received_prior = s->received;
  if (expected_interval > 0 && lost_interval > 0) {
    int64_t fraction = (lost_interval << 8) / expected_interval;
    out->fraction_lost = static_cast<uint8_t>(fraction > 255 ? 255 : fraction);  // all lost reads 255/256
  }
  out->extended_highest = extended;
  out->jitter = s->jitter_q4 >> 4;
  return true;
}
