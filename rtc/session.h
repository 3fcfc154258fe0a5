// One WebRTC peer connection: the stream configuration filled by the receive
// stage, the session record, session creation, the signaling half of connect
// and the release of what the session owns.
//
// The transport units (UDP socket, certificate, DTLS, SRTP) are written as
// standalone records; the session holds them through pointers and reaches them
// through ZephSessionTransport, a table of hooks that the code wiring those
// units installs. Without hooks, connect ends once the answer is applied and
// the binding request is built.
#pragma once

#include <atomic>
#include <cstdint>

#include "rtc/sdp_list.h"
#include "rtc/settings.h"

struct ZephFrame;
struct ZephTimer;
struct ZephUdpTransport;
struct ZephCertificate;
struct ZephDtls;
struct ZephSrtp;
struct ZephPacketRing;
struct ZephPlayStream;
struct ZephPublishStream;
struct ZephDataChannel;
struct ZephPacketizer;

typedef void (*ZephFrameCallback)(void* user, ZephFrame* frame);

// Filled by the receive stage before init; embedded in the handle.
struct ZephStreamConfig {
  int32_t local_port;      // local UDP port of the session
  int32_t signaling_port;  // the URL's port, 1985 when the URL has none
  int32_t uid;             // handed to every upward callback
  int32_t controlled;      // 1: p2p session on the ICE-controlled side, DTLS server
  int32_t direction;       // 0 play, 1 publish, 2 both
  // the context's hooks, copied in by the receive stage
  void* streams;
  void (*setMediaConfig)(void* streams, int32_t uid, ZephAudioParam* audio, ZephVideoParam* video);
  void (*sendRequest)(void* streams, int32_t uid, int32_t ssrc, int32_t code);
  // frame delivery; any may be absent
  void* receive_user;
  ZephFrameCallback receive_audio;
  ZephFrameCallback receive_video;
  ZephFrameCallback receive_message;
  char server[64];  // signaling host, dotted IPv4
  char app[32];
  char stream[128];
};

// One remote track's SSRCs; 0 when absent.
struct ZephRemoteSsrcs {
  uint32_t ssrc;
  uint32_t rtx_ssrc;  // from an ssrc-group with semantics FID
  uint32_t fec_ssrc;  // semantics FEC
};

inline bool zeph_remote_ssrcs_match(const ZephRemoteSsrcs& e, uint32_t ssrc) {
  return ssrc != 0 && (e.ssrc == ssrc || e.rtx_ssrc == ssrc || e.fec_ssrc == ssrc);
}

struct ZephRtcSession {
  // flags written by one thread and read by others without locks
  std::atomic<int32_t> dtls_started;
  std::atomic<int32_t> rtp_received;
  int32_t offer_twcc_id;  // header-extension id written into the offer (3)
  std::atomic<int32_t> keepalive_on;
  std::atomic<int32_t> started;
  int32_t remote_port;  // 8000 until the answer names a candidate with a positive port
  int32_t controlled;   // 0 controlling side and DTLS client; 1 controlled side and DTLS server
  int32_t has_datachannel;
  std::atomic<int64_t> last_stun_time;  // µs, monotonic
  int64_t alive_window;                 // µs
  // rings and timers, created by preparation
  ZephPacketRing* receive_ring;
  ZephPacketRing* send_ring_video;
  ZephPacketRing* send_ring_audio;
  ZephTimer* timer_1s;
  ZephTimer* timer_100ms;
  ZephPacketizer* h264_packetizer;
  ZephPacketizer* h265_packetizer;
  ZephAudioParam* remote_audio;
  ZephVideoParam* remote_video;
  ZephPublishStream* publish_stream;
  ZephPlayStream* play_stream;
  ZephDataChannel* data_channel;
  int32_t video_codec;  // negotiated: 0 H.264, 1 H.265
  uint32_t audio_ssrc;
  uint32_t video_ssrc;
  std::atomic<int32_t> connected;
  int32_t twcc_id;  // -1 until the answer supplies one
  ZephStreamConfig* config;
  ZephSettings* settings;
  // transport units, created and driven through ZephSessionTransport
  ZephUdpTransport* udp;
  ZephCertificate* certificate;
  ZephDtls* dtls;
  ZephSrtp* srtp;
  uint8_t* binding_request;  // the stored keepalive, built once at connect
  int32_t binding_request_length;
  ZephRemoteSsrcs remote_audio_ssrcs;
  ZephList<ZephRemoteSsrcs> remote_video_ssrcs;
  int32_t local_video_codec;
  char remote_ice_pwd[64];
  char remote_ice_ufrag[32];
  char remote_fingerprint_algorithm[128];
  char remote_fingerprint[128];
  char local_ice_pwd[64];
  char local_ice_ufrag[16];
  // SHA-256 fingerprint of the shared certificate, as the offer writes it
  char local_fingerprint[128];
};

// Hooks to the transport units. Every hook may be absent; the session then
// does without that step.
struct ZephSessionTransport {
  // Session creation: allocate the UDP and DTLS records and take a reference
  // on the shared certificate, writing its fingerprint into
  // session->local_fingerprint. Non-zero fails init.
  int32_t (*create)(ZephRtcSession* session);
  // Connect after the answer is applied and the binding request is built: UDP
  // set-up towards (peer, peer_port), preparation, receive thread start.
  int32_t (*start)(ZephRtcSession* session, const char* peer, int32_t peer_port);
  // Close: close notify, stop the timers, the receive thread and the DTLS
  // retransmission, free the transport records and drop the certificate reference.
  void (*close)(ZephRtcSession* session);
  // One datagram to the current peer: 0, or the transport's code.
  int32_t (*send)(ZephRtcSession* session, const uint8_t* data, int32_t length);
  // The current peer (host-order IPv4 and port): 0, or non-zero when unknown.
  int32_t (*peer)(ZephRtcSession* session, uint32_t* ipv4, uint16_t* port);
};

// Installs the hooks (copied); null removes them. Call before sessions exist.
void zeph_rtc_set_transport(const ZephSessionTransport* transport);
const ZephSessionTransport* zeph_rtc_transport();

// Algorithm of init: a new session for the handle's settings and configuration.
int32_t zeph_rtc_session_create(ZephSettings* settings, ZephStreamConfig* config, ZephRtcSession** out);

// Signaling for the configured dialect, then the answer is applied; the
// transport start hook takes it from there. 0 or an error code.
int32_t zeph_rtc_connect(ZephRtcSession* session);

// p2p start with the peer's description: apply it, take the direction from it,
// build the binding request, then the transport start hook.
int32_t zeph_p2p_startRtc(ZephRtcSession* session, const char* answer_sdp);

// Parses the answer text and applies it; a malformed answer is reported and
// what was parsed before the bad line is applied all the same.
int32_t zeph_rtc_session_apply_answer_text(ZephRtcSession* session, const char* answer_sdp);

// Closes the session (transport close hook), frees everything it owns and the
// record itself. `trace` is the line written first ("\nwebrtc disconnect\n").
int32_t zeph_rtc_session_close(ZephRtcSession* session, const char* trace);
