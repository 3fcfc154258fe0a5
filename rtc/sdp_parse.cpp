// SDP line parser (RFC 4566 syntax with the WebRTC attributes this program
// reads). Each line handler fails with its own message; the parse then adds one
// line naming the failing SDP line.
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "rtc/errors.h"
#include "base/log.h"
#include "rtc/sdp.h"

namespace {

// split_attribute writes a name and a value of this size, so both must be declared with kAttrSize.
constexpr size_t kAttrSize = 128;  // attribute names and values: up to 127 characters

// Owned tokens of a space split, freed by the destructor.
struct Words {
  ZephTokenList list;
  // The split runs on a copy, which is freed once the tokens are in list. The tokens are released
  // by the destructor.
  Words(const char* text, const char* delimiters) {
    size_t n = strlen(text);
    char* copy = static_cast<char*>(malloc(n + 1));
    memcpy(copy, text, n + 1);
    zeph_split(copy, delimiters, &list);
    free(copy);
  }
  ~Words() { zeph_token_list_clear(&list); }
  Words(const Words&) = delete;
  Words& operator=(const Words&) = delete;
  int32_t count() const { return list.count; }
  const char* operator[](int32_t i) const { return list.items[i]; }
};

// There is no error check. Text that does not start with a number gives 0, and parsing stops at
// the first non-digit: "3/sendrecv" gives 3.
uint32_t to_u32(const char* text) { return static_cast<uint32_t>(strtoul(text, nullptr, 10)); }

// name = text before the first ":", value = text after it; without a colon both
// are the whole text.
void split_attribute(const char* text, char* name, char* value) {
  // Example: "rtpmap:111 opus/48000/2" gives the name "rtpmap" and the value "111 opus/48000/2".
  // "rtcp-mux" gives "rtcp-mux" for both.
  const char* colon = strchr(text, ':');
  if (!colon) {
    zeph_copy_text(name, kAttrSize, text);
    zeph_copy_text(value, kAttrSize, text);
    return;
  }
  size_t n = static_cast<size_t>(colon - text);
  // Names longer than 127 characters are cut, so an overlong name matches no handler and is
  // ignored.
  if (n >= kAttrSize) n = kAttrSize - 1;
  memcpy(name, text, n);
  name[n] = '\0';
  zeph_copy_text(value, kAttrSize, colon + 1);
}

ZephPayload* find_payload(ZephMediaDesc* m, uint32_t type) {
  for (int32_t i = 0; i < m->payloads.count; ++i) {
    if (m->payloads.items[i].payload_type == type) return &m->payloads.items[i];
  }
  return nullptr;
}

// Each field keeps the first value it received.
void set_once(char* field, size_t size, const char* value) {
  if (!field[0]) zeph_copy_text(field, size, value);
}

int32_t parse_ice_attribute(ZephIceInfo* ice, const char* name, const char* value) {
  if (strcmp(name, "ice-ufrag") == 0) {
    set_once(ice->ice_ufrag, sizeof(ice->ice_ufrag), value);
  } else if (strcmp(name, "ice-pwd") == 0) {
    set_once(ice->ice_pwd, sizeof(ice->ice_pwd), value);
  } else if (strcmp(name, "ice-options") == 0) {
    set_once(ice->ice_options, sizeof(ice->ice_options), value);
  } else if (strcmp(name, "setup") == 0) {
    set_once(ice->setup, sizeof(ice->setup), value);
  } else if (strcmp(name, "fingerprint") == 0) {
    const char* space = strchr(value, ' ');
    // A fingerprint without a space between algorithm and value is skipped without an error.
    if (!space) return 0;
    // The algorithm also keeps its first value. "sha-256 AB:CD" gives the algorithm "sha-256" and
    // the fingerprint "AB:CD".
    if (!ice->fingerprint_algorithm[0]) {
      size_t n = static_cast<size_t>(space - value);
      if (n >= sizeof(ice->fingerprint_algorithm)) n = sizeof(ice->fingerprint_algorithm) - 1;
      memcpy(ice->fingerprint_algorithm, value, n);
      ice->fingerprint_algorithm[n] = '\0';
    }
    set_once(ice->fingerprint, sizeof(ice->fingerprint), space + 1);
  }
  // Attributes with unknown names end up here and are accepted without effect.
  return 0;
}

int32_t parse_origin(ZephSdp* sdp, const char* rest) {
  Words w(rest, " ");
  // Words beyond the sixth are ignored.
  if (w.count() < 6) return zeph_error(kZephErrorSdp, "invalid origin line=%s", rest);
  zeph_copy_text(sdp->username, w[0]);
  zeph_copy_text(sdp->session_id, w[1]);
  zeph_copy_text(sdp->session_version, w[2]);
  zeph_copy_text(sdp->net_type, w[3]);
  zeph_copy_text(sdp->addr_type, w[4]);
  zeph_copy_text(sdp->unicast_address, w[5]);
  return 0;
}

int32_t parse_timing(ZephSdp* sdp, const char* rest) {
  Words w(rest, " ");
  if (w.count() < 2) return zeph_error(kZephErrorSdp, "invalid timing line=%s", rest);
  sdp->start_time = strtoll(w[0], nullptr, 10);
  sdp->stop_time = strtoll(w[1], nullptr, 10);
  return 0;
}

int32_t parse_media_line(ZephSdp* sdp, const char* line) {
  // The words come after "m=". Example: "m=video 9 UDP/TLS/RTP/SAVPF 125 126" gives the type
  // video, port 9, that protocol, and two payloads whose names stay empty until their rtpmap
  // lines. A non-numeric format such as "webrtc-datachannel" becomes payload type 0.
  Words w(line + 2, " ");
  if (w.count() < 4) {
    return zeph_error(kZephErrorSignaling, "rtcsdp_parse_media_description error content=%s", line);
  }
  ZephMediaDesc blank;
  memset(static_cast<void*>(&blank), 0, sizeof(blank));
  ZephMediaDesc* m = zeph_list_append(&sdp->media, blank);
  if (!m) return zeph_error(kZephErrorSignaling, "no memory for media line");
  zeph_copy_text(m->type, w[0]);
  m->port = to_u32(w[1]);
  zeph_copy_text(m->protocol, w[2]);
  for (int32_t i = 3; i < w.count(); ++i) {
    ZephPayload p;
    memset(static_cast<void*>(&p), 0, sizeof(p));
    p.payload_type = to_u32(w[i]);
    zeph_list_append(&m->payloads, p);
  }
  // From here on, every a= line belongs to this section, the last one in the list.
  sdp->in_media = 1;
  return 0;
}

int32_t parse_session_attribute(ZephSdp* sdp, const char* text) {
  char name[kAttrSize];
  char value[kAttrSize];
  split_attribute(text, name, value);
  if (strcmp(name, "ice-lite") == 0) {
    sdp->ice_lite = 1;
    return 0;
  }
  if (strcmp(name, "group") == 0) {
    // Example: "BUNDLE 0 1" stores "BUNDLE" as the semantics and "0" and "1" as mids. The value
    // was already cut to 127 characters by split_attribute.
    Words w(value, " ");
    if (w.count() > 0) zeph_copy_text(sdp->group_semantics, w[0]);
    for (int32_t i = 1; i < w.count(); ++i) zeph_text_list_add(&sdp->group_mids, w[i]);
    return 0;
  }
  if (strcmp(name, "msid-semantic") == 0) {
    Words w(value, " ");
    if (w.count() > 0) zeph_copy_text(sdp->msid_semantic, w[0]);
    for (int32_t i = 1; i < w.count(); ++i) zeph_text_list_add(&sdp->msid_stream_ids, w[i]);
    return 0;
  }
  return parse_ice_attribute(&sdp->ice, name, value);
}

int32_t parse_extmap(ZephMediaDesc* m, const char* value) {
  const char* space = strchr(value, ' ');
  if (!space) return zeph_error(kZephErrorSdp, "invalid extmap line=%s", value);
  ZephExtmap ext;
  memset(&ext, 0, sizeof(ext));
  ext.id = to_u32(value);
  for (int32_t i = 0; i < m->extmaps.count; ++i) {
    // Two extmaps with the same id in one section fail the whole parse.
    if (m->extmaps.items[i].id == ext.id) return zeph_error(kZephErrorSdp, "duplicate ext id: %d", ext.id);
  }
  zeph_copy_text(ext.uri, space + 1);
  zeph_list_append(&m->extmaps, ext);
  return 0;
}

int32_t parse_rtpmap(ZephMediaDesc* m, const char* value) {
  const char* space = strchr(value, ' ');
  if (!space) return zeph_error(kZephErrorSdp, "invalid rtpmap line=%s", value);
  // Example: "111 opus/48000/2" splits into "opus", "48000" and "2". Without the third part,
  // encoding_params stays empty.
  Words parts(space + 1, "/");
  if (parts.count() < 2) return zeph_error(kZephErrorSdp, "invalid rtpmap line=%s", value);
  uint32_t type = to_u32(value);
  ZephPayload* p = find_payload(m, type);
  // An rtpmap, rtcp-fb or fmtp line for a payload type that is missing from the section's m= line
  // fails the parse.
  if (!p) return zeph_error(kZephErrorSdp, "can not find payload %d when pase rtpmap", type);
  zeph_copy_text(p->encoding_name, parts[0]);
  p->clock_rate = to_u32(parts[1]);
  if (parts.count() > 2) zeph_copy_text(p->encoding_params, parts[2]);
  return 0;
}

int32_t parse_rtcp_fb(ZephMediaDesc* m, const char* value) {
  const char* space = strchr(value, ' ');
  if (!space) return zeph_error(kZephErrorSdp, "invalid rtcp-fb line=%s", value);
  uint32_t type = to_u32(value);
  ZephPayload* p = find_payload(m, type);
  if (!p) return zeph_error(kZephErrorSdp, "can not find payload %d when pase rtcp-fb", type);
  // Everything after the first space is kept as one entry, so "125 nack pli" stores "nack pli".
  zeph_text_list_add(&p->rtcp_fb, space + 1);
  return 0;
}

int32_t parse_fmtp(ZephMediaDesc* m, const char* value) {
  Words w(value, " ");
  if (w.count() < 1) return zeph_error(kZephErrorSdp, "can not find payload when pase fmtp");
  uint32_t type = to_u32(w[0]);
  ZephPayload* p = find_payload(m, type);
  if (!p) return zeph_error(kZephErrorSdp, "can not find payload %d when pase fmtp", type);
  // Only the first word after the payload type is kept, for example "minptime=10;useinbandfec=1".
  // Any text after a further space is dropped.
  if (w.count() > 1) zeph_copy_text(p->fmtp, w[1]);
  return 0;
}

ZephSsrcInfo* find_or_add_ssrc(ZephMediaDesc* m, uint32_t ssrc) {
  for (int32_t i = 0; i < m->ssrc_infos.count; ++i) {
    // All a=ssrc lines for the same SSRC update one entry, in the order they appear.
    if (m->ssrc_infos.items[i].ssrc == ssrc) return &m->ssrc_infos.items[i];
  }
  ZephSsrcInfo info;
  memset(&info, 0, sizeof(info));
  info.ssrc = ssrc;
  return zeph_list_append(&m->ssrc_infos, info);
}

int32_t parse_ssrc(ZephMediaDesc* m, const char* value) {
  // "<ssrc> <attr>:<value>"; a line without the attribute part carries nothing
  // this program reads and is skipped.
  const char* space = strchr(value, ' ');
  if (!space) return 0;
  const char* colon = strchr(space + 1, ':');
  if (!colon) return 0;
  char attr[kAttrSize];
  size_t n = static_cast<size_t>(colon - (space + 1));
  if (n >= sizeof(attr)) n = sizeof(attr) - 1;
  memcpy(attr, space + 1, n);
  attr[n] = '\0';
  const char* attr_value = colon + 1;

  // The entry is created before the attribute is checked, so an SSRC with only unknown attributes
  // is still listed.
  ZephSsrcInfo* info = find_or_add_ssrc(m, to_u32(value));
  if (!info) return zeph_error(kZephErrorSignaling, "no memory for ssrc line");
  if (strcmp(attr, "cname") == 0) {
    zeph_copy_text(info->cname, attr_value);
  } else if (strcmp(attr, "msid") == 0) {
    Words w(attr_value, " ");
    // "msid:stream track" gives msid "stream" and msid_tracker "track". A lone stream id leaves
    // the tracker for fill_ssrc_labels.
    if (w.count() < 1) return zeph_error(kZephErrorSdp, "invalid ssrc line=%s", value);
    zeph_copy_text(info->msid, w[0]);
    if (w.count() > 1) zeph_copy_text(info->msid_tracker, w[1]);
  } else if (strcmp(attr, "mslabel") == 0) {
    zeph_copy_text(info->mslabel, attr_value);
  } else if (strcmp(attr, "label") == 0) {
    zeph_copy_text(info->label, attr_value);
  }
  return 0;
}

int32_t parse_ssrc_group(ZephMediaDesc* m, const char* value) {
  Words w(value, " ");
  // The line needs a semantics word followed by at least two SSRCs, for example "FID 1000 2000".
  if (w.count() < 3) return zeph_error(kZephErrorSdp, "invalid ssrc-group line=%s", value);
  ZephSsrcGroup group;
  memset(static_cast<void*>(&group), 0, sizeof(group));
  zeph_copy_text(group.semantics, w[0]);
  for (int32_t i = 1; i < w.count(); ++i) zeph_list_append(&group.ssrcs, to_u32(w[i]));
  // The group is copied bytewise, so its SSRC storage now belongs to the section's copy. It is
  // released here only when that copy could not be stored.
  if (!zeph_list_append(&m->ssrc_groups, group)) {
    zeph_list_release(&group.ssrcs);
    return zeph_error(kZephErrorSignaling, "no memory for ssrc-group line");
  }
  return 0;
}

int32_t parse_candidate(ZephMediaDesc* m, const char* value) {
  Words w(value, " ");
  // The value is "foundation component transport priority address port typ type". Only the address
  // (fifth word), the port (sixth) and the type (eighth) are kept.
  if (w.count() < 8) return zeph_error(kZephErrorSdp, "invalid candidate line=%s", value);
  ZephCandidate c;
  memset(&c, 0, sizeof(c));
  zeph_copy_text(c.address, w[4]);
  c.port = to_u32(w[5]);
  zeph_copy_text(c.type, w[7]);
  zeph_list_append(&m->candidates, c);
  return 0;
}

int32_t parse_media_attribute(ZephMediaDesc* m, const char* text) {
  char name[kAttrSize];
  char value[kAttrSize];
  split_attribute(text, name, value);
  if (strcmp(name, "extmap") == 0) return parse_extmap(m, value);
  if (strcmp(name, "rtpmap") == 0) return parse_rtpmap(m, value);
  // a=rtcp is accepted and ignored.
  if (strcmp(name, "rtcp") == 0) return 0;
  if (strcmp(name, "rtcp-fb") == 0) return parse_rtcp_fb(m, value);
  if (strcmp(name, "fmtp") == 0) return parse_fmtp(m, value);
  if (strcmp(name, "mid") == 0) {
    zeph_copy_text(m->mid, value);
    return 0;
  }
  if (strcmp(name, "msid") == 0) {
    Words w(value, " ");
    if (w.count() >= 2) {
      zeph_copy_text(m->msid_stream, w[0]);
      zeph_copy_text(m->msid_track, w[1]);
    }
    return 0;
  }
  if (strcmp(name, "ssrc") == 0) return parse_ssrc(m, value);
  if (strcmp(name, "ssrc-group") == 0) return parse_ssrc_group(m, value);
  if (strcmp(name, "candidate") == 0) return parse_candidate(m, value);
  struct Flag {
    const char* name;
    // Each flag attribute is paired with a pointer to the member it sets to 1. Names found neither
    // in this table nor above fall through to the ICE attributes.
    int32_t ZephMediaDesc::*field;
  } const flags[] = {
      {"rtcp-mux", &ZephMediaDesc::rtcp_mux}, {"rtcp-rsize", &ZephMediaDesc::rtcp_rsize},
      {"recvonly", &ZephMediaDesc::recvonly}, {"sendonly", &ZephMediaDesc::sendonly},
      {"sendrecv", &ZephMediaDesc::sendrecv}, {"inactive", &ZephMediaDesc::inactive},
  };
  for (const Flag& f : flags) {
    if (strcmp(name, f.name) == 0) {
      m->*f.field = 1;
      return 0;
    }
  }
  return parse_ice_attribute(&m->ice, name, value);
}

int32_t parse_line(ZephSdp* sdp, const char* line) {
  const char* rest = line + 2;
  // Once a media line has been read, only a=, c= and m= lines are handled. All other lines are
  // logged and skipped, even session-level ones that appear after the first m= line.
  if (sdp->in_media && line[0] != 'a' && line[0] != 'c' && line[0] != 'm') {
    zeph_trace(ZEPH_LOG_TRACE, "ignore media line=%s", line);
    return 0;
  }
  switch (line[0]) {
    case 'v':
      // An empty version value is stored as "0".
      zeph_copy_text(sdp->version, rest[0] ? rest : "0");
      return 0;
    case 'o':
      return parse_origin(sdp, rest);
    case 's':
      zeph_copy_text(sdp->session_name, rest);
      return 0;
    case 'c':
      return 0;
    case 't':
      return parse_timing(sdp, rest);
    case 'm':
      return parse_media_line(sdp, line);
    case 'a':
      // in_media is set only after a section was appended, so count is at least 1 here.
      if (sdp->in_media) return parse_media_attribute(&sdp->media.items[sdp->media.count - 1], rest);
      return parse_session_attribute(sdp, rest);
    default:
      zeph_trace(ZEPH_LOG_TRACE, "ignore sdp line=%s", line);
      return 0;
  }
}

// SSRC infos without their own msid or labels take the section's a=msid values.
void fill_ssrc_labels(ZephSdp* sdp) {
  for (int32_t i = 0; i < sdp->media.count; ++i) {
    ZephMediaDesc& m = sdp->media.items[i];
    for (int32_t k = 0; k < m.ssrc_infos.count; ++k) {
      ZephSsrcInfo& info = m.ssrc_infos.items[k];
      if (!info.msid[0]) zeph_copy_text(info.msid, m.msid_stream);
      if (!info.msid_tracker[0]) zeph_copy_text(info.msid_tracker, m.msid_track);
      if (!info.mslabel[0]) zeph_copy_text(info.mslabel, m.msid_stream);
      if (!info.label[0]) zeph_copy_text(info.label, m.msid_track);
    }
  }
}

}  // namespace

int32_t zeph_sdp_parse(ZephSdp* sdp, const char* text) {
  if (!sdp || !text) return zeph_error(kZephErrorSdp, "invalid sdp line=%s", "(none)");
  Words lines(text, "\n");
  int32_t rc = 0;
  for (int32_t i = 0; i < lines.count(); ++i) {
    const char* line = lines[i];
    // Every line must start with one character followed by "=", which is why parse_line can read
    // line[0] and skip two characters. A leftover carriage return stays at the end of the value.
    if (strlen(line) < 2 || line[1] != '=') {
      rc = zeph_error(kZephErrorSdp, "invalid sdp line=%s", line);
      break;
    }
    if (parse_line(sdp, line) != 0) {
      rc = zeph_error(kZephErrorSignaling, "parse sdp line failed:%s", line);
      break;
    }
  }
  // The labels are filled even after a failing line, so the partial record is completed in the
  // same way.
  fill_ssrc_labels(sdp);
  return rc;
}
