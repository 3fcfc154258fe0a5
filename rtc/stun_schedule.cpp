/*
 * Steps the controlling side's request schedule. start moves an idle schedule to checking with the
 * first send due at once, poll counts each due send and books the next, and on_success switches to
 * keepalives.
 */
#include "rtc/stun_schedule.h"

void zeph_stun_schedule_start(ZephStunSchedule* schedule, int64_t now) {
  if (schedule->phase != kZephStunIdle) return;
  schedule->phase = kZephStunChecking;
  schedule->sent = 0;
  schedule->rto = kZephStunInitialRtoUs;
  schedule->next_at = now;
}

bool zeph_stun_schedule_poll(ZephStunSchedule* schedule, int64_t now, int64_t* next) {
  bool due = schedule->phase != kZephStunIdle && now >= schedule->next_at;
  if (due) {
    ++schedule->sent;
    // From a start at 0, sends go out at 0, 0.1, 0.3, 0.7, 1.5, 3.1 and 4.7 s, and the seventh
    // books keepalives from then on.
    if (schedule->phase == kZephStunAnswered || schedule->sent >= kZephStunMaxTransmissions) {
      schedule->next_at = now + kZephStunKeepaliveUs;
    } else {
      // RFC 8489: each retransmission waits twice as long as the one before.
      schedule->next_at = now + schedule->rto;
      schedule->rto = schedule->rto * 2 > kZephStunMaxRtoUs ? kZephStunMaxRtoUs : schedule->rto * 2;
    }
  }
  *next = schedule->next_at;
  return due;
}

bool zeph_stun_schedule_on_success(ZephStunSchedule* schedule, int64_t now) {
  if (schedule->phase == kZephStunAnswered) return false;
  schedule->phase = kZephStunAnswered;
  schedule->sent = 0;
  schedule->next_at = now + kZephStunKeepaliveUs;
  return true;
}
