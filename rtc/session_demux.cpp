// The session's receive path: every datagram of the UDP receive thread is
// classified by its first byte (RFC 7983) into RTP, RTCP, STUN and DTLS; and
// the connected step that DTLS traffic (and anything unclassified) runs.
#include "base/clock.h"
#include "rtc/dtls.h"
#include "rtc/errors.h"
#include "base/log.h"
#include "rtc/session.h"
#include "rtc/srtp.h"
#include "rtc/stun.h"
#include "base/timer.h"
#include "base/buffer.h"
#include "rtp/feedback.h"
#include "rtp/play_stream.h"
#include "rtp/rtcp_codec.h"

namespace {

// Smallest RTP datagram taken as media: a 12-byte header and one payload byte.
constexpr int32_t kMinRtpDatagram = 13;

void on_rtcp(ZephRtcSession* s, uint8_t* bytes, int32_t length) {
  int32_t plain = length;
  // A replay is dropped without a word; any other failure was written by the
  // SRTP layer ("rtcp unprotect r0=…").
  int32_t rc = zeph_srtp_unprotect_rtcp(s->srtp, bytes, &plain);
  if (rc != 0) return;
  if (!s->rtcp_compound) s->rtcp_compound = new ZephRtcpCompound();
  ZephBuffer cursor;
  zeph_buffer_init(&cursor, bytes, plain);
  rc = zeph_rtcp_decode_compound(s->rtcp_compound, &cursor);
  if (rc != 0) {
    zeph_error(rc, "decode rtcp plaintext=%u", static_cast<unsigned>(plain));
    return;
  }
  const ZephRtcpPacket* failed = nullptr;
  rc = zeph_rtcp_dispatch_compound(s->play_stream, s->publish_stream, s->rtcp_compound, &failed);
  if (rc != 0 && failed) {
    zeph_error(rc, "cipher=%u, plaintext=%u,  rtcp=(%u,%u,%u,%u)", static_cast<unsigned>(length),
               static_cast<unsigned>(plain), static_cast<unsigned>(failed->nb_bytes),
               static_cast<unsigned>(zeph_rtcp_count(failed)), static_cast<unsigned>(failed->packet_type),
               static_cast<unsigned>(failed->sender_ssrc));
  }
}

void on_stun(ZephRtcSession* s, const uint8_t* bytes, int32_t length) {
  if (s->controlled) {
    ZephStunRequest request;
    if (zeph_stun_decode_request(s, bytes, length, &request) != 0) {
      zeph_error(kZephErrorStun, "decode stun packet failed");
      return;
    }
    if (zeph_stun_send_response(&request, s) != 0) {
      zeph_error(kZephErrorStun, "create response stun packet failed");
      return;
    }
    s->connected = 1;
    s->last_stun_time = zeph_now_us();
    // A peer learned from the first datagram gets no keepalive start, yet the
    // 1-second tick also carries the receiver reports and the publisher's
    // loss check: it starts once the peer is known. keepalive_on stays clear,
    // so the controlled side still sends no binding requests.
    if (s->timer_1s && !s->timer_1s->running.load()) zeph_timer_start(s->timer_1s);
    return;
  }
  // Controlling side: only answers to our own stored request count.
  if (zeph_stun_check_response(s, bytes, length) != 0) {
    zeph_error(kZephErrorStun, "decode stun packet failed");
    return;
  }
  s->last_stun_time = zeph_now_us();
  if (s->dtls_started.load()) return;
  // Not retried when it fails: later responses must not restart it.
  if (!s->dtls || zeph_dtls_start(s->dtls) != 0) zeph_error(kZephErrorDtls, "dtls start handshake failed!");
  s->dtls_started = 1;
}

// true: the datagram is done with; false: the connected step follows.
bool on_dtls(ZephRtcSession* s, const uint8_t* bytes, int32_t length) {
  if (!s->dtls) return true;
  int32_t rc = zeph_dtls_on_record(s->data_channel, s->dtls, bytes, length);
  if (rc == 0 && s->controlled && !s->connected.load()) {
    if (s->dtls->handshake_done.load()) s->connected = 1;
    return true;
  }
  return false;
}

}  // namespace

void zeph_rtc_on_connected(ZephRtcSession* s) {
  const int32_t direction = s->config ? s->config->direction : 0;
  // A receiving session's play stream has deadlines of its own (key-frame
  // requests, transport-wide feedback when negotiated).
  if ((direction == 0 || direction == 2) && s->timer_100ms && !s->timer_100ms->running.load()) {
    zeph_timer_start(s->timer_100ms);
  }
  s->connected = 1;
  ZephStreamConfig* cfg = s->config;
  if (cfg && cfg->sendRequest) cfg->sendRequest(cfg->streams, cfg->uid, 0, kZephRequestConnected);
}

void zeph_rtc_on_datagram(ZephRtcSession* s, uint8_t* bytes, int32_t length) {
  if (!s || !bytes || length <= 0 || !s->started.load()) return;
  const uint8_t b = bytes[0];
  if (b >= 128 && b <= 191 && length >= kMinRtpDatagram) {
    if (bytes[1] >= 192 && bytes[1] <= 223) {
      on_rtcp(s, bytes, length);
      return;
    }
    s->rtp_received = 1;
    if (s->play_stream) zeph_play_on_rtp(s->play_stream, bytes, length);
    return;
  }
  if (b <= 1) {
    on_stun(s, bytes, length);
    return;
  }
  if (b >= 20 && b <= 63 && on_dtls(s, bytes, length)) return;
  zeph_rtc_on_connected(s);
}
