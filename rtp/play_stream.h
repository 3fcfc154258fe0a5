// ZephPlayStream: the receive side of one RTC session. It takes each RTP
// datagram from the session's demultiplexer, files it under the audio or the
// video track by SSRC, hands Opus payloads straight up, rebuilds video frames
// (frame_assembly.h) and keeps the sender informed (feedback.h: NACK, PLI,
// RR, XR).
//
// The stream knows nothing of the session: what it needs from it comes
// through ZephPlayHooks (SRTP unprotect, sending one RTCP packet, the frame
// callbacks of the stream configuration).
//
// Threads: zeph_play_on_rtp, zeph_rtcp_dispatch and zeph_play_stream_poll
// run on the session's driver thread; zeph_play_request_key_frame on any
// thread. The track lock keeps the window, the report statistics and the last-SR
// fields whole between them.
#pragma once

#include <cstdint>
#include <mutex>

#include "rtp/frame.h"
#include "base/buffer.h"
#include "rtp/cast_stats.h"
#include "rtp/frame_assembly.h"
#include "rtp/key_frame_requester.h"
#include "rtp/nack_queue.h"
#include "rtp/play_stream_ring.h"
#include "rtp/receive_statistics.h"
#include "rtp/receive_window.h"
#include "rtp/rtp_codec.h"
#include "rtp/twcc_feedback.h"

// What an unprotect hook answers for a packet it has seen before (libsrtp's
// replay status): such a packet is dropped without a word.
constexpr int32_t ZEPH_UNPROTECT_REPLAY = 9;

typedef void (*ZephMediaFrameCallback)(void* user, ZephFrame* frame);

// One remote track's SSRCs (primary, FID retransmission group, FEC group);
// 0 when absent. A packet belongs to the track when it carries any of them.
struct ZephTrackSsrcs {
  uint32_t ssrc = 0;
  uint32_t rtx_ssrc = 0;
  uint32_t fec_ssrc = 0;
};

inline bool zeph_track_ssrcs_match(const ZephTrackSsrcs& e, uint32_t ssrc) {
  return ssrc != 0 && (e.ssrc == ssrc || e.rtx_ssrc == ssrc || e.fec_ssrc == ssrc);
}

struct ZephPlayHooks {
  void* user = nullptr;
  // Removes SRTP in place and updates *length: 0, 9 when the packet was seen
  // before (dropped silently), or another failure code. Absent: the datagrams
  // are plaintext.
  int32_t (*unprotect_rtp)(void* user, uint8_t* bytes, int32_t* length) = nullptr;
  // Protects one RTCP packet in place (the buffer holds `capacity` bytes, at
  // least length + the SRTCP trailer) and sends it alone in one datagram.
  // Called from the driver thread and key-frame requests:
  // it must serialise the protect step itself. Absent: nothing is sent.
  int32_t (*send_rtcp)(void* user, uint8_t* bytes, int32_t length, int32_t capacity) = nullptr;
  // Frame delivery, called synchronously on the driver thread; the callee
  // copies what it keeps. Either may be absent.
  void* receive_user = nullptr;
  ZephMediaFrameCallback receive_audio = nullptr;
  ZephMediaFrameCallback receive_video = nullptr;
  // Where frame assembly writes the next video unit, so that the receiver
  // keeps it without a copy: room for *capacity bytes (set by the callee),
  // asked for on the driver thread right before each assembly. When
  // receive_video then gets a frame whose payload is that buffer, the unit
  // lies there already; a frame that was dropped on the way never arrives
  // and the buffer is simply offered again. Absent, or null returned (no
  // room): assembly writes into its own buffer and receive_video copies.
  uint8_t* (*reserve_video)(void* user, int32_t* capacity) = nullptr;
};

struct ZephPlayConfig {
  int32_t video_codec = 0;  // 0 H.264, 1 H.265
  int32_t uid = 0;          // copied into every delivered frame
  ZephTrackSsrcs audio;
  const ZephTrackSsrcs* video = nullptr;  // copied
  int32_t video_count = 0;
  // Our own SSRCs: the sender SSRC of the receiver reports (and of the
  // transport-wide feedback) of each track.
  uint32_t local_audio_ssrc = 0;
  uint32_t local_video_ssrc = 0;
  // Header-extension id of transport-wide sequence numbers when the answer
  // accepted it, else -1: no transport-wide feedback.
  int32_t twcc_id = -1;
  // The session's receive ring; absent: the stream makes its own of 1500 slots.
  ZephPacketRing* ring = nullptr;
  ZephPlayHooks hooks;
  // The cast's statistics record (not owned); absent: nothing is counted.
  ZephCastStats* stats = nullptr;
};

struct ZephRecvTrack {
  uint32_t ssrc = 0;  // primary SSRC: sender and media SSRC of NACK and PLI
  uint32_t local_ssrc = 0;  // ours: sender SSRC of the track's RR
  bool is_audio = false;
  int32_t uid = 0;

  // Guarded by `lock`: written on the driver thread, read by the reports (driver thread) and key-frame requests.
  std::mutex lock;
  uint64_t sr_ntp = 0;
  uint32_t sr_rtp_timestamp = 0;
  int64_t sr_received_at = 0;  // µs monotonic, 0 until the first SR
  ZephRecvWindow window;
  ZephRecvStats stats;  // what the RR reports

  ZephNackQueue nack;  // driver thread only
  // RTP timestamp of the newest packet (driver thread only).
  bool have_timestamp = false;
  uint32_t last_timestamp = 0;
  ZephKeyFrameRequester key_request;  // video track only; locks itself
  ZephVideoCache* cache = nullptr;  // video track only
};

struct ZephPlayStream {
  ZephPacketRing* packet_ring = nullptr;
  bool owns_ring = false;
  ZephRtpPacket packet;  // the packet being processed
  ZephBuffer cursor;
  ZephRecvTrack audio_track;
  ZephRecvTrack video_track;
  ZephPlayHooks hooks;
  int32_t uid = 0;
  ZephTrackSsrcs audio_ssrcs;
  ZephTrackSsrcs* video_ssrcs = nullptr;
  int32_t video_ssrc_count = 0;
  int64_t next_report_at = 0;  // µs of the session clock; 0 until the first poll
  ZephCastStats* stats = nullptr;  // not owned; may be absent

  // Transport-wide feedback, when negotiated: recorded on the receive path,
  // written there (100 packets) or from the poll; the lock orders both.
  int32_t twcc_id = -1;
  std::mutex twcc_lock;
  ZephTwccRecorder twcc;
};

// Receiver reports (RR, XR) go out this often.
constexpr int64_t ZEPH_PLAY_REPORT_INTERVAL_US = 1000000;

// 0, or 5011 when memory is short.
int32_t zeph_play_stream_create(const ZephPlayConfig* config, ZephPlayStream** out);
void zeph_play_stream_destroy(ZephPlayStream* stream);

// One RTP datagram (first byte 0x80-0xBF, at least 13 bytes, second byte
// outside 192-223), still SRTP-protected when an unprotect hook is set; it is
// unprotected in place. 0 or an error code that the caller only logs.
int32_t zeph_play_on_rtp(ZephPlayStream* stream, uint8_t* datagram, int32_t length);

// The stream's periodic work at `now_us` (session clock): NACK checks of
// both tracks that are due, key-frame request retries, transport-wide
// feedback when negotiated, and the receiver reports once per report
// interval (the first one interval after the first poll). Returns the next
// absolute deadline in µs of the same clock (INT64_MAX when nothing waits).
// Driver thread.
int64_t zeph_play_stream_poll(ZephPlayStream* stream, int64_t now_us);

// The decoder failed on a frame or misses a reference: the sender is asked
// for a key frame (rate-limited). 1 when the
// stream has no video track, else 0 or the PLI's result.
int32_t zeph_play_request_key_frame(ZephPlayStream* stream);

// A reason for a key frame on the video track came up (receive path): delta
// frames are held back until one arrives, and a PLI goes out when the rate
// limit allows.
int32_t zeph_play_want_key_frame(ZephPlayStream* stream, ZephKeyFrameReason reason);


// The track a packet SSRC belongs to, or null.
ZephRecvTrack* zeph_play_track_for(ZephPlayStream* stream, uint32_t ssrc);
