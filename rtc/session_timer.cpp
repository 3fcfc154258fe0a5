// The session's periodic work (keepalive, receiver reports, the publisher's
// loss check, the play stream's poll) and the key-frame request from the decoding side.
#include "base/clock.h"
#include "rtc/errors.h"
#include "base/log.h"
#include "rtc/session.h"
#include "rtc/udp.h"
#include "rtp/feedback.h"
#include "rtp/play_stream.h"
#include "rtp/publish_stream.h"

void zeph_rtc_on_timer(int32_t id, void* user) {
  ZephRtcSession* s = static_cast<ZephRtcSession*>(user);
  if (!s) return;
  if (id == kZephTimerTwccId) {
    // The play stream's own deadlines (key-frame retries, transport-wide
    // feedback) are looked at on every tick.
    if (s->connected.load() && s->play_stream) zeph_play_stream_poll(s->play_stream, zeph_now_us());
    return;
  }
  if (id != kZephTimerKeepaliveId) return;
  // The same stored bytes every second: the peer sees one transaction.
  if (s->keepalive_on.load() && s->binding_request && s->udp) {
    zeph_udp_send(s->udp, s->binding_request, s->binding_request_length);
  }
  if (!s->connected.load()) return;
  // The feedback unit logs "RTCP Error:RR err " / "RTCP Error:XR err ".
  if (s->rtp_received.load() && s->play_stream) zeph_play_send_reports(s->play_stream);
  if (s->publish_stream) {
    int32_t rc = zeph_publish_check_loss(s->publish_stream);
    if (rc != 0) zeph_error(rc, "check rtt Error ");
  }
}

int32_t zeph_rtc_request_key_frame(ZephRtcSession* s, int32_t flag) {
  if (!s) return kZephErrorNoSession;
  if (!s->play_stream || s->play_stream->video_track.ssrc == 0 || !s->play_stream->video_track.cache) return 1;
  if (flag != 0) return 0;
  return zeph_play_request_key_frame(s->play_stream);
}

int32_t zeph_rtc_is_alive(const ZephRtcSession* s) {
  if (!s) return 0;
  // The monotonic clock starts at 0 with the process: without this check a
  // session that never heard its peer would count as alive for a while.
  const int64_t last = s->last_stun_time.load();
  return last != 0 && zeph_now_us() < last + s->alive_window ? 1 : 0;
}
