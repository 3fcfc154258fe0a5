// Preparation of a session once the answer is applied: schedules, the DTLS role,
// the receive side (ring and play stream), the publishing side (send rings,
// packetizer, publishing state) and the data channel; and freeing them again.
#include <cstring>
#include <initializer_list>
#include <new>

#include "rtc/datachannel.h"
#include "rtc/dtls.h"
#include "rtc/errors.h"
#include "base/log.h"
#include "rtc/session.h"
#include "rtc/srtp.h"
#include "rtc/udp.h"
#include "rtp/packetizer.h"
#include "rtp/play_stream.h"
#include "rtp/publish_stream.h"
#include "rtp/rtcp_codec.h"

namespace {

// Hook through which the play stream decrypts incoming RTP with the session's SRTP pair; length is
// updated in place.
int32_t unprotect_rtp(void* user, uint8_t* bytes, int32_t* length) {
  ZephRtcSession* s = static_cast<ZephRtcSession*>(user);
  return zeph_srtp_unprotect_rtp(s->srtp, bytes, length);
}

// Protection grows the packet in place, so the buffer needs kZephSrtpTrailerRoom bytes past
// length. With length 80, capacity must be at least 80 plus that room. A failed protect returns
// its code and nothing is sent.
int32_t send_rtcp(void* user, uint8_t* bytes, int32_t length, int32_t capacity) {
  ZephRtcSession* s = static_cast<ZephRtcSession*>(user);
  if (capacity < length + kZephSrtpTrailerRoom) return zeph_error(kZephErrorSrtpProtect, "rtcp buffer without trailer room");
  int32_t rc = zeph_srtp_protect_rtcp(s->srtp, bytes, &length);
  if (rc != 0) return rc;
  return zeph_udp_send(s->udp, bytes, length);
}

// The publish stream's RTP follows the same path as RTCP: the room check, protection in place,
// then the UDP send, whose result is returned.
int32_t send_rtp(void* user, uint8_t* bytes, int32_t length, int32_t capacity) {
  ZephRtcSession* s = static_cast<ZephRtcSession*>(user);
  if (capacity < length + kZephSrtpTrailerRoom) return zeph_error(kZephErrorSrtpProtect, "rtp buffer without trailer room");
  int32_t rc = zeph_srtp_protect_rtp(s->srtp, bytes, &length);
  if (rc != 0) return rc;
  return zeph_udp_send(s->udp, bytes, length);
}

// The publisher's requests go up as the stream configuration's requests: a
// key frame on the peer's PLI and the congestion signal from the loss check
// (both on the driver thread). The publish stream passes the codes of
// session.h through unchanged.
void publish_request(void* user, int32_t uid, uint32_t ssrc, int32_t code) {
  ZephStreamConfig* cfg = static_cast<ZephRtcSession*>(user)->config;
  // A null config or a missing hook drops the request. The ssrc travels as int32_t, so one above
  // INT32_MAX arrives negative.
  if (cfg && cfg->sendRequest) cfg->sendRequest(cfg->streams, uid, static_cast<int32_t>(ssrc), code);
}

int32_t datachannel_connected(void* context) { return static_cast<ZephRtcSession*>(context)->connected.load(); }

void datachannel_deliver(void* context, uint16_t, uint16_t, uint32_t ppid, int32_t, const uint8_t* bytes,
                         int32_t length) {
  // The frame carries the stream's uid, the ppid as frameType, and a payload pointing at the
  // delivered bytes themselves, with no copy made. The unnamed arguments are ignored.
  ZephRtcSession* s = static_cast<ZephRtcSession*>(context);
  ZephStreamConfig* cfg = s->config;
  if (!cfg || !cfg->receive_message) return;
  ZephFrame frame;
  frame.uid = cfg->uid;
  frame.frameType = static_cast<int32_t>(ppid);
  frame.size = length;
  frame.payload = const_cast<uint8_t*>(bytes);
  cfg->receive_message(cfg->receive_user, &frame);
}

// The ring is made only when absent, and an existing play stream returns right after that, so a
// second prepare keeps both. The remote video SSRCs go into an array that lives only across the
// create call; with none, it stays null and the count is 0.
int32_t prepare_play(ZephRtcSession* s) {
  int32_t rc = 0;
  if (!s->receive_ring) rc = zeph_packet_ring_create(ZEPH_RECEIVE_RING_SLOTS, &s->receive_ring);
  if (rc != 0 || s->play_stream) return rc;
  ZephPlayConfig pc;
  pc.video_codec = s->video_codec;
  pc.uid = s->config->uid;
  pc.audio.ssrc = s->remote_audio_ssrcs.ssrc;
  pc.audio.rtx_ssrc = s->remote_audio_ssrcs.rtx_ssrc;
  pc.audio.fec_ssrc = s->remote_audio_ssrcs.fec_ssrc;
  const int32_t n = s->remote_video_ssrcs.count;
  ZephTrackSsrcs* video = n > 0 ? new (std::nothrow) ZephTrackSsrcs[n] : nullptr;
  if (n > 0 && !video) return zeph_error(kZephErrorNoSession, "no memory for the video ssrcs");
  for (int32_t i = 0; i < n; ++i) {
    video[i].ssrc = s->remote_video_ssrcs.items[i].ssrc;
    video[i].rtx_ssrc = s->remote_video_ssrcs.items[i].rtx_ssrc;
    video[i].fec_ssrc = s->remote_video_ssrcs.items[i].fec_ssrc;
  }
  pc.video = video;
  pc.video_count = n;
  pc.local_audio_ssrc = s->audio_ssrc;
  pc.local_video_ssrc = s->video_ssrc;
  pc.twcc_id = s->twcc_id;
  pc.ring = s->receive_ring;
  pc.hooks.user = s;
  pc.hooks.unprotect_rtp = unprotect_rtp;
  pc.hooks.send_rtcp = send_rtcp;
  pc.hooks.receive_user = s->config->receive_user;
  pc.hooks.receive_audio = s->config->receive_audio;
  pc.hooks.receive_video = s->config->receive_video;
  pc.hooks.reserve_video = s->config->reserve_video;
  pc.stats = s->config->stats;
  rc = zeph_play_stream_create(&pc, &s->play_stream);
  delete[] video;
  return rc;
}

// Each piece is made only when absent, and only if the step before it succeeded: the video ring,
// the audio ring, the packetizer that takes both rings, then the publish stream. Pieces made
// before a failure stay for zeph_rtc_session_free_media.
int32_t prepare_publish(ZephRtcSession* s) {
  int32_t rc = 0;
  if (!s->send_ring_video) rc = zeph_packet_ring_create(ZEPH_SEND_RING_VIDEO_SLOTS, &s->send_ring_video);
  if (rc == 0 && !s->send_ring_audio) rc = zeph_packet_ring_create(ZEPH_SEND_RING_AUDIO_SLOTS, &s->send_ring_audio);
  // Codec 1 selects the H.265 slot and kind; every other value selects H.264.
  ZephRtpPacketizer** packetizer = s->local_video_codec == 1 ? &s->h265_packetizer : &s->h264_packetizer;
  if (rc == 0 && !*packetizer) {
    rc = zeph_packetizer_create(s->local_video_codec == 1 ? 1 : 0, s->video_ssrc, s->audio_ssrc, s->send_ring_video,
                                s->send_ring_audio, packetizer);
    // A twcc id at or below 0 is stored as 0.
    if (rc == 0) (*packetizer)->twcc_id = s->twcc_id > 0 ? s->twcc_id : 0;
  }
  if (rc == 0 && !s->publish_stream) {
    ZephPublishHooks hooks;
    hooks.user = s;
    hooks.send_rtp = send_rtp;
    // Both requests share one hook; the code argument tells them apart.
    hooks.key_frame_request = publish_request;
    hooks.congestion = publish_request;
    rc = zeph_publish_stream_create(s->config->uid, s->audio_ssrc, s->video_ssrc, &hooks, &s->publish_stream);
  }
  return rc;
}

}  // namespace

// Resets the per-connection state, sets up DTLS, then builds the sides that direction asks for: 0
// play, 1 publish, 2 both, any other value neither. started is set only when every step succeeds.
int32_t zeph_rtc_session_prepare(ZephRtcSession* s, int32_t direction) {
  if (!s || !s->settings || !s->config) return zeph_error(kZephErrorNoSession, "prepare without a session");
  s->local_video_codec = s->settings->video.codec;
  s->dtls_started = 0;
  s->alive_window = s->settings->rtc.aliveTimeout;
  s->stun_schedule = ZephStunSchedule();
  s->next_loss_check_at = 0;
  s->rtp_received = 0;

  // This step is skipped without a DTLS record; the flag passed is true when the session is
  // controlled or dtls_server is set.
  int32_t rc = s->dtls ? zeph_dtls_setup(s->dtls, s->controlled || s->dtls_server) : 0;
  if (rc != 0) return zeph_error(rc, "dtls setup");
  if (direction == 0 || direction == 2) {
    rc = prepare_play(s);
    if (rc != 0) return zeph_error(rc, "play stream");
  }
  if (direction == 1 || direction == 2) {
    rc = prepare_publish(s);
    if (rc != 0) return zeph_error(rc, "publish stream");
  }
  // On a failed create the channel is deleted and its pointer nulled, so a later prepare can try
  // again.
  if (s->has_datachannel && !s->data_channel && s->dtls) {
    s->data_channel = new (std::nothrow) ZephDataChannel();
    if (!s->data_channel) return zeph_error(kZephErrorDataChannel, "no memory for the data channel");
    rc = zeph_datachannel_create(s->data_channel, s->dtls, s, datachannel_connected, datachannel_deliver);
    if (rc != 0) {
      delete s->data_channel;
      s->data_channel = nullptr;
      return zeph_error(rc, "data channel");
    }
  }
  s->started = 1;
  return 0;
}

// Each pointer is nulled after its destroy, so a second call or a later prepare finds nothing
// stale. The streams go first, then the packetizers that hold the send rings, then the rings.
void zeph_rtc_session_free_media(ZephRtcSession* s) {
  if (!s) return;
  zeph_play_stream_destroy(s->play_stream);
  s->play_stream = nullptr;
  zeph_publish_stream_destroy(s->publish_stream);
  s->publish_stream = nullptr;
  zeph_packetizer_destroy(s->h264_packetizer);
  s->h264_packetizer = nullptr;
  zeph_packetizer_destroy(s->h265_packetizer);
  s->h265_packetizer = nullptr;
  for (ZephPacketRing** r : {&s->receive_ring, &s->send_ring_video, &s->send_ring_audio}) {
    zeph_packet_ring_destroy(*r);
    *r = nullptr;
  }
  if (s->rtcp_compound) zeph_rtcp_compound_destroy(s->rtcp_compound);
  delete s->rtcp_compound;
  s->rtcp_compound = nullptr;
}
