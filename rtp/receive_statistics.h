// ZephRecvStats: what a receiver report says about one source (RFC 3550
// section 6.4.1 and appendix A.3, A.8): packets expected against received,
// the extended highest sequence number and the interarrival jitter.
//
// Sequence numbers follow appendix A.1 without the probation step: our
// sources are named in the answer and matched by SSRC, so the first packet
// already belongs to a valid source. Plain code over numbers: the caller
// passes the arrival time and guards the record (the track lock).
#pragma once

#include <cstdint>

struct ZephRecvStats {
  uint32_t clock_rate = 90000;  // RTP timestamp units per second

  // Appendix A.1.
  bool initialized = false;
  uint16_t max_seq = 0;   // highest sequence number seen
  uint32_t cycles = 0;    // shifted count of wraps (multiples of 65536)
  uint32_t base_seq = 0;  // the first sequence number
  uint32_t bad_seq = 0;   // after a large jump: the number that confirms it
  uint32_t received = 0;  // every packet, duplicates and retransmissions too

  // Appendix A.3: the previous report's figures, for the fraction lost.
  uint32_t expected_prior = 0;
  uint32_t received_prior = 0;

  // Appendix A.8: relative transit time of the previous packet and the
  // jitter estimate scaled by 16.
  bool have_transit = false;
  int32_t transit = 0;
  uint32_t jitter_q4 = 0;
};

// What one report block carries about the source.
struct ZephRecvReport {
  uint8_t fraction_lost = 0;     // since the previous report, in 1/256
  int32_t cumulative_lost = 0;   // clamped to 24 bits, signed
  uint32_t extended_highest = 0;
  uint32_t jitter = 0;           // timestamp units
};

void zeph_recv_stats_init(ZephRecvStats* stats, uint32_t clock_rate);
// One received packet. `timing` is false for a packet that filled a NACK hole:
// it counts as received, yet its late arrival says nothing about jitter.
void zeph_recv_stats_on_packet(ZephRecvStats* stats, uint16_t sequence, uint32_t rtp_timestamp, int64_t arrival_us,
                               bool timing);
// The figures of a report block; starts a new interval for the fraction lost.
// False while nothing was received.
bool zeph_recv_stats_report(ZephRecvStats* stats, ZephRecvReport* out);
