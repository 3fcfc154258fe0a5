// RTCP: decoding of the sender's plaintext compound packets (RFC 3550, RFC 4585,
// RFC 3611) and the packets the receiver writes (RR, XR with RRTR, PLI,
// Generic NACK). Decoded records point into the caller's compound bytes; the
// only memory a record owns is a NACK's lost list.
// Not thread-safe: a compound belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "rtp/errors.h"

enum ZephRtcpType : uint8_t {
  ZEPH_RTCP_SR = 200,
  ZEPH_RTCP_RR = 201,
  ZEPH_RTCP_SDES = 202,
  ZEPH_RTCP_BYE = 203,
  ZEPH_RTCP_APP = 204,
  ZEPH_RTCP_RTPFB = 205,
  ZEPH_RTCP_PSFB = 206,
  ZEPH_RTCP_XR = 207,
};

// Feedback message types (the count bits of RTPFB/PSFB).
constexpr uint8_t ZEPH_RTPFB_NACK = 1;
constexpr uint8_t ZEPH_PSFB_PLI = 1;
constexpr uint8_t ZEPH_PSFB_SLI = 2;
constexpr uint8_t ZEPH_PSFB_RPSI = 3;

// Size of the buffers the receiver writes its RTCP packets into.
constexpr int32_t ZEPH_RTCP_BUFFER_SIZE = 1500;

struct ZephSenderInfo {
  uint64_t ntp = 0;
  uint32_t rtp_timestamp = 0;
  uint32_t packet_count = 0;
  uint32_t octet_count = 0;
};

struct ZephReportBlock {
  uint32_t ssrc = 0;
  uint8_t fraction_lost = 0;
  uint32_t cumulative_lost = 0;   // 24 bits
  uint32_t highest_sequence = 0;  // extended
  uint32_t jitter = 0;
  uint32_t lsr = 0;
  uint32_t dlsr = 0;
};

// Lost sequence numbers in serial-number order (16-bit wrap-around), no
// duplicates. Owned by the record.
struct ZephRtcpNack {
  uint32_t media_ssrc = 0;
  int32_t capacity = 0;
  int32_t count = 0;
  uint16_t* lost = nullptr;
};

struct ZephRtcpPsfb {
  uint32_t media_ssrc = 0;
};

struct ZephRtcpPacket {
  // Common part.
  uint32_t sender_ssrc = 0;
  int32_t nb_bytes = 0;           // from this packet's first byte to the end of the compound
  const uint8_t* data = nullptr;  // this packet's first byte inside the compound
  uint8_t first_byte = 0;         // V(2) P(1) RC/FMT(5)
  uint8_t packet_type = 0;
  uint16_t length = 0;  // 32-bit words minus one

  // Body of the packet's type; the others stay zero.
  ZephSenderInfo sender_info;   // SR
  ZephReportBlock report_block;  // RR, first block only
  ZephRtcpNack nack;            // RTPFB FMT 1
  ZephRtcpPsfb psfb;            // PSFB
};

struct ZephRtcpCompound {
  const uint8_t* data = nullptr;
  int32_t size = 0;
  int32_t capacity = 0;
  int32_t count = 0;
  ZephRtcpPacket* packets = nullptr;  // in the order they appear
};

// RC (SR/RR) or FMT (RTPFB/PSFB): the low five bits of the first byte.
inline uint8_t zeph_rtcp_count(const ZephRtcpPacket* packet) { return packet->first_byte & 0x1F; }

// Inserts `sequence` into the lost list in serial-number order; a number
// already present is dropped. 0, or 5011 when memory is short.
int32_t zeph_rtcp_nack_add(ZephRtcpNack* nack, uint16_t sequence);
// Frees the lost list.
void zeph_rtcp_packet_destroy(ZephRtcpPacket* packet);

// Destroys every record's body; count 0, the array stays.
void zeph_rtcp_compound_clear(ZephRtcpCompound* compound);
// Clears and frees the array.
void zeph_rtcp_compound_destroy(ZephRtcpCompound* compound);

// Clears the compound, then decodes every packet of the plaintext compound at
// the cursor into it. An RR without report block is skipped; any other failure
// ends the decode and leaves the records decoded so far in the compound.
int32_t zeph_rtcp_decode_compound(ZephRtcpCompound* compound, ZephBuffer* buffer);

// Writes one Generic NACK from `sender_ssrc` and the `nack` body. The buffer
// must have 1500 bytes of room; pairs that would not fit in it are left out.
int32_t zeph_rtcp_encode_nack(const ZephRtcpPacket* packet, ZephBuffer* buffer);

// RR with one report block; `sender_ssrc` is our own SSRC, the block names
// the source it reports on. `cumulative_lost` goes out as 24-bit two's
// complement.
int32_t zeph_rtcp_write_rr(ZephBuffer* buffer, uint32_t sender_ssrc, const ZephReportBlock* block);
// The receiver's other fixed-form packets; `ssrc` is the remote track's SSRC.
int32_t zeph_rtcp_write_xr_rrtr(ZephBuffer* buffer, uint32_t ssrc, uint32_t ntp_seconds, uint32_t ntp_fraction);
int32_t zeph_rtcp_write_pli(ZephBuffer* buffer, uint32_t ssrc);
