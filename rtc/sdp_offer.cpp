// The local offer: audio (mid 0), video (mid 1) and, when the data channel is
// enabled, application (mid 2), all bundled on one ICE-lite transport.
#include <netdb.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rtc/errors.h"
#include "rtc/host_address.h"
#include "base/log.h"
#include "rtc/sdp.h"
#include "rtc/session.h"

namespace {

void random_text(char* out, int32_t n) {
  // The out buffer needs room for n + 1 bytes, because the terminator follows the n random
  // characters.
  zeph_random_text(n, out);
  out[n] = '\0';
}

// A fresh track identifier: 8-4-4-4-12 random characters.
void random_tracker(char* out, size_t size) {
  char a[9], b[5], c[5], d[5], e[13];
  random_text(a, 8);
  random_text(b, 4);
  random_text(c, 4);
  random_text(d, 4);
  random_text(e, 12);
  // The result is 36 characters (8+4+4+4+12 plus four dashes). It fits the 64-byte msid_tracker
  // field, which add_ssrc_info then copies into label.
  snprintf(out, size, "%s-%s-%s-%s-%s", a, b, c, d, e);
}

ZephPayload make_payload(uint32_t type, const char* name, uint32_t clock) {
  ZephPayload p;
  // Zeroing also leaves fmtp, encoding_params and the rtcp_fb list empty, so the list starts with
  // no storage.
  memset(static_cast<void*>(&p), 0, sizeof(p));
  p.payload_type = type;
  zeph_copy_text(p.encoding_name, name);
  p.clock_rate = clock;
  return p;
}

void add_video_payload(ZephMediaDesc* m, uint32_t type, const char* name) {
  ZephPayload p = make_payload(type, name, 90000);
  zeph_copy_text(p.fmtp, ZEPH_SDP_VIDEO_FMTP);
  zeph_text_list_add(&p.rtcp_fb, "transport-cc");
  zeph_text_list_add(&p.rtcp_fb, "nack");
  zeph_text_list_add(&p.rtcp_fb, "nack pli");
  // The payload is copied into the section, so its rtcp_fb storage now belongs to that copy.
  zeph_list_append(&m->payloads, p);
}

void add_ssrc_info(ZephMediaDesc* m, uint32_t ssrc, const char* cname) {
  ZephSsrcInfo info;
  memset(&info, 0, sizeof(info));
  info.ssrc = ssrc;
  zeph_copy_text(info.cname, cname);
  zeph_copy_text(info.msid, "-");
  random_tracker(info.msid_tracker, sizeof(info.msid_tracker));
  zeph_copy_text(info.mslabel, "-");
  // Each SSRC gets a fresh tracker, and the label repeats it. msid and mslabel are both "-".
  zeph_copy_text(info.label, info.msid_tracker);
  zeph_list_append(&m->ssrc_infos, info);
}

ZephMediaDesc* add_section(ZephSdp* sdp, const char* type, const char* mid, const char* protocol,
                           const ZephRtcSession* session) {
  ZephMediaDesc blank;
  memset(static_cast<void*>(&blank), 0, sizeof(blank));
  // Appending can move sdp->media, which invalidates the pointer of an earlier section. For this
  // reason, each section is filled completely before the next one is added.
  ZephMediaDesc* m = zeph_list_append(&sdp->media, blank);
  if (!m) return nullptr;
  zeph_copy_text(m->type, type);
  zeph_copy_text(m->mid, mid);
  zeph_copy_text(m->protocol, protocol);
  m->port = 9;
  zeph_copy_text(m->ice.ice_ufrag, session->local_ice_ufrag);
  zeph_copy_text(m->ice.ice_pwd, session->local_ice_pwd);
  zeph_copy_text(m->ice.fingerprint_algorithm, "sha-256");
  zeph_copy_text(m->ice.fingerprint, session->local_fingerprint);
  // A session that is controlled, or whose configuration is, offers only "passive". Otherwise it
  // offers "actpass" and leaves the choice of DTLS role to the peer.
  int32_t controlled = session->controlled || (session->config && session->config->controlled);
  zeph_copy_text(m->ice.setup, controlled ? "passive" : "actpass");
  return m;
}

void set_rtp_section(ZephMediaDesc* m, int32_t direction, int32_t twcc_id) {
  m->rtcp_mux = 1;
  m->rtcp_rsize = 1;
  // Directions 0, 1 and 2 set recvonly, sendonly and sendrecv respectively. Any other value leaves
  // all three flags unset.
  m->recvonly = direction == 0;
  m->sendonly = direction == 1;
  m->sendrecv = direction == 2;
  ZephExtmap ext;
  memset(&ext, 0, sizeof(ext));
  ext.id = static_cast<uint32_t>(twcc_id);
  zeph_copy_text(ext.uri, ZEPH_SDP_TWCC_URI);
  zeph_list_append(&m->extmaps, ext);
}

void add_candidates(ZephMediaDesc* m, const ZephTextList* addresses, uint32_t port) {
  // A null or empty address list adds no candidates. Every address gets the same port and the type
  // "host".
  for (int32_t i = 0; addresses && i < addresses->count; ++i) {
    ZephCandidate c;
    memset(&c, 0, sizeof(c));
    zeph_copy_text(c.address, addresses->items[i]);
    c.port = port;
    zeph_copy_text(c.type, "host");
    zeph_list_append(&m->candidates, c);
  }
}

ZephHostAddressSource g_host_addresses = nullptr;

uint64_t random_session_id() {
  uint64_t v = 0;
  // Each zeph_random() value is shifted left by 15 bits and ORed in, five times over. Bits pushed
  // past bit 63 are lost.
  for (int i = 0; i < 5; ++i) v = (v << 15) | static_cast<uint64_t>(zeph_random());
  // Clearing bit 63 keeps the id non-negative. It then prints as at most 19 digits, which fits the
  // 32-byte session_id.
  return v & 0x7FFFFFFFFFFFFFFFull;
}

}  // namespace

void zeph_sdp_set_host_address_source(ZephHostAddressSource source) { g_host_addresses = source; }

void zeph_sdp_host_addresses(ZephTextList* out) {
  ZephTextList all;
  zeph_host_ipv4_addresses(&all);
  for (int32_t i = 0; i < all.count; ++i) {
    // Only the prefix "127.0.0." is filtered out. Other addresses are kept in the order the
    // resolver returned them.
    if (strncmp(all.items[i], "127.0.0.", 8) != 0) zeph_text_list_add(out, all.items[i]);
  }
  // The temporary list owns copies, because out received its own copies through
  // zeph_text_list_add.
  zeph_text_list_clear(&all);
}

int32_t zeph_sdp_build_offer(ZephRtcSession* session, int32_t direction, const ZephTextList* host_addresses,
                             ZephSdp* sdp) {
  const ZephSettings* s = session->settings;
  const ZephStreamConfig* cfg = session->config;
  if (!s || !cfg) return zeph_error(kZephErrorSdp, "offer without settings or configuration");

  // Credentials shared by every section and kept for STUN.
  memset(session->local_ice_ufrag, 0, sizeof(session->local_ice_ufrag));
  memset(session->local_ice_pwd, 0, sizeof(session->local_ice_pwd));
  // The ufrag and password are regenerated on every offer. They are zeroed first so that no bytes
  // from a previous, longer value stay after the terminator.
  random_text(session->local_ice_ufrag, 4);
  random_text(session->local_ice_pwd, 32);

  zeph_copy_text(sdp->version, "0");
  zeph_copy_text(sdp->username, "Halyard");
  snprintf(sdp->session_id, sizeof(sdp->session_id), "%" PRIu64, random_session_id());
  zeph_copy_text(sdp->session_version, "2");
  zeph_copy_text(sdp->net_type, "IN");
  zeph_copy_text(sdp->addr_type, "IP4");
  zeph_copy_text(sdp->unicast_address, "0.0.0.0");
  zeph_copy_text(sdp->session_name, "HalyardSession");
  sdp->start_time = 0;
  sdp->stop_time = 0;
  zeph_copy_text(sdp->msid_semantic, "WMS");
  char stream_id[168];
  // The single stream id is "<app>/<stream>", taken from the configuration.
  snprintf(stream_id, sizeof(stream_id), "%s/%s", cfg->app, cfg->stream);
  zeph_text_list_add(&sdp->msid_stream_ids, stream_id);
  const bool datachannel = s->rtc.dataChannelEnabled != 0;
  // The whole bundle line is stored as the semantics text: "BUNDLE 0 1 2" is 12 characters, which
  // fits the 16-byte field.
  zeph_copy_text(sdp->group_semantics, datachannel ? "BUNDLE 0 1 2" : "BUNDLE 0 1");

  const uint32_t port = static_cast<uint32_t>(cfg->local_port);
  char cname[17] = {0};
  // One cname is shared by the audio and video SSRCs, which ties both tracks to the same endpoint.
  random_text(cname, 16);

  ZephMediaDesc* audio = add_section(sdp, "audio", "0", "UDP/TLS/RTP/SAVPF", session);
  if (!audio) return zeph_error(kZephErrorSdp, "no memory for the offer");
  set_rtp_section(audio, direction, session->offer_twcc_id);
  // The opus clock rate comes from the configured sample rate, and the channel count is written as
  // the encoding parameter.
  ZephPayload opus = make_payload(111, "opus", static_cast<uint32_t>(s->audio.sampleRate));
  snprintf(opus.encoding_params, sizeof(opus.encoding_params), "%d", s->audio.channels);
  zeph_copy_text(opus.fmtp, ZEPH_SDP_OPUS_FMTP);
  zeph_text_list_add(&opus.rtcp_fb, "transport-cc");
  zeph_list_append(&audio->payloads, opus);
  add_ssrc_info(audio, session->audio_ssrc, cname);
  add_candidates(audio, host_addresses, port);

  ZephMediaDesc* video = add_section(sdp, "video", "1", "UDP/TLS/RTP/SAVPF", session);
  if (!video) return zeph_error(kZephErrorSdp, "no memory for the offer");
  set_rtp_section(video, direction, session->offer_twcc_id);
  // With signaling mode 1, a play-only offer lists both H264 and H265. Otherwise only the codec
  // chosen in the video settings is offered, with H264 as the default.
  if (s->system.signalingMode == 1 && direction == 0) {
    add_video_payload(video, 125, "H264");
    add_video_payload(video, 126, "H265");
  } else if (s->video.codec == 1) {
    add_video_payload(video, 126, "H265");
  } else {
    add_video_payload(video, 125, "H264");
  }
  // The red payload carries no fmtp and no rtcp-fb entries.
  zeph_list_append(&video->payloads, make_payload(114, "red", 90000));
  add_ssrc_info(video, session->video_ssrc, cname);
  add_candidates(video, host_addresses, port);

  if (datachannel) {
    ZephMediaDesc* app = add_section(sdp, "application", "2", "UDP/DTLS/SCTP webrtc-datachannel", session);
    if (!app) return zeph_error(kZephErrorSdp, "no memory for the offer");
    // The application section gets no payload list or SSRCs of its own. It carries only the SCTP
    // flag, trickle ICE options and candidates.
    app->sctp = 1;
    zeph_copy_text(app->ice.ice_options, "trickle");
    add_candidates(app, host_addresses, port);
  }
  return 0;
}

char* zeph_sdp_create_offer(ZephRtcSession* session, int32_t direction) {
  const ZephSettings* s = session->settings;
  ZephSdp sdp;
  zeph_sdp_init(&sdp);
  ZephTextList addresses;
  // Host addresses are gathered only in signaling mode 9. In every other mode the offer has no
  // candidates. A source installed with zeph_sdp_set_host_address_source takes precedence over the
  // host name's addresses.
  if (s && s->system.signalingMode == 9) (g_host_addresses ? g_host_addresses : zeph_sdp_host_addresses)(&addresses);
  zeph_sdp_build_offer(session, direction, &addresses, &sdp);
  zeph_text_list_clear(&addresses);

  char* encoded = static_cast<char*>(calloc(1, kZephSdpTextSize));
  char* text = static_cast<char*>(calloc(1, kZephSdpTextSize));
  if (!encoded || !text) {
    free(encoded);
    free(text);
    zeph_sdp_free(&sdp);
    return nullptr;
  }
  // An encoding failure leaves what was written before it: that is sent as it is.
  zeph_sdp_encode(&sdp, encoded);
  // The description is freed as soon as it is encoded, because only the text is returned.
  zeph_sdp_free(&sdp);

  const int32_t mode = s ? s->system.signalingMode : 0;
  const int32_t controlled = session->controlled || (session->config && session->config->controlled);
  // ZLM-style peers and a p2p peer we dial take plain newlines; the others read
  // the text from inside a JSON string.
  const bool plain = mode == 1 || (mode == 9 && !controlled);
  // With escaping, each line end grows from two characters to four. The rewrite is bounded by the
  // same buffer size as the encoder output.
  zeph_replace_all(encoded, text, kZephSdpTextSize, "\r\n", plain ? "\n" : "\\r\\n");
  free(encoded);
  return text;
}
