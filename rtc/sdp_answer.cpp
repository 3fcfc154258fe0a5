// Applying a parsed answer to the session: remote ICE credentials, SSRCs and
// their FID/FEC companions, codecs, the transport-wide sequence extension id,
// the media port, the data channel and the remote certificate fingerprint.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "rtc/dtls.h"
#include "rtc/errors.h"
#include "base/log.h"
#include "rtc/sdp.h"
#include "rtc/session.h"

namespace {

bool list_contains(const ZephList<uint32_t>& list, uint32_t v) {
  for (int32_t i = 0; i < list.count; ++i) {
    if (list.items[i] == v) return true;
  }
  return false;
}

bool entry_contains(const ZephRemoteSsrcs& e, const ZephList<uint32_t>& group) {
  return list_contains(group, e.ssrc) || (e.rtx_ssrc && list_contains(group, e.rtx_ssrc)) ||
         (e.fec_ssrc && list_contains(group, e.fec_ssrc));
}

// The group's second SSRC becomes the retransmission (FID) or FEC SSRC of the
// entry that holds its first SSRC: the audio entry first, then the video entries.
void apply_group(ZephRtcSession* session, const ZephSsrcGroup& group) {
  // A group needs at least two SSRCs, because only the first and second are read; any SSRC after
  // the second is ignored.
  if (group.ssrcs.count < 2) return;
  const bool fid = strcmp(group.semantics, "FID") == 0;
  const bool fec = strcmp(group.semantics, "FEC") == 0;
  if (!fid && !fec) return;
  ZephList<uint32_t> first;
  uint32_t head = group.ssrcs.items[0];
  // The lookup list is a one-entry view of a local copy of the head SSRC. Nothing is allocated, so
  // nothing is released.
  first.items = &head;
  first.count = 1;
  ZephRemoteSsrcs* target = nullptr;
  // Audio is tried before video, and only the first matching video entry is changed. Example: "FID
  // 1000 2000" with a video entry whose ssrc is 1000 sets that entry's rtx_ssrc to 2000.
  if (entry_contains(session->remote_audio_ssrcs, first)) {
    target = &session->remote_audio_ssrcs;
  } else {
    for (int32_t i = 0; i < session->remote_video_ssrcs.count && !target; ++i) {
      if (entry_contains(session->remote_video_ssrcs.items[i], first)) target = &session->remote_video_ssrcs.items[i];
    }
  }
  if (!target) return;
  if (fid) target->rtx_ssrc = group.ssrcs.items[1];
  if (fec) target->fec_ssrc = group.ssrcs.items[1];
}

void apply_audio(ZephRtcSession* session, const ZephMediaDesc& m) {
  // Only the first a=ssrc of the section is taken. Any later audio section overwrites it.
  if (m.ssrc_infos.count > 0) session->remote_audio_ssrcs.ssrc = m.ssrc_infos.items[0].ssrc;
  for (int32_t i = 0; i < m.payloads.count; ++i) {
    const ZephPayload& p = m.payloads.items[i];
    // Each opus payload overwrites the previous one, so the last one listed wins. Without a
    // remote_audio record, only the SSRC is kept.
    if (strcasecmp(p.encoding_name, "opus") != 0 || !session->remote_audio) continue;
    session->remote_audio->codec = 3;
    session->remote_audio->sampleRate = static_cast<int32_t>(p.clock_rate);
    session->remote_audio->clockRate = static_cast<int32_t>(p.clock_rate);
    // The channel count comes from the third rtpmap part. For "opus/48000/2" it is 2; an empty
    // value gives 0.
    session->remote_audio->channels = atoi(p.encoding_params);
  }
}

void apply_video(ZephRtcSession* session, const ZephMediaDesc& m) {
  for (int32_t i = 0; i < m.ssrc_infos.count; ++i) {
    // Every SSRC of the section becomes its own entry. The retransmission and FEC SSRCs start at 0
    // and are filled in later from the ssrc-groups.
    ZephRemoteSsrcs entry = {m.ssrc_infos.items[i].ssrc, 0, 0};
    zeph_list_append(&session->remote_video_ssrcs, entry);
  }
  bool transport_cc = false;
  for (int32_t i = 0; i < m.payloads.count; ++i) {
    const ZephPayload& p = m.payloads.items[i];
    // Support for transport-cc counts when any payload in the section lists exactly "transport-cc"
    // in its rtcp-fb.
    for (int32_t k = 0; k < p.rtcp_fb.count; ++k) transport_cc = transport_cc || strcmp(p.rtcp_fb.items[k], "transport-cc") == 0;
    int32_t codec = -1;
    if (strcasecmp(p.encoding_name, "H264") == 0) codec = 0;
    if (strcasecmp(p.encoding_name, "H265") == 0) codec = 1;
    if (codec < 0) continue;
    // When several H264/H265 payloads are listed, the last one in section order decides the codec.
    // Other encodings, such as red, leave it unchanged.
    session->video_codec = codec;
    if (session->remote_video) session->remote_video->codec = codec;
  }
  if (m.payloads.count > 0 && session->remote_video) session->remote_video->clockRate = 90000;
  if (!transport_cc) return;
  for (int32_t i = 0; i < m.extmaps.count; ++i) {
    // The extension id is taken only when transport-cc was announced. The URI is matched as a
    // substring, and the last matching extmap wins.
    if (strstr(m.extmaps.items[i].uri, ZEPH_SDP_TWCC_URI)) session->twcc_id = static_cast<int32_t>(m.extmaps.items[i].id);
  }
}

}  // namespace

int32_t zeph_sdp_apply_answer(ZephRtcSession* session, const ZephSdp* sdp) {
  if (!session || !sdp) return zeph_error(kZephErrorSdp, "apply answer without session or description");
  for (int32_t i = 0; i < sdp->media.count; ++i) {
    const ZephMediaDesc& m = sdp->media.items[i];
    // Session-level credentials are not used: each section carries its own.
    if (!session->remote_ice_pwd[0]) zeph_copy_text(session->remote_ice_pwd, m.ice.ice_pwd);
    if (!session->remote_ice_ufrag[0]) zeph_copy_text(session->remote_ice_ufrag, m.ice.ice_ufrag);

    if (strcasecmp(m.type, "audio") == 0) {
      apply_audio(session, m);
    } else if (strcasecmp(m.type, "video") == 0) {
      apply_video(session, m);
    } else if (strcasecmp(m.type, "application") == 0) {
      session->has_datachannel = 1;
    }

    // Groups are applied after the section's SSRC entries exist. This lets a group in the same
    // video section find the entries that apply_video just appended.
    for (int32_t k = 0; k < m.ssrc_groups.count; ++k) apply_group(session, m.ssrc_groups.items[k]);

    // Only the port is taken: media goes to the signaling host.
    for (int32_t k = 0; k < m.candidates.count; ++k) {
      const ZephCandidate& c = m.candidates.items[k];
      zeph_trace(ZEPH_LOG_INFO, "\ncandidate:ip==%s,type=%s,port=%d", c.address, c.type, static_cast<int32_t>(c.port));
      // The last candidate with a port from 1 to 65535, across all sections, sets the remote port.
      // Out-of-range ports are only logged.
      if (c.port > 0 && c.port <= 65535) session->remote_port = static_cast<int32_t>(c.port);
    }

    // The algorithm and the value are copied together from the first section that carries a
    // fingerprint, so they always describe the same certificate.
    if (!session->remote_fingerprint[0] && m.ice.fingerprint[0]) {
      zeph_copy_text(session->remote_fingerprint_algorithm, m.ice.fingerprint_algorithm);
      zeph_copy_text(session->remote_fingerprint, m.ice.fingerprint);
    }
  }
  // The peer is treated as full ICE unless the answer has a session-level a=ice-lite.
  session->peer_full_ice = sdp->ice_lite ? 0 : 1;
  // The first section's a=setup takes precedence over a session-level one. If neither is present,
  // an empty string is passed on.
  const char* setup = sdp->media.count > 0 && sdp->media.items[0].ice.setup[0] ? sdp->media.items[0].ice.setup
                                                                                 : sdp->ice.setup;
  session->dtls_server = zeph_dtls_server_for_setup(setup);
  if (session->remote_video_ssrcs.count > 0) {
    const ZephAudioParam* a = session->remote_audio;
    zeph_trace(ZEPH_LOG_INFO, "\nremote audiossrc==%d,remote videossrc==%d,audio sample==%d,audio channel==%d",
               static_cast<int32_t>(session->remote_audio_ssrcs.ssrc),
               static_cast<int32_t>(session->remote_video_ssrcs.items[0].ssrc), a ? a->sampleRate : 0,
               a ? a->channels : 0);
  }
  const ZephStreamConfig* cfg = session->config;
  // The hook receives the caller's audio and video records as they are, including null ones.
  if (cfg && cfg->setMediaConfig) cfg->setMediaConfig(cfg->streams, cfg->uid, session->remote_audio, session->remote_video);
  return 0;
}
