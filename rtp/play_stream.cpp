/*
 * Receives RTP datagrams for one remote participant, unprotects and copies each into a ring slot,
 * decodes it, and routes it by SSRC. Audio payloads go straight to the receive_audio hook, and
 * video packets go to the video cache for frame assembly; both then update NACK tracking.
 * zeph_play_stream_poll runs the timed work: due NACK requests, key-frame request retries,
 * transport-wide feedback and the periodic reports. It returns the earliest time anything is next
 * due. The transport-wide recorder is used both by the receive path and by poll, so every use
 * happens under twcc_lock. Each zeph_play_on_rtp call reuses the stream's one packet record and
 * cursor.
 */
#include "rtp/play_stream.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "base/clock.h"
#include "base/log.h"
#include "rtp/feedback.h"

namespace {

// Opus is always clocked at 48 kHz on the wire (RFC 7587), video at 90 kHz.
constexpr uint32_t kAudioClock = 48000;
constexpr uint32_t kVideoClock = 90000;
// Feedback packets one poll or one burst may write at most.
constexpr int32_t kTwccPacketsPerRound = 8;

// The stats clock and NACK queue limit are chosen by medium; the result is that of the NACK queue
// init.
int32_t init_track(ZephRecvTrack* track, uint32_t ssrc, uint32_t local_ssrc, bool is_audio, int32_t uid) {
  track->ssrc = ssrc;
  track->local_ssrc = local_ssrc;
  track->is_audio = is_audio;
  track->uid = uid;
  zeph_recv_stats_init(&track->stats, is_audio ? kAudioClock : kVideoClock);
  return zeph_nack_queue_init(&track->nack, is_audio ? ZEPH_NACK_AUDIO_MAX_QUEUE : ZEPH_NACK_VIDEO_MAX_QUEUE);
}

// The still-protected header, for the log line of a failed unprotect.
int32_t log_unprotect_failure(int32_t err, uint8_t* datagram, int32_t length) {
  // Padding is ignored because the payload is still protected. The decode result is not checked,
  // so a header that fails to decode logs its default fields.
  ZephRtpHeader header;
  header.ignore_padding = true;
  ZephBuffer cursor;
  zeph_buffer_init(&cursor, datagram, length);
  zeph_rtp_decode_header(&cursor, &header);
  // This is the byte count left after the header, including any protection trailer.
  unsigned after = static_cast<unsigned>(zeph_buffer_left(&cursor));
  zeph_error(err, "marker=%u, pt=%u, seq=%u, ts=%u, ssrc=%u, pad=%u, payload=%uB", header.marker ? 1u : 0u,
             static_cast<unsigned>(header.payload_type), static_cast<unsigned>(header.sequence),
             static_cast<unsigned>(header.timestamp), static_cast<unsigned>(header.ssrc),
             static_cast<unsigned>(header.padding_length), after);
  zeph_rtp_header_reset(&header);
  return err;
}

// One PLI for the primary SSRC of every remote video entry.
int32_t send_key_request(ZephPlayStream* stream) {
  // A stream with no video entries returns 0.
  int32_t result = 0;
  for (int32_t i = 0; i < stream->video_ssrc_count; ++i) {
    // Entries with SSRC 0 are skipped. The first error is kept, but PLIs are still sent for the
    // remaining entries.
    if (stream->video_ssrcs[i].ssrc == 0) continue;
    int32_t err = zeph_send_pli(stream, stream->video_ssrcs[i].ssrc);
    if (result == 0) result = err;
  }
  return result;
}

// Writes and sends what waits, a few packets at most; the twcc lock is held.
void send_twcc_locked(ZephPlayStream* stream, int64_t now) {
  // At most kTwccPacketsPerRound packets are written per call; poll schedules the rest.
  for (int32_t i = 0; i < kTwccPacketsPerRound; ++i) {
    uint8_t bytes[ZEPH_TWCC_MAX_PACKET + 64];
    ZephBuffer b;
    // The writer gets ZEPH_TWCC_MAX_PACKET bytes, and the send is told the full array size. This
    // leaves 64 bytes of room after the written data.
    zeph_buffer_init(&b, bytes, ZEPH_TWCC_MAX_PACKET);
    bool more = false;
    int32_t err = zeph_twcc_write_feedback(&stream->twcc, now, &b, &more);
    if (err != 0) {
      zeph_error(err, "transport-wide feedback");
      // A write error ends the round without sending anything more.
      return;
    }
    if (zeph_buffer_used(&b) > 0) zeph_rtcp_send(stream, bytes, zeph_buffer_used(&b), static_cast<int32_t>(sizeof(bytes)));
    if (!more) return;
  }
}

}  // namespace

int32_t zeph_play_stream_create(const ZephPlayConfig* config, ZephPlayStream** out) {
  *out = nullptr;
  ZephPlayStream* s = new (std::nothrow) ZephPlayStream();
  if (!s) return zeph_error(kZephErrorBuffer, "play stream out of memory");
  s->hooks = config->hooks;
  s->uid = config->uid;
  s->audio_ssrcs = config->audio;
  s->stats = config->stats;
  zeph_cast_set(s->stats, &ZephCastStats::codec, config->video_codec);
  int32_t err = 0;
  if (config->video_count > 0) {
    // On allocation failure the count stays 0, so destroy walks no entries.
    s->video_ssrcs = new (std::nothrow) ZephTrackSsrcs[config->video_count];
    if (!s->video_ssrcs) err = kZephErrorBuffer;
    for (int32_t i = 0; err == 0 && i < config->video_count; ++i) s->video_ssrcs[i] = config->video[i];
    s->video_ssrc_count = err == 0 ? config->video_count : 0;
  }
  if (err == 0 && config->ring) {
    s->packet_ring = config->ring;
  } else if (err == 0) {
    // owns_ring is set only when the ring was actually created here, so destroy never frees a ring
    // that was passed in.
    err = zeph_packet_ring_create(ZEPH_RECEIVE_RING_SLOTS, &s->packet_ring);
    s->owns_ring = err == 0;
  }
  if (err == 0) err = init_track(&s->audio_track, s->audio_ssrcs.ssrc, config->local_audio_ssrc, true, s->uid);
  if (err == 0) {
    // Without video entries the video track has SSRC 0, which turns off key-frame requests and
    // polling for it.
    err = init_track(&s->video_track, s->video_ssrc_count > 0 ? s->video_ssrcs[0].ssrc : 0, config->local_video_ssrc,
                     false, s->uid);
  }
  // Outside ids 1-14, twcc_id stays 0, and both recording and feedback polling are skipped.
  if (err == 0 && config->twcc_id >= 1 && config->twcc_id <= 14) {
    s->twcc_id = config->twcc_id;
    // Addressed to the first media source, as senders expect one SSRC there.
    uint32_t media = s->video_ssrc_count > 0 ? s->video_ssrcs[0].ssrc : s->audio_ssrcs.ssrc;
    err = zeph_twcc_recorder_init(&s->twcc, config->local_video_ssrc, media);
  }
  if (err == 0) err = zeph_video_cache_create(config->video_codec, s->uid, &s->video_track.cache);
  if (err != 0) {
    // Destroy tears down whatever part of the stream was built.
    zeph_play_stream_destroy(s);
    return zeph_error(err, "create play stream");
  }
  *out = s;
  return 0;
}

void zeph_play_stream_destroy(ZephPlayStream* stream) {
  if (!stream) return;
  // The statistics are logged only when creation reached its last step and made the cache.
  if (stream->video_track.cache) {
    ZephKeyFrameStats k = zeph_key_request_stats(&stream->video_track.key_request);
    zeph_log(ZEPH_LOG_INFO,
             "key frame requests: %lld sent, reasons start=%lld gap=%lld decoder=%lld change=%lld, %lld waits ended; "
             "transport-wide feedback packets: %lld",
             static_cast<long long>(k.requests), static_cast<long long>(k.reasons[ZEPH_KEY_REASON_START]),
             static_cast<long long>(k.reasons[ZEPH_KEY_REASON_GAP]),
             static_cast<long long>(k.reasons[ZEPH_KEY_REASON_DECODER]),
             static_cast<long long>(k.reasons[ZEPH_KEY_REASON_CHANGE]), static_cast<long long>(k.key_frames),
             static_cast<long long>(stream->twcc.packets_sent));
  }
  zeph_twcc_recorder_destroy(&stream->twcc);
  zeph_rtp_packet_reset(&stream->packet);
  zeph_nack_queue_destroy(&stream->audio_track.nack);
  zeph_nack_queue_destroy(&stream->video_track.nack);
  zeph_video_cache_destroy(stream->video_track.cache);
  if (stream->owns_ring) zeph_packet_ring_destroy(stream->packet_ring);
  delete[] stream->video_ssrcs;
  delete stream;
}

ZephRecvTrack* zeph_play_track_for(ZephPlayStream* stream, uint32_t ssrc) {
  // Audio is checked first, and a match on any video entry maps to the single video track.
  if (zeph_track_ssrcs_match(stream->audio_ssrcs, ssrc)) return &stream->audio_track;
  for (int32_t i = 0; i < stream->video_ssrc_count; ++i) {
    if (zeph_track_ssrcs_match(stream->video_ssrcs[i], ssrc)) return &stream->video_track;
  }
  return nullptr;
}

int32_t zeph_play_on_rtp(ZephPlayStream* stream, uint8_t* datagram, int32_t length) {
  if (stream->hooks.unprotect_rtp) {
    int32_t plain = length;
    // The datagram is unprotected in place, and plain is updated to the plaintext length.
    int32_t err = stream->hooks.unprotect_rtp(stream->hooks.user, datagram, &plain);
    // A replayed packet is dropped silently with success.
    if (err == ZEPH_UNPROTECT_REPLAY) return 0;
    if (err != 0) return log_unprotect_failure(err, datagram, length);
    length = plain;
  }
  // This bound keeps the memcpy inside one slot.
  if (length <= 0 || length > ZEPH_PACKET_SLOT_SIZE) {
    return zeph_error(kZephErrorBuffer, "rtp packet of %d bytes does not fit a slot", length);
  }

  ZephRtpPacket* packet = &stream->packet;
  zeph_rtp_packet_reset(packet);
  uint8_t* slot = zeph_packet_ring_next(stream->packet_ring);
  // The packet is copied because the decoded payload pointers point into the slot. They stay valid
  // after the caller reuses the datagram, until the ring wraps around.
  memcpy(slot, datagram, static_cast<size_t>(length));
  packet->raw_length = length;
  zeph_buffer_init(&stream->cursor, slot, length);
  packet->header.ignore_padding = false;

  int32_t err = zeph_rtp_decode_packet(packet, &stream->cursor);
  if (err != 0) return zeph_error(err, "decode rtp packet");
  zeph_cast_count(stream->stats, &ZephCastStats::packets_received);
  zeph_cast_count(stream->stats, &ZephCastStats::bytes_received, static_cast<uint64_t>(length));

  // Every packet of a known source counts for the transport-wide feedback,
  // whatever becomes of its payload.
  uint16_t transport_seq = 0;
  // The SSRC is checked first, so packets of unknown sources never reach the recorder.
  if (stream->twcc_id > 0 && zeph_play_track_for(stream, packet->header.ssrc) &&
      zeph_twcc_sequence_of(slot, length, static_cast<uint8_t>(stream->twcc_id), &transport_seq)) {
    int64_t now = zeph_now_us();
    std::lock_guard<std::mutex> guard(stream->twcc_lock);
    // zeph_twcc_record returning true means feedback is due now, and it is written under the same
    // lock.
    if (zeph_twcc_record(&stream->twcc, transport_seq, now)) send_twcc_locked(stream, now);
  }

  ZephRecvTrack* track = zeph_play_track_for(stream, packet->header.ssrc);
  if (track == &stream->audio_track) {
    packet->media_kind = ZEPH_MEDIA_AUDIO;
    if (stream->hooks.receive_audio) {
      ZephFrame frame;
      frame.uid = stream->uid;
      // The frame is built on the stack and points into the slot; the hook gets it only for the
      // duration of the call.
      frame.size = packet->payload_size;
      frame.pts = packet->header.timestamp;
      frame.payload = packet->payload;
      stream->hooks.receive_audio(stream->hooks.receive_user, &frame);
    }
  } else if (track == &stream->video_track) {
    packet->media_kind = ZEPH_MEDIA_VIDEO;
    err = zeph_video_cache_on_packet(stream, track->cache, packet);
    if (err != 0) return zeph_error(err, "on video");
  } else {
    // An unknown SSRC returns before NACK handling, so it never enters a queue.
    return zeph_error(kZephErrorRtpInvalid, "unknown ssrc=%u,sn=%hu,size=%d", static_cast<unsigned>(packet->header.ssrc),
                      packet->header.sequence, packet->payload_size);
  }

  // Both media reach NACK tracking only after their payload was handled without error.
  err = zeph_nack_on_packet(stream, track, packet);
  if (err != 0) return zeph_error(err, "on nack");
  return 0;
}

int32_t zeph_play_want_key_frame(ZephPlayStream* stream, ZephKeyFrameReason reason) {
  ZephVideoCache* cache = stream->video_track.cache;
  // 1 means no video can be requested from; 0 means zeph_key_request_want declined to send now.
  if (!cache || stream->video_track.ssrc == 0) return 1;
  // The assembly knows which frames depend on lost data and holds them back;
  // a decoder failure names no frame, so it only asks for the key frame.
  if (reason != ZEPH_KEY_REASON_DECODER) cache->key_wait.store(true, std::memory_order_relaxed);
  if (!zeph_key_request_want(&stream->video_track.key_request, reason, zeph_now_us())) return 0;
  return send_key_request(stream);
}

int32_t zeph_play_request_key_frame(ZephPlayStream* stream) {
  // A decoder failure sends the request but does not make the cache wait for a key frame.
  return zeph_play_want_key_frame(stream, ZEPH_KEY_REASON_DECODER);
}

int64_t zeph_play_stream_poll(ZephPlayStream* stream, int64_t now_us) {
  // INT64_MAX means nothing is scheduled.
  if (!stream) return INT64_MAX;
  int64_t next = INT64_MAX;
  for (ZephRecvTrack* track : {&stream->video_track, &stream->audio_track}) {
    // The due time is read again after sending, because checking may reschedule the queue.
    if (track->nack.count > 0 && zeph_nack_queue_next_due(&track->nack) <= now_us) {
      zeph_nack_check_and_send_at(stream, track, now_us);  // logged where it failed
    }
    const int64_t due = zeph_nack_queue_next_due(&track->nack);
    if (due < next) next = due;
  }
  if (stream->video_track.cache && stream->video_track.ssrc != 0) {
    int64_t at = INT64_MAX;
    if (zeph_key_request_poll(&stream->video_track.key_request, now_us, &at)) send_key_request(stream);
    if (at < next) next = at;
  }
  if (stream->twcc_id > 0) {
    std::lock_guard<std::mutex> guard(stream->twcc_lock);
    int64_t at = INT64_MAX;
    if (zeph_twcc_due(&stream->twcc, now_us, &at)) {
      send_twcc_locked(stream, now_us);
      if (zeph_twcc_due(&stream->twcc, now_us, &at)) at = now_us;  // more than one round waits
    }
    if (at < next) next = at;
  }
  // The first poll only schedules the report, so reports start one interval after polling begins.
  if (stream->next_report_at == 0) {
    stream->next_report_at = now_us + ZEPH_PLAY_REPORT_INTERVAL_US;
  } else if (now_us >= stream->next_report_at) {
    zeph_play_send_reports(stream);
    // Late wakes do not bunch reports up: the next one is a whole interval on.
    stream->next_report_at = now_us + ZEPH_PLAY_REPORT_INTERVAL_US;
  }
  // The result is the earliest of the report time and all other due times.
  return stream->next_report_at < next ? stream->next_report_at : next;
}
