// One WebRTC peer connection: the stream configuration filled by the receive
// stage, the session record, session creation, connect (signaling, then the
// transport), preparation, the datagram demultiplexer, the periodic work
// (zeph_rtc_session_poll), the key-frame request and close.
//
// The session drives the transport units (UDP socket, certificate, DTLS, SRTP)
// through ZephSessionTransport. The built-in table (zeph_rtc_default_transport)
// wires the real units; tests may install their own to stop after signaling.
//
// Threads: create, connect, close and the handle's slots on the caller's
// thread; zeph_rtc_on_datagram and zeph_rtc_session_poll (and everything
// beneath them) on the session's one driver thread (rtc/udp.h), which waits on
// the socket until the next deadline the poll names.
#pragma once

#include <atomic>
#include <cstdint>

#include "rtc/sdp_list.h"
#include "rtc/settings.h"
#include "rtc/stun_schedule.h"

struct ZephFrame;
struct ZephCastStats;
struct ZephUdpTransport;
struct ZephCertificate;
struct ZephDtls;
struct ZephSrtp;
struct ZephPacketRing;
struct ZephPlayStream;
struct ZephPublishStream;
struct ZephDataChannel;
struct ZephRtpPacketizer;
struct ZephRtcpCompound;

typedef void (*ZephFrameCallback)(void* user, ZephFrame* frame);

// Request codes the session passes up through ZephStreamConfig::sendRequest
// (streams, uid, SSRC, code). A publishing session asks its encoder for a key
// frame when the peer sends a PLI, and reports how lossy the peer finds the
// video; every session announces the connected step.
constexpr int32_t kZephRequestKeyFrame = 0;  // SSRC: our video SSRC
constexpr int32_t kZephRequestLossHigh = 1;  // reported losses above ZEPH_LOSS_HIGH
constexpr int32_t kZephRequestLossLow = 2;   // reported losses below ZEPH_LOSS_LOW
constexpr int32_t kZephRequestConnected = 3;  // SSRC 0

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
  // Driver thread (key frame, connected, loss codes).
  void (*sendRequest)(void* streams, int32_t uid, int32_t ssrc, int32_t code);
  // frame delivery; any may be absent
  void* receive_user;
  ZephFrameCallback receive_audio;
  ZephFrameCallback receive_video;
  ZephFrameCallback receive_message;
  // Where the next video unit is assembled, handed back through
  // receive_video (ZephPlayHooks::reserve_video); may be absent.
  uint8_t* (*reserve_video)(void* user, int32_t* capacity);
  ZephCastStats* stats;  // the cast's statistics record, handed to the play stream; may be null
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
  std::atomic<int32_t> started;
  int32_t remote_port;  // 8000 until the answer names a candidate with a positive port
  int32_t controlled;   // 0 controlling side and DTLS client; 1 controlled side and DTLS server
  int32_t peer_full_ice;  // the answer has no a=ice-lite: the peer runs its own checks
  int32_t dtls_server;    // the answer's a=setup:active makes us the DTLS server
  int32_t has_datachannel;
  std::atomic<int64_t> last_stun_time;  // µs, monotonic
  int64_t alive_window;                 // µs
  // Binding requests of the controlling side, and the publisher's loss check
  // (µs of the session clock, 0 until the first poll); driver thread only.
  ZephStunSchedule stun_schedule;
  int64_t next_loss_check_at;
  // rings, created by preparation
  ZephPacketRing* receive_ring;
  ZephPacketRing* send_ring_video;
  ZephPacketRing* send_ring_audio;
  ZephRtpPacketizer* h264_packetizer;
  ZephRtpPacketizer* h265_packetizer;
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
  // Decoded incoming RTCP, reused so that the datagram path does not allocate
  // once it has grown (driver thread only).
  ZephRtcpCompound* rtcp_compound;
};

// Hooks to the transport units. Every hook may be absent; the session then
// does without that step.
struct ZephSessionTransport {
  // Session creation: allocate the UDP and DTLS records and take a reference
  // on the shared certificate, writing its fingerprint into
  // session->local_fingerprint. Non-zero fails init.
  int32_t (*create)(ZephRtcSession* session);
  // Connect after the answer is applied and the binding request is built: UDP
  // set-up towards (peer, peer_port), preparation, driver thread start.
  int32_t (*start)(ZephRtcSession* session, const char* peer, int32_t peer_port);
  // Close: close notify, stop the driver thread, free the transport records
  // and drop the certificate reference.
  void (*close)(ZephRtcSession* session);
  // One datagram to the current peer: 0, or the transport's code.
  int32_t (*send)(ZephRtcSession* session, const uint8_t* data, int32_t length);
  // The current peer (host-order IPv4 and port): 0, or non-zero when unknown.
  int32_t (*peer)(ZephRtcSession* session, uint32_t* ipv4, uint16_t* port);
};

// Installs the hooks (copied); null brings back the built-in table. Call
// before sessions exist.
void zeph_rtc_set_transport(const ZephSessionTransport* transport);
// The table in force: the installed one, else the built-in one.
const ZephSessionTransport* zeph_rtc_transport();
// The built-in table over ZephUdpTransport, ZephCertificate, ZephDtls and ZephSrtp.
const ZephSessionTransport* zeph_rtc_default_transport();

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

// Preparation for direction d (0 play, 1 publish, 2 both): schedules reset,
// DTLS role set, rings, play stream, publishing state and data channel as the
// direction and the answer ask; `started` set last. Called by the transport
// start hook between UDP set-up and the driver thread start.
// 0 or the failing unit's code.
int32_t zeph_rtc_session_prepare(ZephRtcSession* session, int32_t direction);

// Frees what preparation made (the driver must have stopped; the data channel
// is closed by the transport close hook while DTLS still exists).
void zeph_rtc_session_free_media(ZephRtcSession* session);

// One received datagram (driver thread); the bytes may be changed in place.
void zeph_rtc_on_datagram(ZephRtcSession* session, uint8_t* bytes, int32_t length);
// The connected step: `connected`, then sendRequest(…, 0, 3).
void zeph_rtc_on_connected(ZephRtcSession* session);

// The peer is known (the socket is bound towards it): the controlling side's
// first Binding request is due at once. Driver thread.
void zeph_rtc_session_peer_known(ZephRtcSession* session, int64_t now_us);
// Everything of the session that is due at `now_us` (session clock): Binding
// requests and keepalives, the DTLS handshake's retransmissions, the play
// stream's NACK checks and receiver reports, the publisher's loss check once a
// second. Returns the next absolute deadline on the same clock (INT64_MAX for
// none). Driver thread; callable from tests with a steered clock.
int64_t zeph_rtc_session_poll(ZephRtcSession* session, int64_t now_us);
// The publisher's loss check runs this often while connected.
constexpr int64_t kZephLossCheckIntervalUs = 1000000;

// Key-frame request: 6000 without a session, 1 without a play stream or video
// track, 0 for a non-zero flag; else the video caches wait for a key frame
// again and a PLI goes out (its result).
int32_t zeph_rtc_request_key_frame(ZephRtcSession* session, int32_t flag);

// 1 while an accepted STUN message is less than `alive_window` old; 0 before
// the first one.
int32_t zeph_rtc_is_alive(const ZephRtcSession* session);
