// Transport-wide feedback: the arrival record and the feedback writer.
//
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |V=2|P|  FMT=15 |    PT=205     |           length              |
//   |                     SSRC of packet sender                     |
//   |                      SSRC of media source                     |
//   |      base sequence number     |      packet status count      |
//   |                 reference time                | fb pkt. count |
//   |          packet chunk         |         packet chunk          |
//   .                                                               .
//   |         recv delta            |  recv delta   | zero padding  |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//
// Packet status symbols: 0 not received, 1 received with a small delta (one
// unsigned byte of 250 µs), 2 received with a large or negative delta (two
// signed bytes). Chunks (16 bits):
//   run length     0 | symbol (2) | run length (13)
//   status vector  1 | 0 | fourteen 1-bit symbols
//                  1 | 1 | seven 2-bit symbols
// The reference time is a signed 24-bit count of 64 ms; the first delta is
// taken from it, every other one from the previous received packet.
#include "rtp/twcc_feedback.h"

#include <cstdlib>

#include "base/log.h"
#include "rtp/errors.h"
#include "rtp/rtcp_codec.h"
#include "rtp/rtp_codec.h"

namespace {

constexpr int32_t kHeaderSize = 20;
constexpr int32_t kMaxRun = 8191;
constexpr uint8_t kNotReceived = 0;
constexpr uint8_t kSmallDelta = 1;
constexpr uint8_t kLargeDelta = 2;

inline int32_t slot_of(int64_t ext) {
  int64_t m = ext % ZEPH_TWCC_WINDOW;
  return static_cast<int32_t>(m < 0 ? m + ZEPH_TWCC_WINDOW : m);
}

// Nearest multiple of 250 µs, rounding halves away from zero.
inline int64_t delta_ticks(int64_t delta_us) {
  return delta_us >= 0 ? (delta_us + ZEPH_TWCC_DELTA_TICK_US / 2) / ZEPH_TWCC_DELTA_TICK_US
                       : -((-delta_us + ZEPH_TWCC_DELTA_TICK_US / 2) / ZEPH_TWCC_DELTA_TICK_US);
}

// Forgets the numbers [from, to) of the window.
void forget(ZephTwccRecorder* r, int64_t from, int64_t to) {
  if (to - from >= ZEPH_TWCC_WINDOW) {
    for (int32_t i = 0; i < ZEPH_TWCC_WINDOW; ++i) r->arrivals[i] = -1;
    r->pending = 0;
    return;
  }
  for (int64_t s = from; s < to; ++s) {
    int64_t& a = r->arrivals[slot_of(s)];
    if (a >= 0) --r->pending;
    a = -1;
  }
}

// Greedy chunking: a run of at least seven equal symbols (or the rest) as a
// run-length chunk, otherwise fourteen 1-bit symbols when no large delta is
// among them, else seven 2-bit symbols. Symbols past the status count inside
// a last vector chunk read as "not received" and are ignored by the sender.
int32_t write_chunks(const uint8_t* symbols, int32_t n, ZephBuffer* b) {
  int32_t i = 0;
  while (i < n) {
    int32_t run = 1;
    while (i + run < n && run < kMaxRun && symbols[i + run] == symbols[i]) ++run;
    uint16_t chunk;
    if (run >= 7 || i + run == n) {
      chunk = static_cast<uint16_t>((symbols[i] << 13) | run);
      i += run;
    } else {
      int32_t take = n - i < 14 ? n - i : 14;
      bool one_bit = true;
      for (int32_t k = 0; k < take; ++k) one_bit = one_bit && symbols[i + k] <= kSmallDelta;
      if (one_bit) {
        chunk = 0x8000;
        for (int32_t k = 0; k < take; ++k) chunk = static_cast<uint16_t>(chunk | (symbols[i + k] << (13 - k)));
      } else {
        take = n - i < 7 ? n - i : 7;
        chunk = 0xC000;
        for (int32_t k = 0; k < take; ++k) chunk = static_cast<uint16_t>(chunk | (symbols[i + k] << (12 - 2 * k)));
      }
      i += take;
    }
    if (!zeph_buffer_require(b, 2)) return zeph_error(kZephErrorBuffer, "requires %d bytes", 2);
    zeph_buffer_write_u16(b, chunk);
  }
  return 0;
}

}  // namespace

int32_t zeph_twcc_recorder_init(ZephTwccRecorder* r, uint32_t sender_ssrc, uint32_t media_ssrc) {
  *r = ZephTwccRecorder();
  r->sender_ssrc = sender_ssrc;
  r->media_ssrc = media_ssrc;
  r->arrivals = static_cast<int64_t*>(malloc(sizeof(int64_t) * ZEPH_TWCC_WINDOW));
  if (!r->arrivals) return zeph_error(kZephErrorBuffer, "twcc recorder out of memory");
  for (int32_t i = 0; i < ZEPH_TWCC_WINDOW; ++i) r->arrivals[i] = -1;
  return 0;
}

void zeph_twcc_recorder_destroy(ZephTwccRecorder* r) {
  free(r->arrivals);
  r->arrivals = nullptr;
}

bool zeph_twcc_record(ZephTwccRecorder* r, uint16_t sequence, int64_t arrival_us) {
  if (!r->arrivals) return false;
  if (arrival_us < 0) arrival_us = 0;
  if (!r->started) {
    r->started = true;
    r->base = sequence;
    r->highest = sequence;
  }
  // Unwrapped against the highest number so far (serial arithmetic).
  int64_t ext = r->highest + static_cast<int16_t>(static_cast<uint16_t>(sequence - static_cast<uint16_t>(r->highest)));
  if (ext < r->base) return false;  // reported already, or given up
  if (ext >= r->base + ZEPH_TWCC_WINDOW) {
    // A jump beyond the window: the oldest unreported numbers are given up.
    int64_t new_base = ext - ZEPH_TWCC_WINDOW + 1;
    forget(r, r->base, new_base);
    r->base = new_base;
  }
  int64_t& a = r->arrivals[slot_of(ext)];
  if (a < 0) {
    a = arrival_us;
    ++r->pending;
  }
  if (ext > r->highest) r->highest = ext;
  return r->pending >= ZEPH_TWCC_PACKETS_AT_ONCE;
}

bool zeph_twcc_due(const ZephTwccRecorder* r, int64_t now, int64_t* next) {
  *next = INT64_MAX;
  if (r->pending <= 0) return false;
  if (r->pending >= ZEPH_TWCC_PACKETS_AT_ONCE) return true;
  int64_t deadline = r->last_feedback_at + ZEPH_TWCC_INTERVAL_US;
  if (now >= deadline) return true;
  *next = deadline;
  return false;
}

int32_t zeph_twcc_write_feedback(ZephTwccRecorder* r, int64_t now, ZephBuffer* buffer, bool* more) {
  *more = false;
  if (!r->arrivals || r->pending <= 0) return 0;
  // Leading numbers that never arrived are reported from the base on; the
  // reference time is that of the first packet that did arrive.
  int64_t first = r->base;
  while (first <= r->highest && r->arrivals[slot_of(first)] < 0) ++first;
  if (first > r->highest) return 0;
  const int64_t reference = r->arrivals[slot_of(first)] / ZEPH_TWCC_REFERENCE_TICK_US;
  int64_t previous = reference * ZEPH_TWCC_REFERENCE_TICK_US;

  static thread_local uint8_t symbols[ZEPH_TWCC_WINDOW];
  static thread_local int16_t deltas[ZEPH_TWCC_WINDOW];
  int32_t n = 0;
  int32_t received = 0;
  int32_t delta_bytes = 0;
  for (int64_t s = r->base; s <= r->highest && n < ZEPH_TWCC_WINDOW; ++s) {
    int64_t arrival = r->arrivals[slot_of(s)];
    if (arrival < 0) {
      symbols[n++] = kNotReceived;
      continue;
    }
    int64_t ticks = delta_ticks(arrival - previous);
    uint8_t symbol = ticks >= 0 && ticks <= 255 ? kSmallDelta : kLargeDelta;
    // A gap beyond what two bytes hold, or a full packet, ends this feedback:
    // the rest goes into the next one with its own reference time.
    if (ticks < INT16_MIN || ticks > INT16_MAX) break;
    int32_t size = kHeaderSize + ((n + 1 + 6) / 7) * 2 + delta_bytes + symbol;
    if (received > 0 && size + 3 > ZEPH_TWCC_MAX_PACKET) break;
    symbols[n++] = symbol;
    deltas[received++] = static_cast<int16_t>(ticks);
    delta_bytes += symbol;
    previous += ticks * ZEPH_TWCC_DELTA_TICK_US;
  }
  // The status list ends at the last packet that arrived.
  while (n > 0 && symbols[n - 1] == kNotReceived) --n;

  uint8_t* start = buffer->position;
  if (!zeph_buffer_require(buffer, kHeaderSize)) return zeph_error(kZephErrorBuffer, "requires %d bytes", kHeaderSize);
  zeph_buffer_skip(buffer, 4);  // common header, written last
  zeph_buffer_write_u32(buffer, r->sender_ssrc);
  zeph_buffer_write_u32(buffer, r->media_ssrc);
  zeph_buffer_write_u16(buffer, static_cast<uint16_t>(r->base));
  zeph_buffer_write_u16(buffer, static_cast<uint16_t>(n));
  zeph_buffer_write_u24(buffer, static_cast<uint32_t>(reference) & 0xFFFFFFu);
  zeph_buffer_write_u8(buffer, r->feedback_count);
  int32_t err = write_chunks(symbols, n, buffer);
  if (err != 0) return zeph_error(err, "twcc chunks");
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (symbols[i] == kNotReceived) continue;
    if (!zeph_buffer_require(buffer, symbols[i])) return zeph_error(kZephErrorBuffer, "requires %d bytes", 2);
    if (symbols[i] == kSmallDelta) {
      zeph_buffer_write_u8(buffer, static_cast<uint8_t>(deltas[k++]));
    } else {
      zeph_buffer_write_u16(buffer, static_cast<uint16_t>(deltas[k++]));
    }
  }
  // RFC 3550 padding to a 32-bit boundary: zero bytes, the last one holding
  // the count, and the P bit set.
  int32_t body = static_cast<int32_t>(buffer->position - start);
  int32_t padding = (4 - body % 4) % 4;
  if (!zeph_buffer_require(buffer, padding)) return zeph_error(kZephErrorBuffer, "requires %d bytes", padding);
  for (int32_t i = 0; i < padding; ++i) zeph_buffer_write_u8(buffer, i == padding - 1 ? static_cast<uint8_t>(padding) : 0);
  int32_t total = body + padding;
  start[0] = static_cast<uint8_t>(0x80 | (padding ? 0x20 : 0) | ZEPH_RTPFB_TWCC);
  start[1] = ZEPH_RTCP_RTPFB;
  start[2] = static_cast<uint8_t>((total / 4 - 1) >> 8);
  start[3] = static_cast<uint8_t>(total / 4 - 1);

  forget(r, r->base, r->base + n);
  r->base += n;
  ++r->feedback_count;
  ++r->packets_sent;
  r->last_feedback_at = now;
  *more = r->pending > 0;
  return 0;
}

bool zeph_twcc_sequence_of(const uint8_t* datagram, int32_t length, uint8_t id, uint16_t* sequence) {
  if (id < 1 || id > 14 || length < 12 || !(datagram[0] & 0x10)) return false;
  int32_t at = 12 + 4 * (datagram[0] & 0x0F);
  if (at > length) return false;
  const uint8_t map[3] = {0, id, 0};
  ZephRtpExtensions ext;
  ext.id_map = map;
  ext.decode_twcc = true;
  ZephBuffer b;
  zeph_buffer_init(&b, const_cast<uint8_t*>(datagram) + at, length - at);
  if (zeph_rtp_decode_extensions(&ext, &b) != 0 || !ext.twcc.present) return false;
  *sequence = ext.twcc.sequence;
  return true;
}
