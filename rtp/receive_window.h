// ZephRecvWindow: the span of sequence numbers a track has seen, from which
// lost numbers are found and the receiver report's extended highest sequence
// is taken. All comparisons are 16-bit serial-number arithmetic.
// Not thread-safe by itself: the track's lock guards it (see play_stream.h).
#pragma once

#include <cstdint>

struct ZephRecvWindow {
  bool initialized = false;
  uint16_t begin = 0;   // lowest sequence number still of interest
  uint16_t end = 0;     // one past the highest sequence number received
  uint64_t cycles = 0;  // times `end` wrapped past 65535
};

// Moves the window for sequence `s` and gives the range [*first, *last) of
// numbers that became missing (empty when *first == *last).
void zeph_recv_window_update(ZephRecvWindow* window, uint16_t s, uint16_t* first, uint16_t* last);
// Uninitialized, begin = end = 0; the wrap count is kept.
void zeph_recv_window_reset(ZephRecvWindow* window);
// cycles x 65536 + end - 1, as the report block carries it.
uint32_t zeph_recv_window_extended_highest(const ZephRecvWindow* window);

// Signed 16-bit distance a - b.
inline int32_t zeph_seq_diff(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)); }
