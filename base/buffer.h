// ZephBuffer: a big-endian cursor over a memory block the caller owns.
// Reads and writes do not check bounds themselves: every codec calls
// zeph_buffer_require() before it touches bytes.
#pragma once

#include <cstdint>
#include <cstring>

// Only position moves; the bytes left are the distance from position to start + size, and the
// bytes used are the distance from start to position.
struct ZephBuffer {
  uint8_t* position = nullptr;  // next byte to read or write
  uint8_t* start = nullptr;     // first byte of the block
  int32_t size = 0;             // block length in bytes
};

// A null block gets size 0, so left is 0 and every require with n > 0 fails.
inline void zeph_buffer_init(ZephBuffer* b, void* data, int32_t size) {
  b->start = static_cast<uint8_t*>(data);
  b->position = b->start;
  b->size = data ? size : 0;
}

// Returns 0 for a buffer with no block rather than computing from a null start.
inline int32_t zeph_buffer_left(const ZephBuffer* b) {
  return b->start ? static_cast<int32_t>(b->start + b->size - b->position) : 0;
}
inline int32_t zeph_buffer_used(const ZephBuffer* b) { return static_cast<int32_t>(b->position - b->start); }
inline bool zeph_buffer_empty(const ZephBuffer* b) { return !b->start || b->position >= b->start + b->size; }
// A negative n is refused too, so a length read from the data cannot pass as a step backwards.
inline bool zeph_buffer_require(const ZephBuffer* b, int32_t n) { return n >= 0 && zeph_buffer_left(b) >= n; }
// No check: callers require n bytes first, as they do before every read and write below.
inline void zeph_buffer_skip(ZephBuffer* b, int32_t n) { b->position += n; }

inline uint8_t zeph_buffer_read_u8(ZephBuffer* b) { return *b->position++; }
// Big-endian: bytes 0x12 0x34 give 0x1234.
inline uint16_t zeph_buffer_read_u16(ZephBuffer* b) {
  uint16_t v = static_cast<uint16_t>((b->position[0] << 8) | b->position[1]);
  b->position += 2;
  return v;
}
inline uint32_t zeph_buffer_read_u24(ZephBuffer* b) {
  uint32_t v = (static_cast<uint32_t>(b->position[0]) << 16) | (static_cast<uint32_t>(b->position[1]) << 8) |
               b->position[2];
  b->position += 3;
  return v;
}
inline uint32_t zeph_buffer_read_u32(ZephBuffer* b) {
  uint32_t v = (static_cast<uint32_t>(b->position[0]) << 24) | (static_cast<uint32_t>(b->position[1]) << 16) |
               (static_cast<uint32_t>(b->position[2]) << 8) | b->position[3];
  b->position += 4;
  return v;
}
inline uint64_t zeph_buffer_read_u64(ZephBuffer* b) {
  // The high word is read in its own statement so that it comes first; inside one expression the
  // order of the two reads would be unspecified.
  uint64_t hi = zeph_buffer_read_u32(b);
  return (hi << 32) | zeph_buffer_read_u32(b);
}
inline void zeph_buffer_read_bytes(ZephBuffer* b, void* out, int32_t n) {
  memcpy(out, b->position, static_cast<size_t>(n));
  b->position += n;
}

// Writes need the same prior require() as reads, and move position by the bytes written.
inline void zeph_buffer_write_u8(ZephBuffer* b, uint8_t v) { *b->position++ = v; }
inline void zeph_buffer_write_u16(ZephBuffer* b, uint16_t v) {
  b->position[0] = static_cast<uint8_t>(v >> 8);
  b->position[1] = static_cast<uint8_t>(v);
  b->position += 2;
}
inline void zeph_buffer_write_u24(ZephBuffer* b, uint32_t v) {
  b->position[0] = static_cast<uint8_t>(v >> 16);
  b->position[1] = static_cast<uint8_t>(v >> 8);
  b->position[2] = static_cast<uint8_t>(v);
  b->position += 3;
}
inline void zeph_buffer_write_u32(ZephBuffer* b, uint32_t v) {
  b->position[0] = static_cast<uint8_t>(v >> 24);
  b->position[1] = static_cast<uint8_t>(v >> 16);
  b->position[2] = static_cast<uint8_t>(v >> 8);
  b->position[3] = static_cast<uint8_t>(v);
  b->position += 4;
}
inline void zeph_buffer_write_bytes(ZephBuffer* b, const void* data, int32_t n) {
  memcpy(b->position, data, static_cast<size_t>(n));
  b->position += n;
}
// Writes the characters with no terminating zero and no length prefix.
inline void zeph_buffer_write_string(ZephBuffer* b, const char* s) {
  zeph_buffer_write_bytes(b, s, static_cast<int32_t>(strlen(s)));
}
