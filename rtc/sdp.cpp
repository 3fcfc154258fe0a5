/*
 * Writes a ZephSdp as SDP text into one fixed buffer of kZephSdpTextSize bytes. The order is the
 * session lines and ice-lite, the group and msid-semantic lines, the session ICE attributes, then
 * each media section. Writes go through TextOut, which stops accepting text at the first piece
 * that does not fit. The overflow is reported as 5012 only after all sections ran, and
 * zeph_sdp_free releases the nested lists of a record set up by zeph_sdp_init.
 */
#include "rtc/sdp.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "rtc/errors.h"
#include "base/log.h"

namespace {

// Appends formatted text to a fixed buffer; remembers when something did not fit.
struct TextOut {
  char* data;
  size_t size;
  // Characters kept so far, not counting the terminator that follows them.
  size_t used = 0;
  bool full = false;
};

void put(TextOut* out, const char* format, ...) ZEPH_PRINTF(2, 3);
void put(TextOut* out, const char* format, ...) {
  if (out->full) return;
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(out->data + out->used, out->size - out->used, format, ap);
  va_end(ap);
  // vsnprintf reports the full length it wanted: with 3 bytes left, a 4-character piece gives n =
  // 4 >= 3, so the piece is dropped and the text ends where it stood.
  if (n < 0 || static_cast<size_t>(n) >= out->size - out->used) {
    // Keep only whole lines: cut back to what fitted before this piece.
    out->data[out->used] = '\0';
    out->full = true;
    return;
  }
  out->used += static_cast<size_t>(n);
}

void encode_ice(TextOut* out, const ZephIceInfo& ice) {
  if (ice.ice_ufrag[0]) put(out, "a=ice-ufrag:%s\r\n", ice.ice_ufrag);
  if (ice.ice_pwd[0]) put(out, "a=ice-pwd:%s\r\n", ice.ice_pwd);
  if (ice.ice_options[0]) put(out, "a=ice-options:%s\r\n", ice.ice_options);
  // Each attribute is written only when set; the fingerprint needs both its hash name and its
  // value.
  if (ice.fingerprint_algorithm[0] && ice.fingerprint[0]) {
    put(out, "a=fingerprint:%s %s\r\n", ice.fingerprint_algorithm, ice.fingerprint);
  }
  if (ice.setup[0]) put(out, "a=setup:%s\r\n", ice.setup);
}

int32_t encode_ssrc(TextOut* out, const ZephSsrcInfo& info) {
  // SSRC 0 is refused. encode_media then reports its own failure too, so two messages are written
  // and the code handed upward is 1, not 5012.
  if (info.ssrc == 0) return zeph_error(kZephErrorSdp, "invalid ssrc");
  put(out, "a=ssrc:%u cname:%s\r\n", info.ssrc, info.cname);
  if (info.msid[0]) {
    if (info.msid_tracker[0]) {
      put(out, "a=ssrc:%u msid:%s %s\r\n", info.ssrc, info.msid, info.msid_tracker);
    } else {
      put(out, "a=ssrc:%u msid:%s\r\n", info.ssrc, info.msid);
    }
  }
  if (info.mslabel[0]) put(out, "a=ssrc:%u mslabel:%s\r\n", info.ssrc, info.mslabel);
  if (info.label[0]) put(out, "a=ssrc:%u label:%s\r\n", info.ssrc, info.label);
  return 0;
}

int32_t encode_media(TextOut* out, const ZephMediaDesc& m) {
  // The payload types follow on the m= line, which the next piece ends together with a fixed c=
  // line.
  put(out, "m=%s %u %s", m.type, m.port, m.protocol);
  for (int32_t i = 0; i < m.payloads.count; ++i) put(out, " %u", m.payloads.items[i].payload_type);
  put(out, "\r\nc=IN IP4 0.0.0.0\r\n");
  encode_ice(out, m.ice);
  put(out, "a=mid:%s\r\n", m.mid);
  if (m.msid_stream[0]) {
    if (m.msid_track[0]) {
      put(out, "a=msid:%s %s\r\n", m.msid_stream, m.msid_track);
    } else {
      put(out, "a=msid:%s\r\n", m.msid_stream);
    }
  }
  for (int32_t i = 0; i < m.extmaps.count; ++i) {
    put(out, "a=extmap:%u %s\r\n", m.extmaps.items[i].id, m.extmaps.items[i].uri);
  }
  // The direction flags are tested one by one, so every flag that is set yields its own line.
  if (m.sendonly) put(out, "a=sendonly\r\n");
  if (m.recvonly) put(out, "a=recvonly\r\n");
  if (m.sendrecv) put(out, "a=sendrecv\r\n");
  if (m.inactive) put(out, "a=inactive\r\n");
  if (m.rtcp_mux) put(out, "a=rtcp-mux\r\n");
  if (m.rtcp_rsize) put(out, "a=rtcp-rsize\r\n");
  for (int32_t i = 0; i < m.payloads.count; ++i) {
    const ZephPayload& p = m.payloads.items[i];
    if (p.encoding_params[0]) {
      put(out, "a=rtpmap:%u %s/%u/%s\r\n", p.payload_type, p.encoding_name, p.clock_rate, p.encoding_params);
    } else {
      put(out, "a=rtpmap:%u %s/%u\r\n", p.payload_type, p.encoding_name, p.clock_rate);
    }
    for (int32_t k = 0; k < p.rtcp_fb.count; ++k) put(out, "a=rtcp-fb:%u %s\r\n", p.payload_type, p.rtcp_fb.items[k]);
    if (p.fmtp[0]) put(out, "a=fmtp:%u %s\r\n", p.payload_type, p.fmtp);
  }
  for (int32_t i = 0; i < m.ssrc_infos.count; ++i) {
    if (encode_ssrc(out, m.ssrc_infos.items[i]) != 0) return zeph_error(kZephErrorSignaling, "encode ssrc failed");
  }
  if (m.sctp) put(out, "a=sctp-port:5000\r\n");
  for (int32_t i = 0; i < m.candidates.count; ++i) {
    const ZephCandidate& c = m.candidates.items[i];
    // Candidates are numbered by their index in the list, all as component 1 over UDP.
    put(out, "a=candidate:%d 1 udp 2130706431 %s %u typ %s generation 0\r\n", i, c.address, c.port, c.type);
  }
  return 0;
}

void free_media(ZephMediaDesc* m) {
  // The lists nested in payloads and SSRC groups are released first, since their owners' storage
  // is released right after.
  for (int32_t i = 0; i < m->payloads.count; ++i) zeph_text_list_clear(&m->payloads.items[i].rtcp_fb);
  for (int32_t i = 0; i < m->ssrc_groups.count; ++i) zeph_list_release(&m->ssrc_groups.items[i].ssrcs);
  zeph_list_release(&m->payloads);
  zeph_list_release(&m->candidates);
  zeph_list_release(&m->ssrc_groups);
  zeph_list_release(&m->ssrc_infos);
  zeph_list_release(&m->extmaps);
}

}  // namespace

void zeph_sdp_init(ZephSdp* sdp) { memset(static_cast<void*>(sdp), 0, sizeof(*sdp)); }

void zeph_sdp_free(ZephSdp* sdp) {
  if (!sdp) return;
  zeph_text_list_clear(&sdp->group_mids);
  zeph_text_list_clear(&sdp->msid_stream_ids);
  for (int32_t i = 0; i < sdp->media.count; ++i) free_media(&sdp->media.items[i]);
  zeph_list_release(&sdp->media);
}

int32_t zeph_sdp_encode(const ZephSdp* sdp, char* out_text) {
  // out_text must hold kZephSdpTextSize bytes; it is terminated first, so the caller sees a string
  // even if nothing fits.
  TextOut out{out_text, static_cast<size_t>(kZephSdpTextSize)};
  out_text[0] = '\0';
  put(&out, "v=%s\r\no=%s %s %s %s %s %s\r\ns=%s\r\nt=%" PRId64 " %" PRId64 "\r\na=ice-lite\r\n", sdp->version,
      sdp->username, sdp->session_id, sdp->session_version, sdp->net_type, sdp->addr_type, sdp->unicast_address,
      sdp->session_name, sdp->start_time, sdp->stop_time);
  // The offer carries its bundle as one ready text ("BUNDLE 0 1").
  if (sdp->group_mids.count == 0 && sdp->group_semantics[0]) put(&out, "a=group:%s\r\n", sdp->group_semantics);
  put(&out, "a=msid-semantic: %s", sdp->msid_semantic);
  for (int32_t i = 0; i < sdp->msid_stream_ids.count; ++i) put(&out, " %s", sdp->msid_stream_ids.items[i]);
  put(&out, "\r\n");
  encode_ice(&out, sdp->ice);
  for (int32_t i = 0; i < sdp->media.count; ++i) {
    int32_t rc = encode_media(&out, sdp->media.items[i]);
    // A media error returns at once with the text written so far, before any overflow check.
    if (rc != 0) return rc;
  }
  // A full buffer becomes an error only here, after every section; the text left behind ends after
  // the last piece that fitted.
  if (out.full) return zeph_error(kZephErrorSdp, "sdp text longer than %d bytes", kZephSdpTextSize - 1);
  return 0;
}
