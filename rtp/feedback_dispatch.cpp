// Incoming RTCP: the filters, the publisher's handler and the play side.
#include "base/clock.h"
#include "base/log.h"
#include "rtp/feedback.h"
#include "rtp/play_stream.h"
#include "rtp/publish_stream.h"

namespace {

// For RTPFB and PSFB records, zeph_rtcp_count carries the format field; records with this value
// are filtered out before the regular handlers.
constexpr uint8_t kFeedbackExtension = 15;  // application layer / transport-wide feedback

void store_sr(ZephRecvTrack* track, const ZephRtcpPacket* record) {
  // The lock is held because zeph_send_rr reads these fields under it. sr_received_at uses
  // zeph_now_us, the clock DLSR is measured against.
  std::lock_guard<std::mutex> guard(track->lock);
  track->sr_ntp = record->sender_info.ntp;
  track->sr_rtp_timestamp = record->sender_info.rtp_timestamp;
  track->sr_received_at = zeph_now_us();
}

}  // namespace

int32_t zeph_play_on_rtcp(ZephPlayStream* stream, const ZephRtcpPacket* record) {
  if (record->packet_type == ZEPH_RTCP_SR) {
    uint32_t ssrc = record->sender_ssrc;
    bool video = false;
    // Every video SSRC is tried before the audio one. An SR from any other source is ignored and
    // still returns 0.
    for (int32_t i = 0; i < stream->video_ssrc_count && !video; ++i) {
      video = zeph_track_ssrcs_match(stream->video_ssrcs[i], ssrc);
    }
    if (video) {
      store_sr(&stream->video_track, record);
    } else if (zeph_track_ssrcs_match(stream->audio_ssrcs, ssrc)) {
      store_sr(&stream->audio_track, record);
    }
    return 0;
  }
  if (record->packet_type == ZEPH_RTCP_XR) return zeph_xr_on_packet(stream, record);
  return 0;
}

int32_t zeph_rtcp_dispatch(ZephPlayStream* play, ZephPublishStream* publish, const ZephRtcpPacket* record) {
  // An RR whose report block names SSRC 0 reaches neither handler.
  if (record->packet_type == ZEPH_RTCP_RR && record->report_block.ssrc == 0) return 0;
  if ((record->packet_type == ZEPH_RTCP_RTPFB || record->packet_type == ZEPH_RTCP_PSFB) &&
      zeph_rtcp_count(record) == kFeedbackExtension) {
    // Transport-wide feedback carries nothing we act on; the publisher only
    // counts it.
    if (publish && record->packet_type == ZEPH_RTCP_RTPFB) zeph_publish_on_rtcp(publish, record);
    return 0;
  }
  // The publisher runs first, and its failure keeps the record from the play side.
  if (publish) {
    int32_t err = zeph_publish_on_rtcp(publish, record);
    if (err != 0) return zeph_error(err, "handle publish rtcp");
  }
  if (play) {
    int32_t err = zeph_play_on_rtcp(play, record);
    if (err != 0) return zeph_error(err, "handle play rtcp");
  }
  return 0;
}

int32_t zeph_rtcp_dispatch_compound(ZephPlayStream* play, ZephPublishStream* publish,
                                    const ZephRtcpCompound* compound, const ZephRtcpPacket** failed) {
  // *failed is reset so the caller sees null on success.
  if (failed) *failed = nullptr;
  for (int32_t i = 0; i < compound->count; ++i) {
    int32_t err = zeph_rtcp_dispatch(play, publish, &compound->packets[i]);
    if (err != 0) {
      if (failed) *failed = &compound->packets[i];
      return err;
    }
  }
  return 0;
}
