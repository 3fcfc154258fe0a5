// The session description model shared by the offer writer and the answer
// reader: records, the text encoder, the line parser and the rules by which an
// answer is applied to a session. Plain code over text: no sockets, no threads.
#pragma once

#include <cstdint>

#include "rtc/sdp_list.h"
#include "base/utils.h"

struct ZephRtcSession;

// Header-extension URI for transport-wide sequence numbers; answers are
// matched against it by substring.
#define ZEPH_SDP_TWCC_URI "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01"
#define ZEPH_SDP_VIDEO_FMTP "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"
#define ZEPH_SDP_OPUS_FMTP "minptime=10;useinbandfec=1"

// Text buffers of the signaling path (offer, rewritten offer, encoder output).
constexpr int32_t kZephSdpTextSize = 12288;

struct ZephIceInfo {
  char ice_ufrag[32];
  char ice_pwd[128];
  char ice_options[128];
  char fingerprint_algorithm[128];
  char fingerprint[128];
  char setup[128];
};

struct ZephPayload {
  uint32_t payload_type;
  char encoding_name[16];
  uint32_t clock_rate;
  char encoding_params[256];  // the channel count for audio
  char fmtp[128];
  ZephTextList rtcp_fb;
};

struct ZephSsrcInfo {
  uint32_t ssrc;
  char cname[64];
  char msid[64];
  char msid_tracker[64];
  char mslabel[64];
  char label[64];
};

struct ZephSsrcGroup {
  ZephList<uint32_t> ssrcs;
  char semantics[64];
};

struct ZephCandidate {
  char address[32];
  uint32_t port;
  char type[32];
};

struct ZephExtmap {
  uint32_t id;
  char uri[128];
};

struct ZephMediaDesc {
  uint32_t port;
  int32_t sctp;  // write "a=sctp-port:5000"
  // direction and RTCP flags
  int32_t rtcp_mux;
  int32_t rtcp_rsize;
  int32_t sendonly;
  int32_t recvonly;
  int32_t sendrecv;
  int32_t inactive;
  char type[16];  // "audio", "video" or "application"
  char mid[64];
  char msid_stream[64];
  char msid_track[64];
  char protocol[64];
  ZephIceInfo ice;
  ZephList<ZephPayload> payloads;
  ZephList<ZephCandidate> candidates;
  ZephList<ZephSsrcGroup> ssrc_groups;
  ZephList<ZephSsrcInfo> ssrc_infos;
  ZephList<ZephExtmap> extmaps;
};

struct ZephSdp {
  int32_t in_media;  // a media line was read: attributes belong to the last section
  int32_t ice_lite;  // session-level a=ice-lite
  int64_t start_time;
  int64_t stop_time;
  ZephIceInfo ice;
  ZephTextList group_mids;
  char group_semantics[16];
  char msid_semantic[64];
  ZephTextList msid_stream_ids;
  ZephList<ZephMediaDesc> media;
  char version[16];
  // origin
  char username[128];
  char session_id[32];
  char session_version[128];
  char net_type[16];
  char addr_type[32];
  char unicast_address[32];
  char session_name[64];
};

// A zeroed description, ready for parse or for building an offer.
void zeph_sdp_init(ZephSdp* sdp);
// Frees the lists (the record itself is the caller's).
void zeph_sdp_free(ZephSdp* sdp);

// Writes the description as text ("\r\n" line ends) into out, a buffer of
// kZephSdpTextSize bytes. 0, or the code of the first failure (an SSRC of 0, or
// text that does not fit); out then holds what was written before it.
int32_t zeph_sdp_encode(const ZephSdp* sdp, char* out);

// Fills a zeroed description from text split at "\n" (carriage returns are
// kept: callers strip them first). 0; 5012 for a line that is not letter, "=",
// text; 1 when a line handler fails. What was parsed before a failing line
// stays in the record.
int32_t zeph_sdp_parse(ZephSdp* sdp, const char* text);

// Builds the local offer for the session (direction 0 play, 1 publish, 2 both),
// stores the local ICE credentials in the session, encodes it and rewrites the
// line ends for the signaling dialect. The caller frees the text with free();
// null only when memory runs out.
char* zeph_sdp_create_offer(ZephRtcSession* session, int32_t direction);

// Fills the description of an offer (no encoding, no line-end rewrite). The
// addresses become host candidates on every section when given (p2p).
int32_t zeph_sdp_build_offer(ZephRtcSession* session, int32_t direction, const ZephTextList* host_addresses,
                             ZephSdp* offer);

// Local IPv4 addresses of the host name, in resolver order, without 127.0.0.x.
void zeph_sdp_host_addresses(ZephTextList* out);
// Replaces the address source of p2p offers (tests); null restores the host name's.
typedef void (*ZephHostAddressSource)(ZephTextList* out);
void zeph_sdp_set_host_address_source(ZephHostAddressSource source);

// Copies what the session needs from a parsed answer and calls the session's
// setMediaConfig hook. The session's remote_audio/remote_video are the caller's
// (zeroed) records; absent ones are skipped.
int32_t zeph_sdp_apply_answer(ZephRtcSession* session, const ZephSdp* sdp);
