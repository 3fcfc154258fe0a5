// The session's periodic work, run by its driver at the deadlines it names
// (Binding requests and keepalives, the DTLS handshake's retransmissions,
// the play stream's NACK checks and reports, the publisher's loss check), and
// the key-frame request from the decoding side.
#include "base/clock.h"
#include "base/log.h"
#include "rtc/dtls.h"
#include "rtc/errors.h"
#include "rtc/session.h"
#include "rtc/udp.h"
#include "rtp/play_stream.h"
#include "rtp/publish_stream.h"

namespace {

int64_t earlier(int64_t a, int64_t b) { return a < b ? a : b; }

}  // namespace

void zeph_rtc_session_peer_known(ZephRtcSession* s, int64_t now_us) {
  // Only the controlling side asks; the controlled one answers.
  if (!s || s->controlled || !s->binding_request) return;
  zeph_stun_schedule_start(&s->stun_schedule, now_us);
}

int64_t zeph_rtc_session_poll(ZephRtcSession* s, int64_t now) {
  if (!s || !s->started.load()) return INT64_MAX;
  int64_t next = INT64_MAX;

  int64_t stun_at = INT64_MAX;
  if (zeph_stun_schedule_poll(&s->stun_schedule, now, &stun_at)) {
    // The same stored bytes every time: retransmissions of one transaction.
    const ZephSessionTransport* t = zeph_rtc_transport();
    if (t && t->send) t->send(s, s->binding_request, s->binding_request_length);
  }
  next = earlier(next, stun_at);

  if (s->dtls) next = earlier(next, zeph_dtls_poll(s->dtls, now));
  if (!s->connected.load()) return next;

  // The feedback unit logs "RTCP Error:RR err " / "RTCP Error:XR err "; it
  // reports only on tracks that have received packets.
  if (s->play_stream) next = earlier(next, zeph_play_stream_poll(s->play_stream, now));
  if (s->publish_stream) {
    if (s->next_loss_check_at == 0) {
      s->next_loss_check_at = now + kZephLossCheckIntervalUs;
    } else if (now >= s->next_loss_check_at) {
      int32_t rc = zeph_publish_check_loss(s->publish_stream);
      if (rc != 0) zeph_error(rc, "check rtt Error ");
      s->next_loss_check_at = now + kZephLossCheckIntervalUs;
    }
    next = earlier(next, s->next_loss_check_at);
  }
  return next;
}

int32_t zeph_rtc_request_key_frame(ZephRtcSession* s, int32_t flag) {
  if (!s) return kZephErrorNoSession;
  if (!s->play_stream || s->play_stream->video_track.ssrc == 0 || !s->play_stream->video_track.cache) return 1;
  if (flag != 0) return 0;
  const int32_t rc = zeph_play_request_key_frame(s->play_stream);
  // A request the rate limit held back is retried from the driver's poll:
  // wake it so that it sees the new deadline.
  if (s->udp) zeph_udp_wake(s->udp);
  return rc;
}

int32_t zeph_rtc_is_alive(const ZephRtcSession* s) {
  if (!s) return 0;
  // Liveness needs no tick: it is the age of the last accepted STUN message.
  // The monotonic clock starts at 0 with the process: without this check a
  // session that never heard its peer would count as alive for a while.
  const int64_t last = s->last_stun_time.load();
  return last != 0 && zeph_now_us() < last + s->alive_window ? 1 : 0;
}
