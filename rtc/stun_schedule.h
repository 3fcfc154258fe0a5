// When the controlling side sends its Binding request: the first as soon as
// the peer is known, again on a doubling retransmission timeout until a
// success response arrives, then as a keepalive. Plain code over `now`
// (microseconds of the session clock): the driver asks what is due and when
// to wake next; the stored request bytes go out unchanged every time.
//
// Initial RTO: 100 ms rather than RFC 8489's default 500 ms. That default is
// meant for paths of unknown capacity; the RFC allows less where the network
// is known, and a cast is always within one LAN (the phone finds the receiver
// by SSDP), where round trips are a few milliseconds and rarely above 50 ms
// even over Wi-Fi. 100 ms keeps a lost first request from costing half a
// second of start-up, while still leaving two round trips of room. Seven
// sends (Rc) reach a 1.6 s timeout; a peer that has still not answered is
// then asked once per keepalive period, so that one that comes up late is
// found without a new session.
#pragma once

#include <cstdint>

constexpr int64_t kZephStunInitialRtoUs = 100000;
constexpr int64_t kZephStunMaxRtoUs = 1600000;
constexpr int32_t kZephStunMaxTransmissions = 7;    // Rc
constexpr int64_t kZephStunKeepaliveUs = 1000000;   // after the first success
constexpr int64_t kZephStunNoDeadline = INT64_MAX;

enum ZephStunPhase : int32_t {
  kZephStunIdle = 0,      // the peer is not known yet
  kZephStunChecking = 1,  // retransmitting until a success response
  kZephStunAnswered = 2,  // keepalives
};

struct ZephStunSchedule {
  int32_t phase = kZephStunIdle;
  int32_t sent = 0;          // requests sent in this phase
  int64_t rto = kZephStunInitialRtoUs;
  int64_t next_at = kZephStunNoDeadline;
};

// The peer is known: the first request is due at `now`.
void zeph_stun_schedule_start(ZephStunSchedule* schedule, int64_t now);
// True when a request is due at `now`; it is then counted as sent and the
// next one booked. *next receives the next deadline (kZephStunNoDeadline
// while idle).
bool zeph_stun_schedule_poll(ZephStunSchedule* schedule, int64_t now, int64_t* next);
// A success response arrived: keepalives from now on, the next one period
// after `now`. True the first time (the connectivity check has passed).
bool zeph_stun_schedule_on_success(ZephStunSchedule* schedule, int64_t now);
