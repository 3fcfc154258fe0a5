// Fragmentation and aggregation payloads of H.264 and H.265.
#include <cstdlib>

#include "base/log.h"
#include "rtp/nalu_codec.h"

namespace {

// Item arrays grow by five slots at a time: a full vector of 5 grows to 10.
constexpr int32_t kVectorStep = 5;
constexpr uint8_t kStartBit = 0x80;
constexpr uint8_t kEndBit = 0x40;
constexpr uint8_t kForbiddenBit = 0x80;
constexpr uint8_t kH264NriMask = 0xE0;

// n may come from a caller's length: checked in 64 bits so that a length near
// INT32_MAX plus the header bytes does not wrap.
bool require_wide(const ZephBuffer* buffer, int64_t n) {
  // Rejects before narrowing: a length of INT32_MAX with 3 header bytes gives 2147483650 and fails
  // here instead of wrapping to a negative request.
  return n >= 0 && n <= INT32_MAX && zeph_buffer_require(buffer, static_cast<int32_t>(n));
}

uint8_t fu_header_byte(const ZephFuHeader* fu, uint8_t type_mask) {
  // Masks the type to its field width and sets the start and end flags; read_fu_header undoes it
  // with the same masks.
  return static_cast<uint8_t>((fu->nalu_type & type_mask) | (fu->start ? kStartBit : 0) | (fu->end ? kEndBit : 0));
}

void read_fu_header(ZephFuHeader* fu, uint8_t b, uint8_t type_mask) {
  fu->start = (b & kStartBit) != 0;
  fu->end = (b & kEndBit) != 0;
  fu->nalu_type = b & type_mask;
}

// Aggregation units after the payload header: 16-bit size, then the unit
// (RFC 6184 section 5.7.1, RFC 7798 section 4.4.2 without DONL).
int32_t decode_aggregation_units(ZephBuffer* buffer, ZephNaluVector* vector) {
  // An empty buffer yields no units and returns 0; a truncated size or unit stops with an error,
  // leaving the units read before it in the vector.
  while (!zeph_buffer_empty(buffer)) {
    if (!zeph_buffer_require(buffer, 2)) {
      return zeph_error(kZephErrorBuffer, "requires %d bytes", 2);
    }
    int32_t size = zeph_buffer_read_u16(buffer);
    if (!zeph_buffer_require(buffer, size)) {
      return zeph_error(kZephErrorBuffer, "requires %d bytes", size);
    }
    // The item points into the buffer at its current position, so a unit stays valid only as long
    // as the packet bytes it came from; a size of 0 appends an empty item.
    int32_t err = zeph_nalu_vector_append(vector, buffer->position, size);
    if (err != 0) {
      return err;
    }
    zeph_buffer_skip(buffer, size);
  }
  return 0;
}

int32_t encode_aggregation_units(ZephBuffer* buffer, const ZephNaluVector* vector) {
  for (int32_t i = 0; i < vector->count; ++i) {
    const ZephNaluItem& unit = vector->items[i];
    // The unit size field is 16 bits wide.
    if (unit.length < 0 || unit.length > 0xFFFF || (unit.length > 0 && !unit.data)) {
      return zeph_error(kZephErrorBuffer, "invalid nalu size %d", unit.length);
    }
    // Units are written one by one, so a failure here leaves the earlier units in the buffer.
    if (!zeph_buffer_require(buffer, unit.length + 2)) {
      return zeph_error(kZephErrorBuffer, "requires %d bytes", unit.length + 2);
    }
    zeph_buffer_write_u16(buffer, static_cast<uint16_t>(unit.length));
    if (unit.length > 0) {
      zeph_buffer_write_bytes(buffer, unit.data, unit.length);
    }
  }
  return 0;
}

int32_t check_fragment(const ZephBuffer* buffer, const uint8_t* data, int32_t length, int32_t header_size) {
  // Checks the whole fragment plus its header bytes before anything is written, so a failing
  // encode writes nothing.
  if (length < 0 || (length > 0 && !data)) {
    return zeph_error(kZephErrorBuffer, "invalid fragment size %d", length);
  }
  int64_t need = static_cast<int64_t>(length) + header_size;
  if (!require_wide(buffer, need)) {
    return zeph_error(kZephErrorBuffer, "requires %d bytes", static_cast<int32_t>(need));
  }
  return 0;
}

}  // namespace

int32_t zeph_nalu_vector_init(ZephNaluVector* vector) {
  *vector = ZephNaluVector{};
  vector->items = static_cast<ZephNaluItem*>(calloc(kVectorStep, sizeof(ZephNaluItem)));
  if (!vector->items) {
    return zeph_error(kZephErrorBuffer, "nalu vector out of memory");
  }
  vector->capacity = kVectorStep;
  return 0;
}

void zeph_nalu_vector_destroy(ZephNaluVector* vector) {
  free(vector->items);
  *vector = ZephNaluVector{};
}

void zeph_nalu_vector_clear(ZephNaluVector* vector) {
  for (int32_t i = 0; i < vector->count; ++i) {
    // Zeroes only the used items and keeps the capacity, so a reused vector allocates nothing
    // until it outgrows it.
    vector->items[i] = ZephNaluItem{};
  }
  vector->count = 0;
}

int32_t zeph_nalu_vector_append(ZephNaluVector* vector, uint8_t* data, int32_t length) {
  if (vector->count >= vector->capacity) {
    int32_t capacity = vector->capacity + kVectorStep;
    // When realloc fails it keeps the old array, so the vector and its count are unchanged.
    void* grown = realloc(vector->items, static_cast<size_t>(capacity) * sizeof(ZephNaluItem));
    if (!grown) {
      return zeph_error(kZephErrorBuffer, "nalu vector out of memory");
    }
    vector->items = static_cast<ZephNaluItem*>(grown);
    vector->capacity = capacity;
  }
  vector->items[vector->count].length = length;
  vector->items[vector->count].data = data;
  ++vector->count;
  return 0;
}

// H.264 FU-A (RFC 6184 section 5.8):
//   +---------------+---------------+
//   |F|NRI|  Type=28|S|E|R|  Type   |  fragment data...
//   +---------------+---------------+
int32_t zeph_h264_decode_fua(ZephBuffer* buffer, ZephFuHeader* fu_header) {
  if (!zeph_buffer_require(buffer, 2)) {
    return zeph_error(kZephErrorBuffer, "requires %d bytes", 2);
  }
  // Keeps the top three bits of the FU indicator (F and NRI); the H.264 cache rules OR them with
  // the fragment type to rebuild the NAL header.
  fu_header->header_bits = zeph_buffer_read_u8(buffer) & kH264NriMask;
  read_fu_header(fu_header, zeph_buffer_read_u8(buffer), 0x1F);
  // A fragment with no data after its two header bytes is rejected; on success the buffer sits at
  // the fragment data.
  if (!zeph_buffer_require(buffer, 1)) {
    return zeph_error(kZephErrorBuffer, "requires %d bytes", 1);
  }
  return 0;
}

// H.265 FU (RFC 7798 section 4.4.3):
//   +---------------+---------------+---------------+
//   |F| Type=49   |  LayerId  | TID |S|E|  FuType   |  fragment data...
//   +---------------+---------------+---------------+
int32_t zeph_h265_decode_fu(ZephBuffer* buffer, ZephFuHeader* fu_header) {
  if (!zeph_buffer_require(buffer, 3)) {
    return zeph_error(kZephErrorBuffer, "decode_h265_fua2 requires %d bytes", 3);
  }
  // Takes the type field of the payload header; the second byte (layer and TID) is skipped.
  fu_header->header_bits = (zeph_buffer_read_u8(buffer) >> 1) & 0x3F;
  zeph_buffer_skip(buffer, 1);
  read_fu_header(fu_header, zeph_buffer_read_u8(buffer), 0x3F);
  // As for H.264, at least one fragment byte must follow the three header bytes.
  if (!zeph_buffer_require(buffer, 1)) {
    return zeph_error(kZephErrorBuffer, "decode_h265_fua2 requires %d bytes", 1);
  }
  return 0;
}

// H.264 STAP-A (RFC 6184 section 5.7.1): header byte F|NRI|24, then units.
int32_t zeph_h264_decode_stap(ZephBuffer* buffer, ZephNaluVector* vector) {
  if (!vector) {
    return zeph_error(kZephErrorBuffer, "decode stap nalu vector is null!");
  }
  if (!zeph_buffer_require(buffer, 1)) {
    return zeph_error(kZephErrorBuffer, "requires %d bytes", 1);
  }
  uint8_t header = zeph_buffer_read_u8(buffer);
  // A set forbidden bit rejects the packet before any unit is read.
  if (header & kForbiddenBit) {
    return zeph_error(kZephErrorBuffer, "forbidden_zero_bit should be zero");
  }
  // Keeps the NRI bits for the caller; the forbidden bit is known to be zero here.
  vector->header_bits = header & kH264NriMask;
  return decode_aggregation_units(buffer, vector);
}

// H.265 AP (RFC 7798 section 4.4.2): 2-byte payload header of type 48, then units.
int32_t zeph_h265_decode_ap(ZephBuffer* buffer, ZephNaluVector* vector) {
  if (!vector) {
    return zeph_error(kZephErrorBuffer, "decode stap nalu vector is null!");
  }
  if (!zeph_buffer_require(buffer, 2)) {
    return zeph_error(kZephErrorBuffer, "requires %d bytes", 2);
  }
  // The AP's type field is kept as header_bits; the layer/TID byte is skipped.
  vector->header_bits = (zeph_buffer_read_u8(buffer) >> 1) & 0x3F;
  zeph_buffer_skip(buffer, 1);
  return decode_aggregation_units(buffer, vector);
}

int32_t zeph_h264_encode_fua(ZephBuffer* buffer, const ZephFuHeader* fu_header, const uint8_t* data,
                             int32_t length) {
  int32_t err = check_fragment(buffer, data, length, 2);
  if (err != 0) {
    return err;
  }
  // FU indicator: NRI from header_bits and type FU-A; the FU header then carries the fragment's
  // own type.
  zeph_buffer_write_u8(buffer, static_cast<uint8_t>((fu_header->header_bits & kH264NriMask) | ZEPH_H264_FU_A));
  zeph_buffer_write_u8(buffer, fu_header_byte(fu_header, 0x1F));
  if (length > 0) {
    zeph_buffer_write_bytes(buffer, data, length);
  }
  return 0;
}

int32_t zeph_h265_encode_fu(ZephBuffer* buffer, const ZephFuHeader* fu_header, const uint8_t* data,
                            int32_t length) {
  int32_t err = check_fragment(buffer, data, length, 3);
  if (err != 0) {
    return err;
  }
  // Type 49, layer 0, TID 1.
  zeph_buffer_write_u8(buffer, 0x62);
  zeph_buffer_write_u8(buffer, 0x01);
  zeph_buffer_write_u8(buffer, fu_header_byte(fu_header, 0x3F));
  if (length > 0) {
    zeph_buffer_write_bytes(buffer, data, length);
  }
  return 0;
}

int32_t zeph_h264_encode_stap(ZephBuffer* buffer, const ZephNaluVector* vector) {
  if (!vector) {
    return zeph_error(kZephErrorBuffer, "stap nalu vector is null!");
  }
  // Only the header byte is checked here; each unit's room is checked as it is written.
  if (!zeph_buffer_require(buffer, 1)) {
    return zeph_error(kZephErrorBuffer, "requires %d bytes", 1);
  }
  zeph_buffer_write_u8(buffer, static_cast<uint8_t>((vector->header_bits & kH264NriMask) | ZEPH_H264_STAP_A));
  return encode_aggregation_units(buffer, vector);
}

int32_t zeph_h265_encode_ap(ZephBuffer* buffer, const ZephNaluVector* vector) {
  if (!vector) {
    return zeph_error(kZephErrorBuffer, "stap nalu vector is null!");
  }
  // As with STAP-A, only the two header bytes are checked up front.
  if (!zeph_buffer_require(buffer, 2)) {
    return zeph_error(kZephErrorBuffer, "requires %d bytes", 2);
  }
  // Type 48, layer 0, TID 1.
  zeph_buffer_write_u8(buffer, 0x60);
  zeph_buffer_write_u8(buffer, 0x01);
  return encode_aggregation_units(buffer, vector);
}
