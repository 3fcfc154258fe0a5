// A transport-wide feedback reader written from the draft's text, independent
// of the writer: the tests and the fuzz target read back what the receiver
// writes and compare it with the arrivals they recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace twcc_test {

struct Status {
  uint16_t sequence;
  bool received;
  int64_t arrival_us;  // reference time + deltas; meaningful when received
};

struct Feedback {
  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
  uint16_t base = 0;
  uint16_t status_count = 0;
  int32_t reference = 0;  // signed, 64 ms
  uint8_t feedback_count = 0;
  std::vector<Status> statuses;
};

// False when the bytes are not one well-formed feedback packet.
inline bool read_feedback(const uint8_t* p, size_t n, Feedback* out) {
  auto u16 = [&](size_t at) { return static_cast<uint16_t>((p[at] << 8) | p[at + 1]); };
  auto u32 = [&](size_t at) { return (static_cast<uint32_t>(u16(at)) << 16) | u16(at + 2); };
  if (n < 20 || (p[0] & 0xC0) != 0x80 || (p[0] & 0x1F) != 15 || p[1] != 205) return false;
  size_t length = (static_cast<size_t>(u16(2)) + 1) * 4;
  if (length != n) return false;
  size_t end = n;
  if (p[0] & 0x20) {
    if (p[n - 1] == 0 || p[n - 1] > n - 20) return false;
    end -= p[n - 1];
  }
  *out = Feedback();
  out->sender_ssrc = u32(4);
  out->media_ssrc = u32(8);
  out->base = u16(12);
  out->status_count = u16(14);
  uint32_t ref = (static_cast<uint32_t>(p[16]) << 16) | (p[17] << 8) | p[18];
  out->reference = static_cast<int32_t>(ref << 8) >> 8;
  out->feedback_count = p[19];
  std::vector<uint8_t> symbols;
  size_t at = 20;
  while (symbols.size() < out->status_count) {
    if (at + 2 > end) return false;
    uint16_t chunk = u16(at);
    at += 2;
    if (!(chunk & 0x8000)) {
      uint8_t symbol = (chunk >> 13) & 3;
      for (int k = 0; k < (chunk & 0x1FFF); ++k) symbols.push_back(symbol);
    } else if (!(chunk & 0x4000)) {
      for (int k = 0; k < 14; ++k) symbols.push_back((chunk >> (13 - k)) & 1);
    } else {
      for (int k = 0; k < 7; ++k) symbols.push_back((chunk >> (12 - 2 * k)) & 3);
    }
  }
  symbols.resize(out->status_count);
  int64_t t = static_cast<int64_t>(out->reference) * 64000;
  for (size_t i = 0; i < symbols.size(); ++i) {
    Status s{static_cast<uint16_t>(out->base + i), symbols[i] != 0, 0};
    if (symbols[i] == 1) {
      if (at + 1 > end) return false;
      t += p[at] * 250;
      at += 1;
    } else if (symbols[i] == 2) {
      if (at + 2 > end) return false;
      t += static_cast<int16_t>(u16(at)) * 250;
      at += 2;
    } else if (symbols[i] == 3) {
      return false;
    }
    s.arrival_us = t;
    out->statuses.push_back(s);
  }
  // Only zero padding may follow the deltas.
  for (; at < end; ++at) {
    if (p[at] != 0) return false;
  }
  return true;
}

}  // namespace twcc_test
