// ZephAudioRechunker: cuts a PCM stream into frames of a fixed byte size (the
// 20 ms frames of 44.1 kHz stereo are 3528 bytes), carrying the remainder into
// the next call. One thread; no allocation after the first push.
#pragma once

#include <cstdint>

// Receives PCM frames; the bytes are valid during the call only.
class ZephAudioPcmSink {
 public:
  virtual ~ZephAudioPcmSink() = default;
  virtual void onAudioData(const uint8_t* pcm, int32_t bytes, int64_t pts) = 0;
};

class ZephAudioRechunker {
 public:
  static constexpr int32_t kBufferBytes = 10240;

  // frameBytes: size of each frame handed out (0 < frameBytes <= 5120).
  explicit ZephAudioRechunker(int32_t frameBytes);
  ~ZephAudioRechunker();
  ZephAudioRechunker(const ZephAudioRechunker&) = delete;
  ZephAudioRechunker& operator=(const ZephAudioRechunker&) = delete;

  // Appends pcm and hands every whole frame to sink. Returns the number of
  // frames handed out, or -1 when the input cannot be held (it is dropped).
  int32_t push(const uint8_t* pcm, int32_t bytes, int64_t pts, ZephAudioPcmSink* sink);
  int32_t held() const { return held_; }
  int32_t frameBytes() const { return frameBytes_; }

 private:
  int32_t frameBytes_;
  uint8_t* buffer_ = nullptr;  // created on first need
  int32_t held_ = 0;
};
