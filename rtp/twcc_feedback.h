// Transport-wide congestion control feedback (RTPFB FMT 15,
// draft-holmer-rmcat-transport-wide-cc-extensions-01 section 3.1): the
// receiver records the transport-wide sequence number and arrival time of
// every RTP packet, audio and video alike, and tells the sender which packets
// arrived when, so that its bandwidth estimator sees the path.
//
// Plain code over numbers and `now`; the play stream serialises access (the
// receive path records, the periodic poll and the 100-packet rule write).
// Memory is fixed at creation: a window of ZEPH_TWCC_WINDOW sequence numbers
// beyond the last reported one; anything older is ignored and a jump beyond it
// gives up the oldest unreported numbers.
#pragma once

#include <cstdint>

#include "base/buffer.h"

// Tunables.
constexpr int32_t ZEPH_TWCC_WINDOW = 4096;              // sequence numbers kept unreported
constexpr int32_t ZEPH_TWCC_PACKETS_AT_ONCE = 100;      // feedback at once after this many packets
constexpr int64_t ZEPH_TWCC_INTERVAL_US = 75000;        // feedback this often while packets arrive
constexpr int32_t ZEPH_TWCC_MAX_PACKET = 1200;          // bytes of one feedback packet
constexpr int64_t ZEPH_TWCC_DELTA_TICK_US = 250;        // receive delta unit
constexpr int64_t ZEPH_TWCC_REFERENCE_TICK_US = 64000;  // reference time unit

constexpr uint8_t ZEPH_RTPFB_TWCC = 15;

struct ZephTwccRecorder {
  uint32_t sender_ssrc = 0;  // ours
  uint32_t media_ssrc = 0;   // the remote source the feedback is addressed to
  bool started = false;
  int64_t base = 0;          // first unreported sequence number, unwrapped
  int64_t highest = -1;      // highest sequence number recorded, unwrapped
  int32_t pending = 0;       // packets recorded since the last feedback
  int64_t* arrivals = nullptr;  // ZEPH_TWCC_WINDOW slots, µs, -1 = not received
  uint8_t feedback_count = 0;   // the fb pkt. count of the next packet
  int64_t last_feedback_at = 0;
  int64_t packets_sent = 0;     // feedback packets written
};

// 0, or 5011 when memory is short.
int32_t zeph_twcc_recorder_init(ZephTwccRecorder* recorder, uint32_t sender_ssrc, uint32_t media_ssrc);
void zeph_twcc_recorder_destroy(ZephTwccRecorder* recorder);

// One packet's transport-wide sequence number and arrival time. True when
// feedback is due at once (ZEPH_TWCC_PACKETS_AT_ONCE packets are waiting).
bool zeph_twcc_record(ZephTwccRecorder* recorder, uint16_t sequence, int64_t arrival_us);

// Whether feedback is due at `now`, and the next time to look again (an
// absolute time; INT64_MAX while nothing waits).
bool zeph_twcc_due(const ZephTwccRecorder* recorder, int64_t now, int64_t* next);

// Writes one feedback packet with what waits, oldest first, into the buffer
// (ZEPH_TWCC_MAX_PACKET of room is enough); *more is set when numbers are
// left for another packet. Writes nothing (*written 0) when nothing waits.
int32_t zeph_twcc_write_feedback(ZephTwccRecorder* recorder, int64_t now, ZephBuffer* buffer, bool* more);

// The transport-wide sequence number of an RTP datagram whose one-byte header
// extension element `id` carries it. False when it has none.
bool zeph_twcc_sequence_of(const uint8_t* datagram, int32_t length, uint8_t id, uint16_t* sequence);
