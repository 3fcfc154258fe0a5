/*
 * Sends the publisher's RTP and answers the peer's RTCP about it. zeph_rtp_send stores each packet
 * in the send history before the send hook protects it, so NACK answers copy unprotected bytes
 * back out and send them again. Incoming RRs feed RTT and video loss figures under stats_lock,
 * PLIs become key-frame requests, and the loss check weighs reported losses against video packets
 * sent since its previous run, calling the congestion hook only when the signal changes.
 */
#include "rtp/publish_stream.h"

#include <new>

#include "base/clock.h"
#include "base/log.h"
#include "rtp/feedback.h"
#include "rtp/twcc_feedback.h"

namespace {

constexpr uint64_t kNtpUnixOffset = 2208988800u;  // seconds from 1900 to 1970

// Compact NTP (middle 32 bits) of the wall clock, as an SR of ours would
// carry it and the peer's LSR echoes it.
uint32_t compact_ntp_wall() {
  int64_t us = zeph_time_us();
  uint64_t seconds = static_cast<uint64_t>(us / 1000000) + kNtpUnixOffset;
  uint64_t fraction = (static_cast<uint64_t>(us % 1000000) << 32) / 1000000;
  // Worked: 1,500,000 µs gives a fraction of (500000 << 32) / 1000000 = 2^31, so the low 16 bits
  // read 0x8000 and the high 16 bits are the low bits of the NTP seconds.
  return static_cast<uint32_t>((seconds << 16) | (fraction >> 16));
}

void on_rr(ZephPublishStream* s, const ZephRtcpPacket* record) {
  const ZephReportBlock& block = record->report_block;
  // An LSR of 0 means the peer has had no SR from us yet, so no round trip can be measured and 0
  // is recorded.
  int32_t rtt = block.lsr != 0 ? zeph_dlrr_rtt_ms(compact_ntp_wall(), block.lsr, block.dlsr) : 0;
  std::lock_guard<std::mutex> guard(s->stats_lock);
  ++s->rr_count;
  s->rtt_sum_ms += rtt;
  s->last_rtt_ms = rtt;
  s->last_fraction_lost = block.fraction_lost;
  // Only blocks about our own video SSRC update the video figures the loss check reads;
  // last_fraction_lost follows any block.
  if (s->video_ssrc != 0 && block.ssrc == s->video_ssrc) {
    s->video_cumulative_lost = block.cumulative_lost;
    s->video_fraction_lost = block.fraction_lost;
    s->video_jitter = block.jitter;
    s->video_highest_sequence = block.highest_sequence;
    ++s->video_reports;
  }
}

int32_t on_nack(ZephPublishStream* s, const ZephRtcpPacket* record) {
  uint32_t media = record->nack.media_ssrc;
  // A media SSRC of 0 is logged and ignored; the caller still gets 0.
  if (media == 0) {
    zeph_error(0, "track response nack  ssrc=%u", static_cast<unsigned>(media));
    return 0;
  }
  bool video;
  if (media == s->video_ssrc) {
    video = true;
  } else if (media == s->audio_ssrc) {
    video = false;
  } else {
    return 0;
  }
  // Requested numbers are counted even when retransmission is switched off.
  s->nacked_packets.fetch_add(record->nack.count, std::memory_order_relaxed);
  if (!s->retransmit.load(std::memory_order_relaxed)) return 0;
  // The 32 spare bytes, passed as capacity, give the send hook room to protect the copy in place
  // while the history keeps its plaintext.
  uint8_t copy[ZEPH_HISTORY_PACKET_SIZE + 32];
  for (int32_t i = 0; i < record->nack.count; ++i) {
    uint16_t sequence = record->nack.lost[i];
    int32_t length = zeph_send_history_get(&s->history, video, sequence, copy, ZEPH_HISTORY_PACKET_SIZE);
    if (length == 0) continue;  // its place already holds a newer packet
    zeph_trace(ZEPH_LOG_TRACE, "\nsendlostsn=%hu,", sequence);
    int32_t err = s->hooks.send_rtp ? s->hooks.send_rtp(s->hooks.user, copy, length, sizeof(copy)) : 0;
    // The first failed send ends the loop, and the remaining numbers of this NACK are not sent.
    if (err != 0) {
      zeph_error(err, "raw send");
      return zeph_error(err, "track response nack.  ssrc=%u", static_cast<unsigned>(media));
    }
  }
  return 0;
}

int32_t on_psfb(ZephPublishStream* s, const ZephRtcpPacket* record) {
  switch (zeph_rtcp_count(record)) {
    case ZEPH_PSFB_PLI:
      s->plis_received.fetch_add(1, std::memory_order_relaxed);
      if (s->video_ssrc != 0 && s->hooks.key_frame_request) {
        s->hooks.key_frame_request(s->hooks.user, s->uid, s->video_ssrc, 0);
      }
      return 0;
    case ZEPH_PSFB_SLI:
      zeph_log(ZEPH_LOG_INFO, "sli");
      return 0;
    case ZEPH_PSFB_RPSI:
      zeph_log(ZEPH_LOG_INFO, "rpsi");
      return 0;
    default:
      return zeph_error(kZephErrorRtcpSize, "unknown payload specific feedback=%u",
                        static_cast<unsigned>(zeph_rtcp_count(record)));
  }
}

}  // namespace

int32_t zeph_publish_stream_create(int32_t uid, uint32_t audio_ssrc, uint32_t video_ssrc,
                                   const ZephPublishHooks* hooks, ZephPublishStream** out) {
  *out = nullptr;
  ZephPublishStream* s = new (std::nothrow) ZephPublishStream();
  if (!s) return zeph_error(kZephErrorBuffer, "publish stream out of memory");
  if (hooks) s->hooks = *hooks;
  s->uid = uid;
  s->audio_ssrc = audio_ssrc;
  s->video_ssrc = video_ssrc;
  int32_t err = zeph_send_history_init(&s->history, audio_ssrc, video_ssrc);
  if (err != 0) {
    delete s;
    return err;
  }
  *out = s;
  return 0;
}

void zeph_publish_stream_destroy(ZephPublishStream* stream) {
  if (!stream) return;
  zeph_send_history_destroy(&stream->history);
  delete stream;
}

int32_t zeph_rtp_send(ZephPublishStream* s, bool video, uint16_t sequence, uint8_t* bytes, int32_t length,
                      int32_t capacity) {
  // Stored before send_rtp protects the buffer in place, so a retransmission starts from
  // plaintext.
  zeph_send_history_put(&s->history, video, sequence, bytes, length);
  if (video) s->packets_sent.fetch_add(1, std::memory_order_relaxed);
  int32_t err = s->hooks.send_rtp ? s->hooks.send_rtp(s->hooks.user, bytes, length, capacity) : 0;
  if (err != 0) return zeph_error(err, "srtp protect");
  return 0;
}

int32_t zeph_publish_on_rtcp(ZephPublishStream* s, const ZephRtcpPacket* record) {
  switch (record->packet_type) {
    case ZEPH_RTCP_RR:
      on_rr(s, record);
      return 0;
    case ZEPH_RTCP_RTPFB:
      // Transport-wide feedback is only counted; only a generic NACK gets an answer, and other
      // formats return 0.
      if (zeph_rtcp_count(record) == ZEPH_RTPFB_TWCC) s->twcc_feedback_received.fetch_add(1, std::memory_order_relaxed);
      return zeph_rtcp_count(record) == ZEPH_RTPFB_NACK ? on_nack(s, record) : 0;
    case ZEPH_RTCP_PSFB:
      return on_psfb(s, record);
    default:
      return 0;
  }
}

int32_t zeph_publish_check_loss(ZephPublishStream* s) {
  uint32_t lost, reports;
  {
    std::lock_guard<std::mutex> guard(s->stats_lock);
    lost = s->video_cumulative_lost;
    reports = s->video_reports;
  }
  uint32_t sent = s->packets_sent.load(std::memory_order_relaxed);
  // Without a new video report or a new video packet there is nothing to compare; the checked
  // values stay, so the next run covers the longer span, and sent - checked_sent is never zero
  // below.
  if (reports == s->checked_reports || sent == s->checked_sent) return 0;

  // Cumulative loss is a 24-bit field that may also go down (duplicates).
  int32_t new_lost = static_cast<int32_t>(((lost - s->checked_lost) & 0xFFFFFFu) << 8) >> 8;
  if (new_lost < 0) new_lost = 0;
  // Worked: 12 new losses over 100 packets give 0.12, above 0.1, so signal 1.
  double figure = static_cast<double>(new_lost) / static_cast<double>(sent - s->checked_sent);
  s->checked_sent = sent;
  s->checked_lost = lost;
  s->checked_reports = reports;

  int32_t signal = 0;
  // last_signal keeps the same signal from being sent twice in a row; a figure between 0.02 and
  // 0.1 changes nothing.
  if (figure > ZEPH_LOSS_HIGH && s->last_signal != 1) {
    signal = 1;
  } else if (figure < ZEPH_LOSS_LOW && s->last_signal != 2) {
    signal = 2;
  }
  if (signal != 0) {
    s->last_signal = signal;
    if (s->hooks.congestion) s->hooks.congestion(s->hooks.user, s->uid, s->video_ssrc, signal);
  }
  return 0;
}
