// The publishing end of a cast: answers the receiver's offer with a
// controlled p2p session (ICE-lite responder, DTLS server, send only) and
// publishes the media source's items over it once the SRTP keys exist.
//
// Threads: on_offer on the signaling server's thread; publish and ready from
// the media loop; the PLI answer on the session's receive thread. One lock
// guards the current session.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "rtc/rtc_handle.h"
#include "tools/sender/media_source.h"

// What the receiver's RTCP said about our video so far.
struct CastFeedback {
  int64_t plis = 0;
  int64_t nacked_packets = 0;  // sequence numbers asked for
  int64_t twcc_feedback = 0;   // transport-wide feedback packets
  int64_t reports = 0;         // receiver reports about our video
  int64_t video_packets = 0;   // video RTP packets sent, retransmissions not counted
  // From the last of those reports.
  uint32_t fraction_lost = 0;  // in 1/256
  int64_t cumulative_lost = 0;
  uint32_t highest_sequence = 0;
  uint32_t jitter = 0;         // 90 kHz units
};

class CastSession {
 public:
  // `address`: our IPv4 address as written into the description's candidates;
  // `signaling_port`: the port the receiver posted to.
  CastSession(const std::string& address, int32_t signaling_port, MediaSource* source);
  ~CastSession();
  CastSession(const CastSession&) = delete;
  CastSession& operator=(const CastSession&) = delete;

  // Only offers from this address are answered (empty: any).
  void set_allowed_peer(const std::string& address);

  // The signaling request: (peer address, path, body) -> the HTTP reply. A
  // new offer replaces the session in place.
  std::string on_offer(const std::string& peer, const std::string& path, const std::string& body);

  // The SRTP keys of the current session are installed.
  bool ready();
  // Sends one item when ready. Before the first key frame after the keys,
  // video is held back (the receiver could not decode it). True when sent.
  bool publish(const MediaItem& item);
  void close();
  // Whether NACKs are answered (default); set before the receiver connects.
  void set_retransmit(bool on) { retransmit_ = on; }
  // Counts of the current session plus those of sessions it replaced.
  CastFeedback feedback();

  int64_t video_frames() const { return video_frames_.load(); }
  int64_t audio_frames() const { return audio_frames_.load(); }
  int64_t key_requests() const { return key_requests_.load(); }
  int32_t offers() const { return offers_.load(); }

 private:
  static void on_key_frame_request(void* user, int32_t uid, uint32_t ssrc, int32_t code);
  bool ready_locked();
  CastFeedback feedback_locked();

  std::string address_;
  int32_t signaling_port_;
  MediaSource* source_;
  std::mutex lock_;
  ZephSettings settings_;
  ZephRtcHandle* handle_ = nullptr;
  std::string allowed_peer_;
  bool was_ready_ = false;
  bool waiting_key_ = true;
  std::atomic<int64_t> video_frames_{0};
  std::atomic<int64_t> audio_frames_{0};
  std::atomic<int64_t> key_requests_{0};
  std::atomic<int32_t> offers_{0};
  bool retransmit_ = true;
  CastFeedback earlier_;  // counts of replaced sessions
};

// A UDP port that was free a moment ago (0 when none could be found).
int32_t free_udp_port();
