// NACK, PLI and the periodic receiver reports of a play stream.
#include "rtp/feedback.h"

#include "base/clock.h"
#include "base/log.h"
#include "rtp/play_stream.h"

namespace {

// Video RTP ticks per second, used to turn the NACK queue's max_alive_time from microseconds into
// a timestamp span: for example, 500000 µs gives 90000 * 500000 / 1000000 = 45000 ticks.
constexpr int64_t kVideoClockRate = 90000;

// Room for the packet plus what SRTCP appends (tag and index).
constexpr int32_t kSendCapacity = ZEPH_RTCP_BUFFER_SIZE + 32;

}  // namespace

// With no send_rtcp hook the packet is silently dropped and 0 is returned. The hook gets the whole
// capacity, not just the length, so it has room to append behind the packet in the same buffer.
int32_t zeph_rtcp_send(ZephPlayStream* stream, uint8_t* bytes, int32_t length, int32_t capacity) {
  if (!stream->hooks.send_rtcp) return 0;
  int32_t err = stream->hooks.send_rtcp(stream->hooks.user, bytes, length, capacity);
  if (err != 0) return zeph_error(err, "srtp protect");
  return 0;
}

int32_t zeph_send_pli(ZephPlayStream* stream, uint32_t ssrc) {
  uint8_t bytes[kSendCapacity];
  ZephBuffer b;
  // The encoder is limited to ZEPH_RTCP_BUFFER_SIZE, which keeps the remaining 32 bytes of
  // kSendCapacity free for zeph_rtcp_send.
  zeph_buffer_init(&b, bytes, ZEPH_RTCP_BUFFER_SIZE);
  int32_t err = zeph_rtcp_write_pli(&b, ssrc);
  if (err != 0) return err;
  // The request is counted before sending, so a failed send still counts.
  zeph_cast_count(stream->stats, &ZephCastStats::key_frame_requests);
  return zeph_rtcp_send(stream, bytes, zeph_buffer_used(&b), kSendCapacity);
}

int32_t zeph_nack_on_packet(ZephPlayStream* stream, ZephRecvTrack* track, const ZephRtpPacket* packet) {
  ZephNackQueue* queue = &track->nack;
  uint16_t s = packet->header.sequence;
  int64_t now = zeph_now_us();
  // A repaired packet fills its hole and leaves the window as it is; it counts
  // as received, but its late arrival is no sign of jitter.
  if (queue->count > 0 && zeph_nack_queue_remove(queue, s)) {
    zeph_trace(ZEPH_LOG_TRACE, "\nreceive nack seq=%hu", s);
    zeph_cast_count(stream->stats, &ZephCastStats::packets_repaired);
    std::lock_guard<std::mutex> guard(track->lock);
    zeph_recv_stats_on_packet(&track->stats, s, packet->header.timestamp, now, false);
    return 0;
  }

  uint16_t first, last;
  bool newest;
  bool seen_before = false;
  {
    // track->lock guards the stats and the window, which zeph_send_rr and zeph_send_xr also read
    // under it.
    std::lock_guard<std::mutex> guard(track->lock);
    zeph_recv_stats_on_packet(&track->stats, s, packet->header.timestamp, now, true);
    // A number equal to the window end counts as newest; only newest packets later advance
    // last_timestamp.
    newest = !track->window.initialized || zeph_seq_diff(s, track->window.end) >= 0;
    // Behind the highest number and not asked for: a copy of one we have.
    seen_before = track->window.initialized && zeph_seq_diff(s, track->window.end) < 0 &&
                  zeph_seq_diff(s, track->window.begin) >= 0;
    zeph_recv_window_update(&track->window, s, &first, &last);
  }
  if (seen_before) zeph_cast_count(stream->stats, &ZephCastStats::packets_duplicate);
  // The missing count added is last minus first, as reported by zeph_recv_window_update.
  if (zeph_seq_diff(last, first) > 0) {
    zeph_cast_count(stream->stats, &ZephCastStats::packets_missing, static_cast<uint64_t>(zeph_seq_diff(last, first)));
  }
  // Video that resumes after more than the NACK window's worth of media (an
  // outage): what is missing is older than NACK repairs, and repairing it
  // would only replay stale pictures. Give up on it at once.
  const bool video = track == &stream->video_track;
  // The unsigned difference cast to int32 survives timestamp wrap-around, and a packet with an
  // older timestamp gives a negative gap that is never stale. For example, last 1000 and now
  // 100000 give a gap of 99000, which is stale when max_alive_time is 1000000 µs (limit 90000).
  const int32_t media_gap = static_cast<int32_t>(packet->header.timestamp - track->last_timestamp);
  const bool stale = video && newest && track->have_timestamp && zeph_seq_diff(last, first) > 0 &&
                     static_cast<int64_t>(media_gap) > kVideoClockRate * queue->max_alive_time / 1000000;
  // Reordered older packets must not pull last_timestamp backwards.
  if (newest) {
    track->last_timestamp = packet->header.timestamp;
    track->have_timestamp = true;
  }
  if (stale) {
    {
      std::lock_guard<std::mutex> guard(track->lock);
      // The window restarts at this packet, so the outage's numbers are never queued. The cache
      // drops everything up to s - 1 and asks for a key frame.
      track->window.begin = s;
    }
    zeph_video_cache_give_up(stream, track->cache, static_cast<uint16_t>(s - 1));
  } else if (zeph_seq_diff(last, first) > 0) {
    zeph_trace(ZEPH_LOG_TRACE, "\nNACK: update seq=%u, nack range [%u, %u]", static_cast<unsigned>(s),
               static_cast<unsigned>(first), static_cast<unsigned>(last));
    int32_t err = zeph_nack_queue_add_range(queue, first, last, now);
    if (err != 0) return err;
    // On overflow the whole state restarts. Only the video track has a frame cache to reset; audio
    // just loses its window and queue.
    if (zeph_nack_queue_full(queue)) {
      // Too much is missing to repair: start over from the next packet.
      {
        std::lock_guard<std::mutex> guard(track->lock);
        zeph_recv_window_reset(&track->window);
      }
      zeph_nack_queue_clear(queue);
      if (track == &stream->video_track) zeph_video_cache_give_up(stream, track->cache, static_cast<uint16_t>(s - 1));
    }
  }
  // Due numbers are checked after every packet as well as from the poll.
  if (queue->count > 0) return zeph_nack_check_and_send(stream, track);
  return 0;
}

int32_t zeph_nack_check_and_send(ZephPlayStream* stream, ZephRecvTrack* track) {
  return zeph_nack_check_and_send_at(stream, track, zeph_now_us());
}

int32_t zeph_nack_check_and_send_at(ZephPlayStream* stream, ZephRecvTrack* track, int64_t now) {
  ZephNackQueue* queue = &track->nack;
  bool dropped = false;
  uint16_t dropped_begin = 0;
  // collect returns false when no check is due. It reports through dropped and dropped_begin the
  // numbers it abandoned; the window then starts at dropped_begin.
  if (!zeph_nack_queue_collect(queue, now, &dropped, &dropped_begin)) return 0;
  if (dropped) {
    {
      std::lock_guard<std::mutex> guard(track->lock);
      track->window.begin = dropped_begin;
    }
    // Too old or asked for too often: NACK cannot repair that gap any more.
    if (track == &stream->video_track) {
      zeph_video_cache_give_up(stream, track->cache, static_cast<uint16_t>(dropped_begin - 1));
    }
  }
  if (queue->request.nack.count == 0) return 0;

  // The request record lives in the queue and is reused, so both SSRC fields are filled before
  // each encode.
  queue->request.sender_ssrc = track->ssrc;
  queue->request.nack.media_ssrc = track->ssrc;
  uint8_t bytes[kSendCapacity];
  ZephBuffer b;
  zeph_buffer_init(&b, bytes, ZEPH_RTCP_BUFFER_SIZE);
  int32_t err = zeph_rtcp_encode_nack(&queue->request, &b);
  if (err == 0) err = zeph_rtcp_send(stream, bytes, zeph_buffer_used(&b), kSendCapacity);
  // An encode failure and a send failure share one context.
  if (err != 0) return zeph_error(err, "check send nacks");
  return 0;
}

int32_t zeph_send_rr(ZephPlayStream* stream, ZephRecvTrack* track) {
  bool heard;
  ZephRecvReport figures;
  uint64_t sr_ntp;
  int64_t sr_received_at;
  {
    std::lock_guard<std::mutex> guard(track->lock);
    heard = zeph_recv_stats_report(&track->stats, &figures);
    sr_ntp = track->sr_ntp;
    sr_received_at = track->sr_received_at;
  }
  // A report block describes a source we have heard from.
  if (!heard || track->ssrc == 0) return 0;

  ZephReportBlock block;
  block.ssrc = track->ssrc;
  block.fraction_lost = figures.fraction_lost;
  block.cumulative_lost = static_cast<uint32_t>(figures.cumulative_lost);
  block.highest_sequence = figures.extended_highest;
  block.jitter = figures.jitter;
  // sr_received_at stays 0 until store_sr has seen an SR for this track.
  if (sr_received_at != 0) {
    // Shifting the 64-bit NTP time right by 16 and truncating to 32 bits keeps its middle 32 bits,
    // the compact form LSR carries.
    block.lsr = static_cast<uint32_t>(sr_ntp >> 16);
    int64_t elapsed_ms = (zeph_now_us() - sr_received_at) / 1000;
    if (elapsed_ms < 0) elapsed_ms = 0;
    // DLSR is in units of 1/65536 s. For example, 1500 ms gives 1 * 65536 + (500 * 65536) / 1000 =
    // 98304. Both times come from zeph_now_us, and a negative elapsed time is clamped to 0.
    block.dlsr = static_cast<uint32_t>((elapsed_ms / 1000) * 65536 + ((elapsed_ms % 1000) * 65536) / 1000);
  }
  uint8_t bytes[kSendCapacity];
  ZephBuffer b;
  zeph_buffer_init(&b, bytes, ZEPH_RTCP_BUFFER_SIZE);
  int32_t err = zeph_rtcp_write_rr(&b, track->local_ssrc, &block);
  if (err == 0) err = zeph_rtcp_send(stream, bytes, zeph_buffer_used(&b), kSendCapacity);
  if (err != 0) {
    zeph_error(err, "ssrc=%u, last_time=%lld", static_cast<unsigned>(track->ssrc),
               static_cast<long long>(sr_received_at));
    return zeph_error(err, "track=%u", static_cast<unsigned>(track->ssrc));
  }
  return 0;
}

int32_t zeph_send_xr(ZephPlayStream* stream, ZephRecvTrack* track) {
  {
    std::lock_guard<std::mutex> guard(track->lock);
    // An uninitialized window means no packet has arrived on this track yet.
    if (!track->window.initialized) return 0;
  }
  if (track->ssrc == 0) return 0;
  // The RRTR is stamped from zeph_now_us in milliseconds, so DLRR answers must be measured against
  // the same clock.
  ZephNtp ntp = zeph_ms_to_ntp(static_cast<uint64_t>(zeph_now_us() / 1000));
  uint8_t bytes[kSendCapacity];
  ZephBuffer b;
  zeph_buffer_init(&b, bytes, ZEPH_RTCP_BUFFER_SIZE);
  int32_t err = zeph_rtcp_write_xr_rrtr(&b, track->ssrc, ntp.seconds, ntp.fraction);
  if (err == 0) err = zeph_rtcp_send(stream, bytes, zeph_buffer_used(&b), kSendCapacity);
  if (err != 0) {
    zeph_error(err, "ssrc=%u", static_cast<unsigned>(track->ssrc));
    return zeph_error(err, "track=%u", static_cast<unsigned>(track->ssrc));
  }
  return 0;
}

// A failed video RR skips the audio RR, but both XRs are still attempted; the RR failure takes
// precedence in the return value.
int32_t zeph_play_send_reports(ZephPlayStream* stream) {
  int32_t rr = zeph_send_rr(stream, &stream->video_track);
  if (rr == 0) rr = zeph_send_rr(stream, &stream->audio_track);
  if (rr != 0) zeph_log(ZEPH_LOG_ERROR, "RTCP Error:RR err ");
  int32_t xr = zeph_send_xr(stream, &stream->video_track);
  if (xr == 0) xr = zeph_send_xr(stream, &stream->audio_track);
  if (xr != 0) zeph_log(ZEPH_LOG_ERROR, "RTCP Error:XR err ");
  return rr != 0 ? rr : xr;
}
