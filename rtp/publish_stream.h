// ZephPublishStream: the publishing half of a session's media transport — the
// send history, sending one RTP packet, the answers to the peer's NACK and
// PLI, and the loss check that drives the congestion signal. The packetizer
// (packetizer.h) cuts frames into packets and sends them through here.
//
// Threads: zeph_rtp_send from the publishing thread(s); zeph_publish_on_rtcp
// on the driver thread; zeph_publish_check_loss on the driver thread (report tick).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "rtp/rtcp_codec.h"
#include "rtp/send_history.h"

struct ZephPublishHooks {
  void* user = nullptr;
  // Protects one RTP packet in place (the buffer holds `capacity` bytes, room
  // for the SRTP tag included) and sends it. Called from the publishing and
  // the driver thread: it must serialise the protect step itself.
  int32_t (*send_rtp)(void* user, uint8_t* bytes, int32_t length, int32_t capacity) = nullptr;
  // Asks the video encoder for a key frame: (user, uid, video SSRC, 0).
  void (*key_frame_request)(void* user, int32_t uid, uint32_t ssrc, int32_t code) = nullptr;
  // Congestion signal: (user, uid, video SSRC, 1 losses high / 2 losses low).
  void (*congestion)(void* user, int32_t uid, uint32_t ssrc, int32_t signal) = nullptr;
};

// Above this share of lost packets the congestion signal is 1, below the
// second it is 2.
constexpr double ZEPH_LOSS_HIGH = 0.1;
constexpr double ZEPH_LOSS_LOW = 0.02;

struct ZephPublishStream {
  ZephPublishHooks hooks;
  int32_t uid = 0;
  uint32_t audio_ssrc = 0;
  uint32_t video_ssrc = 0;
  ZephSendHistory history;
  std::atomic<uint32_t> packets_sent{0};  // video packets
  // Answer NACKs from the history; cleared, NACKs are only counted.
  std::atomic<bool> retransmit{true};

  // What the peer told us, for the sender's summary (receive thread writes).
  std::atomic<int64_t> plis_received{0};
  std::atomic<int64_t> nacked_packets{0};       // sequence numbers asked for
  std::atomic<int64_t> twcc_feedback_received{0};

  // RR statistics, written on the driver thread, read by the loss check.
  std::mutex stats_lock;
  uint32_t rr_count = 0;
  int64_t rtt_sum_ms = 0;
  int32_t last_rtt_ms = 0;
  uint8_t last_fraction_lost = 0;
  uint32_t video_cumulative_lost = 0;  // latest, from report blocks about our video
  uint8_t video_fraction_lost = 0;
  uint32_t video_jitter = 0;
  uint32_t video_highest_sequence = 0;
  uint32_t video_reports = 0;

  // Loss check state (driver thread only).
  uint32_t checked_sent = 0;
  uint32_t checked_lost = 0;
  uint32_t checked_reports = 0;
  int32_t last_signal = 0;
};

// 0, or 5011 when memory is short.
int32_t zeph_publish_stream_create(int32_t uid, uint32_t audio_ssrc, uint32_t video_ssrc,
                                   const ZephPublishHooks* hooks, ZephPublishStream** out);
void zeph_publish_stream_destroy(ZephPublishStream* stream);

// Records the unprotected packet in the history, then protects and sends it.
// `capacity` is the size of the buffer behind `bytes`.
int32_t zeph_rtp_send(ZephPublishStream* stream, bool video, uint16_t sequence, uint8_t* bytes, int32_t length,
                      int32_t capacity);

// The publisher's handling of one incoming record: RR statistics, NACK
// answers from the history, PLI to a key-frame request, transport-wide
// feedback counted.
int32_t zeph_publish_on_rtcp(ZephPublishStream* stream, const ZephRtcpPacket* record);

// Newly reported losses over the video packets sent since the previous
// check; nothing happens while no new report or no new packet is there.
int32_t zeph_publish_check_loss(ZephPublishStream* stream);
