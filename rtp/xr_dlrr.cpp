// Round-trip time from the sender's extended reports: each DLRR sub-block
// (RFC 3611 section 4.5) answers one of our RRTR blocks.
//
//  0                   1                   2                   3
//  |     BT=5      |   reserved    |         block length          |
//  |                 SSRC of receiver (ours: the track's SSRC)     |  sub-block,
//  |                  last RR (LRR, compact NTP)                   |  repeated
//  |            delay since last RR (DLRR, 1/65536 s)              |
#include "base/clock.h"
#include "base/log.h"
#include "rtp/feedback.h"
#include "rtp/play_stream.h"

namespace {

constexpr uint8_t kBlockRrtr = 4;
constexpr uint8_t kBlockDlrr = 5;
constexpr int32_t kSubBlockSize = 12;

void apply_rtt(ZephPlayStream* stream, uint32_t ssrc, uint32_t lrr, uint32_t dlrr) {
  // LRR 0: the sender has no RRTR of ours yet, so there is nothing to time.
  if (lrr == 0) return;
  uint32_t now = zeph_compact_ntp_now();
  int32_t rtt = zeph_dlrr_rtt_ms(now, lrr, dlrr);
  zeph_trace(ZEPH_LOG_TRACE, "ssrc=%u, compact_ntp=%u, lrr=%u, dlrr=%u, rtt=%d", static_cast<unsigned>(ssrc),
             static_cast<unsigned>(now), static_cast<unsigned>(lrr), static_cast<unsigned>(dlrr), rtt);
  ZephRecvTrack* track = nullptr;
  for (int32_t i = 0; i < stream->video_ssrc_count && !track; ++i) {
    if (zeph_track_ssrcs_match(stream->video_ssrcs[i], ssrc)) track = &stream->video_track;
  }
  if (!track && zeph_track_ssrcs_match(stream->audio_ssrcs, ssrc)) track = &stream->audio_track;
  if (track) zeph_nack_queue_update_rtt(&track->nack, rtt);
  zeph_cast_set(stream->stats, &ZephCastStats::rtt_ms, rtt);
}

}  // namespace

uint32_t zeph_compact_ntp_now() {
  ZephNtp ntp = zeph_ms_to_ntp(static_cast<uint64_t>(zeph_now_us() / 1000));
  return (ntp.seconds << 16) | (ntp.fraction >> 16);
}

int32_t zeph_dlrr_rtt_ms(uint32_t compact_now, uint32_t lrr, uint32_t dlrr) {
  uint32_t x = compact_now - dlrr - lrr;
  return static_cast<int32_t>((x >> 16) * 1000u + (((x & 0xFFFFu) * 1000u) >> 16));
}

int32_t zeph_xr_on_packet(ZephPlayStream* stream, const ZephRtcpPacket* record) {
  ZephBuffer b;
  zeph_buffer_init(&b, const_cast<uint8_t*>(record->data), record->nb_bytes);
  int32_t nb = record->nb_bytes;
  if (nb < 8 || record->data[1] != 207) return zeph_error(kZephErrorRtcpXr, "invalid XR packet");
  zeph_buffer_skip(&b, 2);
  int32_t length = (zeph_buffer_read_u16(&b) + 1) * 4;
  if (length > nb) {
    return zeph_error(kZephErrorRtcpXr, "invalid XR packet, length=%u, nb_buf=%d", static_cast<unsigned>(length), nb);
  }
  zeph_buffer_skip(&b, 4);  // SSRC of the sender
  while (zeph_buffer_used(&b) + 4 <= length) {
    const uint8_t* block = b.position;
    uint8_t type = zeph_buffer_read_u8(&b);
    zeph_buffer_skip(&b, 1);
    int32_t block_length = (zeph_buffer_read_u16(&b) + 1) * 4;
    // Blocks stay inside their own packet.
    if (block - record->data + block_length > length) {
      return zeph_error(kZephErrorRtcpXr, "invalid XR packet block, block_length=%u, nb_buf=%d",
                        static_cast<unsigned>(block_length), length);
    }
    if (type == kBlockDlrr) {
      for (int32_t i = 0; i < (block_length - 4) / kSubBlockSize; ++i) {
        uint32_t ssrc = zeph_buffer_read_u32(&b);
        uint32_t lrr = zeph_buffer_read_u32(&b);
        uint32_t dlrr = zeph_buffer_read_u32(&b);
        apply_rtt(stream, ssrc, lrr, dlrr);
      }
    } else if (type == kBlockRrtr) {
      // Our own kind of block; nothing to learn from the sender's.
    }
    b.position = const_cast<uint8_t*>(block) + block_length;
  }
  return 0;
}
