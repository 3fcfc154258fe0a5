// Clocks and NTP conversions. Every time the kit reads goes through here, so
// tests can steer the clock (zeph_clock_fake_*) and run protocol machines
// faster than real time.
#pragma once

#include <cstdint>

// Monotonic microseconds; only differences are meaningful.
int64_t zeph_now_us();
// Wall-clock microseconds / milliseconds since 1970-01-01 00:00 UTC.
int64_t zeph_time_us();
int64_t zeph_time_ms();

struct ZephTimeOfDay {
  int64_t tv_sec;
  int64_t tv_usec;
};
void zeph_time_of_day(ZephTimeOfDay* out);

struct ZephNtp {
  uint64_t ms;
  uint64_t ntp;
  uint32_t seconds;
  uint32_t fraction;
};
ZephNtp zeph_ms_to_ntp(uint64_t ms);
ZephNtp zeph_ntp_to_ms(uint64_t ntp);

// Steered clock for tests: while on, zeph_now_us and the wall clock readings
// come from the fake values, which move only when the test moves them.
void zeph_clock_fake_enable(bool on);
void zeph_clock_fake_set(int64_t monotonic_us, int64_t wall_us);
void zeph_clock_fake_advance_us(int64_t delta_us);
