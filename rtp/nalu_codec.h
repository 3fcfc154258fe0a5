// H.264 (RFC 6184) and H.265 (RFC 7798) payload structures that carry one NAL
// unit in pieces (FU-A, FU) or several NAL units in one packet (STAP-A, AP).
// Decoders leave records pointing into the caller's bytes.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "rtp/errors.h"

// Payload types of the aggregation and fragmentation structures.
constexpr uint8_t ZEPH_H264_STAP_A = 24;
constexpr uint8_t ZEPH_H264_FU_A = 28;
constexpr uint8_t ZEPH_H265_AP = 48;
constexpr uint8_t ZEPH_H265_FU = 49;

struct ZephFuHeader {
  bool start = false;  // S bit: first fragment of the NAL unit
  bool end = false;    // E bit: last fragment
  // H.264: FU indicator AND 0xE0 (F and NRI, to rebuild the NAL header).
  // H.265: type of the payload header (49 for a valid FU).
  uint8_t header_bits = 0;
  uint8_t nalu_type = 0;  // type of the fragmented NAL unit
};

struct ZephNaluItem {
  int32_t length = 0;
  uint8_t* data = nullptr;  // into the packet; not owned
};

// Growable list of NAL units of one aggregation packet.
struct ZephNaluVector {
  // H.264: STAP-A header AND 0xE0; H.265: payload-header type (48).
  int32_t header_bits = 0;
  int32_t capacity = 0;
  int32_t count = 0;
  ZephNaluItem* items = nullptr;
};

// Reserves the first 5 items. 0, or 5011 when memory is short.
int32_t zeph_nalu_vector_init(ZephNaluVector* vector);
// Frees the items array.
void zeph_nalu_vector_destroy(ZephNaluVector* vector);
// Count 0 and every item zeroed; the capacity stays.
void zeph_nalu_vector_clear(ZephNaluVector* vector);
// Appends one unit, growing the array by 5 when it is full.
int32_t zeph_nalu_vector_append(ZephNaluVector* vector, uint8_t* data, int32_t length);

// Read the fragmentation header(s) and leave the cursor on the fragment data.
int32_t zeph_h264_decode_fua(ZephBuffer* buffer, ZephFuHeader* fu_header);
int32_t zeph_h265_decode_fu(ZephBuffer* buffer, ZephFuHeader* fu_header);

// Append every unit of an aggregation payload to the vector. On failure the
// units parsed so far stay in the vector.
int32_t zeph_h264_decode_stap(ZephBuffer* buffer, ZephNaluVector* vector);
int32_t zeph_h265_decode_ap(ZephBuffer* buffer, ZephNaluVector* vector);

// Write one fragment: H.264 FU indicator from `header_bits` (F and NRI), FU
// header from `nalu_type` and the S/E flags; H.265 payload header 0x62 0x01.
int32_t zeph_h264_encode_fua(ZephBuffer* buffer, const ZephFuHeader* fu_header, const uint8_t* data,
                             int32_t length);
int32_t zeph_h265_encode_fu(ZephBuffer* buffer, const ZephFuHeader* fu_header, const uint8_t* data,
                            int32_t length);

// Write one aggregation payload of the vector's units.
int32_t zeph_h264_encode_stap(ZephBuffer* buffer, const ZephNaluVector* vector);
int32_t zeph_h265_encode_ap(ZephBuffer* buffer, const ZephNaluVector* vector);
