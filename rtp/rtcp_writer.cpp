// RTCP packets the receiver writes. Each goes out alone in its own datagram;
// NACK and PLI name the remote track's SSRC as sender, the RR names ours.
#include "base/log.h"
#include "rtp/rtcp_codec.h"

namespace {

constexpr uint8_t kVersion2 = 0x80;
constexpr int32_t kRrSize = 32;
constexpr int32_t kXrRrtrSize = 20;
constexpr int32_t kPliSize = 12;
constexpr int32_t kNackHeaderSize = 12;
constexpr uint8_t kXrBlockRrtr = 4;

int32_t write_common_header(ZephBuffer* buffer, uint8_t count, uint8_t type, uint16_t length) {
  if (!zeph_buffer_require(buffer, 4)) {
    return zeph_error(kZephErrorBuffer, "requires %d bytes", 4);
  }
  zeph_buffer_write_u8(buffer, static_cast<uint8_t>(kVersion2 | (count & 0x1F)));
  zeph_buffer_write_u8(buffer, type);
  zeph_buffer_write_u16(buffer, length);
  return 0;
}

int32_t require_room(const ZephBuffer* buffer, int32_t size) {
  if (!zeph_buffer_require(buffer, size)) {
    return zeph_error(kZephErrorBuffer, "requires %d bytes", size);
  }
  return 0;
}

// Collects (PID, BLP) pairs in the room after the header.
struct NackPairs {
  ZephBuffer* out;
  int32_t max_pairs;
  int32_t written = 0;
  int32_t left_out = 0;

  void emit(uint16_t pid, uint16_t blp) {
    if (written >= max_pairs) {
      ++left_out;
      return;
    }
    zeph_buffer_write_u16(out, pid);
    zeph_buffer_write_u16(out, blp);
    ++written;
  }
};

}  // namespace

// Generic NACK (RFC 4585 section 6.2.1):
//   0x81 | 205 | length = pairs + 2 | sender SSRC | media SSRC | (PID, BLP)...
int32_t zeph_rtcp_encode_nack(const ZephRtcpPacket* packet, ZephBuffer* buffer) {
  if (!zeph_buffer_require(buffer, ZEPH_RTCP_BUFFER_SIZE)) {
    return zeph_error(kZephErrorRtcpSize, "requires %d bytes", ZEPH_RTCP_BUFFER_SIZE);
  }
  const ZephRtcpNack& nack = packet->nack;
  uint8_t* start = buffer->position;

  // The pairs go after the header; the header, whose length depends on the
  // pair count, is written last. A long, scattered list can need more pairs
  // than the room holds: the oldest numbers go first, the rest wait for the
  // next round.
  int32_t room = zeph_buffer_left(buffer) - kNackHeaderSize;
  NackPairs pairs{buffer, room / 4 < 0xFFFF - 2 ? room / 4 : 0xFFFF - 2};
  zeph_buffer_skip(buffer, kNackHeaderSize);
  if (nack.count > 0) {
    uint16_t pid = nack.lost[0];
    uint16_t blp = 0;
    for (int32_t i = 1; i < nack.count; ++i) {
      uint16_t n = nack.lost[i];
      int32_t d = static_cast<int16_t>(static_cast<uint16_t>(n - pid));
      if (d < 1) {
        zeph_log(ZEPH_LOG_INFO, "skip seq %d", n);
      } else if (d <= 16) {
        blp = static_cast<uint16_t>(blp | (1u << (d - 1)));
      } else {
        pairs.emit(pid, blp);
        pid = n;
        blp = 0;
      }
    }
    pairs.emit(pid, blp);
  }
  if (pairs.left_out > 0) {
    zeph_log(ZEPH_LOG_WARNING, "nack leaves out %d pairs that do not fit", pairs.left_out);
  }
  uint8_t* end = buffer->position;

  ZephBuffer header;
  zeph_buffer_init(&header, start, kNackHeaderSize);
  int32_t err = write_common_header(&header, ZEPH_RTPFB_NACK, ZEPH_RTCP_RTPFB, static_cast<uint16_t>(pairs.written + 2));
  if (err != 0) {
    return zeph_error(err, "encode header");
  }
  zeph_buffer_write_u32(&header, packet->sender_ssrc);
  zeph_buffer_write_u32(&header, nack.media_ssrc);
  buffer->position = end;
  return 0;
}

// Receiver report with one report block (RFC 3550 section 6.4.2):
//   0x81 | 201 | length 7 | SSRC of packet sender (ours)
//   SSRC of the source | fraction lost (8) | cumulative lost (24, signed)
//   extended highest sequence number | interarrival jitter | LSR | DLSR
int32_t zeph_rtcp_write_rr(ZephBuffer* buffer, uint32_t sender_ssrc, const ZephReportBlock* block) {
  int32_t err = require_room(buffer, kRrSize);
  if (err != 0) return err;
  write_common_header(buffer, 1, ZEPH_RTCP_RR, 7);
  zeph_buffer_write_u32(buffer, sender_ssrc);
  zeph_buffer_write_u32(buffer, block->ssrc);
  zeph_buffer_write_u8(buffer, block->fraction_lost);
  zeph_buffer_write_u24(buffer, block->cumulative_lost & 0xFFFFFFu);
  zeph_buffer_write_u32(buffer, block->highest_sequence);
  zeph_buffer_write_u32(buffer, block->jitter);
  zeph_buffer_write_u32(buffer, block->lsr);
  zeph_buffer_write_u32(buffer, block->dlsr);
  return 0;
}

// Extended report with one Receiver Reference Time block (RFC 3611 section 4.4).
int32_t zeph_rtcp_write_xr_rrtr(ZephBuffer* buffer, uint32_t ssrc, uint32_t ntp_seconds, uint32_t ntp_fraction) {
  int32_t err = require_room(buffer, kXrRrtrSize);
  if (err != 0) return err;
  write_common_header(buffer, 0, ZEPH_RTCP_XR, 4);
  zeph_buffer_write_u32(buffer, ssrc);
  zeph_buffer_write_u8(buffer, kXrBlockRrtr);
  zeph_buffer_write_u8(buffer, 0);
  zeph_buffer_write_u16(buffer, 2);
  zeph_buffer_write_u32(buffer, ntp_seconds);
  zeph_buffer_write_u32(buffer, ntp_fraction);
  return 0;
}

// Picture loss indication (RFC 4585 section 6.3.1).
int32_t zeph_rtcp_write_pli(ZephBuffer* buffer, uint32_t ssrc) {
  int32_t err = require_room(buffer, kPliSize);
  if (err != 0) return err;
  write_common_header(buffer, ZEPH_PSFB_PLI, ZEPH_RTCP_PSFB, 2);
  zeph_buffer_write_u32(buffer, ssrc);
  zeph_buffer_write_u32(buffer, ssrc);
  return 0;
}
