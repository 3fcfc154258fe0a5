// ZephPlayReceive: the receive stage of rtmp://host[:port]/app/stream plays.
// libavformat's rtmp protocol connects and plays (handshake, connect,
// createStream, play) and delivers the stream as FLV; the tags become frames
// in the two compressed rings, video tags as Annex B access units
// (rtmp_video_unit.h).
//
// connect, release and the destructor are called by the player handle (the
// caller of play/stop); run is the receive thread. Every network wait of the
// protocol checks an interrupt callback, so release() ends a blocked read
// within the protocol's poll interval, and connecting gives up after
// kConnectTimeoutMs (a server that accepts and then says nothing).
#pragma once

#include <atomic>
#include <cstdint>

#include "player/player_stages.h"
#include "player/rtmp_video_unit.h"

class ZephContext;
struct AVIOContext;

class ZephPlayReceive : public ZephRtmpReceiveStage {
 public:
  static constexpr int64_t kConnectTimeoutMs = 10000;
  // Room for one tag: the largest compressed video frame a ring slot holds
  // plus its header.
  static constexpr int32_t kTagBytes = 1048576 + 16;

  explicit ZephPlayReceive(ZephContext* context);
  // The thread must have ended (the handle waits for it first).
  ~ZephPlayReceive() override;

  void setInputs(ZephAudioEncoderBuffer* audio, ZephVideoDecoderBuffer* video) override;
  // 0 when the server plays the stream to us; otherwise a non-zero code (the
  // failure is logged). netType must be 0 (rtmp).
  int32_t connect(int32_t netType, const char* server, int32_t port, const char* app,
                  const char* stream) override;
  void release() override;
  void stop() override;
  void run() override;

  // How long connect may wait for the server (kConnectTimeoutMs unless set).
  void setConnectTimeout(int64_t ms) { connectTimeoutMs_ = ms > 0 ? ms : kConnectTimeoutMs; }

  // What the receive thread has put into the rings so far (for the owner's
  // diagnostics and tests).
  int64_t videoFrames() const { return videoFrames_.load(); }
  int64_t audioFrames() const { return audioFrames_.load(); }

 private:
  static int interrupted(void* self);
  static int32_t readBytes(void* self, uint8_t* buf, int32_t size);
  void deliver(int32_t type, const uint8_t* body, int32_t size, int64_t ms);
  void announceAudio(int32_t soundFormat);

  ZephContext* context_;
  ZephAudioEncoderBuffer* audioInput_ = nullptr;
  ZephVideoDecoderBuffer* videoInput_ = nullptr;
  AVIOContext* io_ = nullptr;  // the receive thread's once it runs
  std::atomic<int32_t> abort_{0};
  std::atomic<int64_t> deadlineUs_{0};  // connecting gives up after this; 0 none
  int64_t connectTimeoutMs_ = kConnectTimeoutMs;
  int32_t soundFormat_ = -1;            // of the first audio tag
  ZephRtmpVideoUnits videoUnits_;       // receive thread
  std::atomic<int64_t> videoFrames_{0};
  std::atomic<int64_t> audioFrames_{0};
};

// The creator entered in the player's stage table.
ZephRtmpReceiveStage* zeph_create_play_receive(ZephContext* context);
