// Decoding of plaintext compound RTCP packets.
//
// Every packet starts with the common header (RFC 3550 section 6.4):
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |V=2|P| RC/FMT  |      PT       |             length            |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                  SSRC of packet sender                        |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// and occupies 4 + 4 x length bytes. Whatever a type reads must lie inside
// that span, so a packet can never make the decoder read its neighbour.
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "rtp/rtcp_codec.h"

namespace {

constexpr int32_t kCommonHeaderSize = 8;  // with the sender SSRC
constexpr int32_t kSenderInfoSize = 20;
constexpr int32_t kReportBlockSize = 24;
constexpr int32_t kFeedbackHeaderSize = 12;  // common header + media SSRC
constexpr int32_t kNackStep = 50;
constexpr int32_t kCompoundStep = 5;

const char kHeaderLengthText[] = "header require payload len=%u, buffer left=%u";
const char kPayloadLengthText[] = "payload require payload len=%u, buffer left=%u";

// Serial-number comparison of 16-bit sequence numbers (RFC 1982).
bool sequence_before(uint16_t a, uint16_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a - b)) < 0; }

int32_t packet_bytes(const ZephRtcpPacket* p) { return 4 + 4 * static_cast<int32_t>(p->length); }

int32_t decode_common_header(ZephRtcpPacket* p, ZephBuffer* buffer, const char* length_text) {
  p->data = buffer->position;
  p->nb_bytes = zeph_buffer_left(buffer);
  if (!zeph_buffer_require(buffer, kCommonHeaderSize)) {
    return zeph_error(kZephErrorRtcpSize, "require %d", kCommonHeaderSize);
  }
  p->first_byte = zeph_buffer_read_u8(buffer);
  p->packet_type = zeph_buffer_read_u8(buffer);
  p->length = zeph_buffer_read_u16(buffer);

  uint32_t payload = 4u * p->length;
  uint32_t left = static_cast<uint32_t>(zeph_buffer_left(buffer));
  if (left < payload) {
    return zeph_error(kZephErrorRtcpSize, length_text, payload, left);
  }
  // A packet of length 0 is a bare 4-byte header: its sender SSRC would be
  // read from the next packet.
  if (packet_bytes(p) < kCommonHeaderSize) {
    return zeph_error(kZephErrorRtcpSize, "require %d", kCommonHeaderSize);
  }
  p->sender_ssrc = zeph_buffer_read_u32(buffer);
  return 0;
}

// The bytes a body needs, counted from the packet's first byte, must lie
// inside the packet's own length.
int32_t require_in_packet(const ZephRtcpPacket* p, int64_t bytes) {
  if (bytes > packet_bytes(p)) {
    return zeph_error(kZephErrorRtcpSize, "require %d", static_cast<int32_t>(bytes));
  }
  return 0;
}

// Leaves the cursor right after the packet, whatever the body read.
void skip_to_end(const ZephRtcpPacket* p, ZephBuffer* buffer) {
  buffer->position = const_cast<uint8_t*>(p->data) + packet_bytes(p);
}

int32_t decode_sr(ZephRtcpPacket* p, ZephBuffer* buffer) {
  int32_t err = decode_common_header(p, buffer, kHeaderLengthText);
  if (err != 0) return err;
  err = require_in_packet(p, kCommonHeaderSize + kSenderInfoSize + kReportBlockSize * zeph_rtcp_count(p));
  if (err != 0) return err;
  ZephSenderInfo& si = p->sender_info;
  si.ntp = zeph_buffer_read_u64(buffer);
  si.rtp_timestamp = zeph_buffer_read_u32(buffer);
  si.packet_count = zeph_buffer_read_u32(buffer);
  si.octet_count = zeph_buffer_read_u32(buffer);
  skip_to_end(p, buffer);
  return 0;
}

int32_t decode_rr(ZephRtcpPacket* p, ZephBuffer* buffer) {
  int32_t err = decode_common_header(p, buffer, kHeaderLengthText);
  if (err != 0) return err;
  int32_t rc = zeph_rtcp_count(p);
  if (rc == 0) {
    skip_to_end(p, buffer);
    return kZephErrorRtcpNoReportBlock;
  }
  err = require_in_packet(p, kCommonHeaderSize + kReportBlockSize * rc);
  if (err != 0) return err;
  ZephReportBlock& rb = p->report_block;
  rb.ssrc = zeph_buffer_read_u32(buffer);
  rb.fraction_lost = zeph_buffer_read_u8(buffer);
  rb.cumulative_lost = zeph_buffer_read_u24(buffer);
  rb.highest_sequence = zeph_buffer_read_u32(buffer);
  rb.jitter = zeph_buffer_read_u32(buffer);
  rb.lsr = zeph_buffer_read_u32(buffer);
  rb.dlsr = zeph_buffer_read_u32(buffer);
  skip_to_end(p, buffer);
  return 0;
}

// Generic NACK FCI (RFC 4585 section 6.2.1): PID, then a bitmask of the 16
// following sequence numbers (bit 0 = PID + 1).
int32_t decode_rtpfb(ZephRtcpPacket* p, ZephBuffer* buffer) {
  int32_t err = decode_common_header(p, buffer, kHeaderLengthText);
  if (err != 0) return err;
  if (zeph_rtcp_count(p) == ZEPH_RTPFB_NACK) {
    err = require_in_packet(p, kFeedbackHeaderSize);
    if (err != 0) return err;
    p->nack.media_ssrc = zeph_buffer_read_u32(buffer);
    for (int32_t i = 0; i < p->length - 2; ++i) {
      uint16_t pid = zeph_buffer_read_u16(buffer);
      uint16_t blp = zeph_buffer_read_u16(buffer);
      err = zeph_rtcp_nack_add(&p->nack, pid);
      for (int32_t k = 0; err == 0 && k < 16; ++k) {
        if (blp & (1u << k)) {
          err = zeph_rtcp_nack_add(&p->nack, static_cast<uint16_t>(pid + k + 1));
        }
      }
      if (err != 0) return err;
    }
  }
  skip_to_end(p, buffer);
  return 0;
}

int32_t decode_psfb(ZephRtcpPacket* p, ZephBuffer* buffer) {
  int32_t err = decode_common_header(p, buffer, kHeaderLengthText);
  if (err != 0) return err;
  // SLI carries nothing the receiver uses; PLI, RPSI and the rest keep the
  // media SSRC.
  if (zeph_rtcp_count(p) != ZEPH_PSFB_SLI) {
    err = require_in_packet(p, kFeedbackHeaderSize);
    if (err != 0) return err;
    p->psfb.media_ssrc = zeph_buffer_read_u32(buffer);
  }
  skip_to_end(p, buffer);
  return 0;
}

// XR blocks are parsed from `data` by the feedback code; SDES, BYE, APP and
// unknown types keep only the common fields.
int32_t decode_header_only(ZephRtcpPacket* p, ZephBuffer* buffer, const char* length_text) {
  int32_t err = decode_common_header(p, buffer, length_text);
  if (err != 0) return err;
  skip_to_end(p, buffer);
  return 0;
}

int32_t decode_one(ZephRtcpPacket* p, ZephBuffer* buffer, uint8_t type) {
  switch (type) {
    case ZEPH_RTCP_SR:
      return decode_sr(p, buffer);
    case ZEPH_RTCP_RR:
      return decode_rr(p, buffer);
    case ZEPH_RTCP_RTPFB:
      return decode_rtpfb(p, buffer);
    case ZEPH_RTCP_PSFB:
      return decode_psfb(p, buffer);
    case ZEPH_RTCP_XR:
      return decode_header_only(p, buffer, kHeaderLengthText);
    default:
      return decode_header_only(p, buffer, kPayloadLengthText);
  }
}

int32_t compound_append(ZephRtcpCompound* compound, const ZephRtcpPacket* p) {
  if (compound->count >= compound->capacity) {
    int32_t capacity = compound->capacity + kCompoundStep;
    void* grown = realloc(compound->packets, static_cast<size_t>(capacity) * sizeof(ZephRtcpPacket));
    if (!grown) {
      return zeph_error(kZephErrorBuffer, "rtcp compound out of memory");
    }
    compound->packets = static_cast<ZephRtcpPacket*>(grown);
    compound->capacity = capacity;
  }
  compound->packets[compound->count++] = *p;
  return 0;
}

}  // namespace

int32_t zeph_rtcp_nack_add(ZephRtcpNack* nack, uint16_t sequence) {
  for (int32_t i = 0; i < nack->count; ++i) {
    if (nack->lost[i] == sequence) return 0;
  }
  if (nack->count >= nack->capacity) {
    int32_t capacity = nack->capacity + kNackStep;
    void* grown = realloc(nack->lost, static_cast<size_t>(capacity) * sizeof(uint16_t));
    if (!grown) {
      return zeph_error(kZephErrorBuffer, "nack list out of memory");
    }
    nack->lost = static_cast<uint16_t*>(grown);
    nack->capacity = capacity;
  }
  // Numbers mostly arrive in order: look for the place from the back.
  int32_t at = nack->count;
  while (at > 0 && sequence_before(sequence, nack->lost[at - 1])) {
    --at;
  }
  memmove(nack->lost + at + 1, nack->lost + at, static_cast<size_t>(nack->count - at) * sizeof(uint16_t));
  nack->lost[at] = sequence;
  ++nack->count;
  return 0;
}

void zeph_rtcp_packet_destroy(ZephRtcpPacket* packet) {
  free(packet->nack.lost);
  packet->nack.lost = nullptr;
  packet->nack.count = 0;
  packet->nack.capacity = 0;
}

void zeph_rtcp_compound_clear(ZephRtcpCompound* compound) {
  for (int32_t i = 0; i < compound->count; ++i) {
    zeph_rtcp_packet_destroy(&compound->packets[i]);
  }
  compound->count = 0;
}

void zeph_rtcp_compound_destroy(ZephRtcpCompound* compound) {
  zeph_rtcp_compound_clear(compound);
  free(compound->packets);
  *compound = ZephRtcpCompound{};
}

int32_t zeph_rtcp_decode_compound(ZephRtcpCompound* compound, ZephBuffer* buffer) {
  zeph_rtcp_compound_clear(compound);
  compound->data = buffer->position;
  compound->size = zeph_buffer_left(buffer);

  while (!zeph_buffer_empty(buffer)) {
    // Peeked only for the message: the decoders check the bounds themselves.
    int32_t left = zeph_buffer_left(buffer);
    uint8_t first = buffer->position[0];
    uint8_t type = left >= 2 ? buffer->position[1] : 0;

    ZephRtcpPacket p;
    int32_t err = decode_one(&p, buffer, type);
    if (err == kZephErrorRtcpNoReportBlock) {
      continue;
    }
    if (err == 0) {
      err = compound_append(compound, &p);
    }
    if (err != 0) {
      zeph_rtcp_packet_destroy(&p);
      return zeph_error(err, "decode rtcp type=%u rc=%u", type, first & 0x1Fu);
    }
  }
  return 0;
}
