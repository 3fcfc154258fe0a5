// The live test source: the moving test pattern encoded with libx264, or with
// libx265 in 8 or 10 bits (Main / Main 10), (zero-latency tuning, one key
// frame a second or only at the start and when asked, parameter sets in band,
// one slice per picture) and the tone encoded with libopus in 20 ms frames.
// It can turn the picture mid-cast, as a phone does:
// the encoder starts again at the swapped size, so the next picture is a key
// frame with new parameter sets.
#pragma once

#include <chrono>
#include <memory>

#include "tools/sender/media_source.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct OpusEncoder;

class LiveSource : public MediaSource {
 public:
  ~LiveSource() override;
  // False with a message when an encoder cannot be opened.
  // `key_on_request`: no periodic key frames, only the first and the asked-for ones.
  // `codec`: 0 H.264, 1 H.265; `bit_depth`: 8, or 10 with H.265.
  bool open(int32_t width, int32_t height, int32_t fps, bool key_on_request, std::string* error, int32_t codec = 0,
            int32_t bit_depth = 8);
  // Each picture is then made at its due time (not ahead of it) and carries
  // that wall-clock time in its capture stripe (frame_stamp.h).
  void set_stamp(bool on) { stamp_ = on; }
  // Turns the picture after `seconds` of pictures, and back as long after
  // that, and so on; 0 never.
  void rotate_every(double seconds) { rotate_pictures_ = static_cast<int64_t>(seconds * fps_ + 0.5); }
  bool next(MediaItem* item, std::string* error) override;

 private:
  bool encode_picture(MediaItem* item, std::string* error);
  bool encode_audio(MediaItem* item, std::string* error);
  bool open_video(int32_t width, int32_t height, std::string* error);
  void close_video();

  int32_t width_ = 0, height_ = 0, fps_ = 30;
  AVCodecContext* video_ = nullptr;
  AVFrame* picture_ = nullptr;   // what the encoder takes
  AVFrame* pattern_ = nullptr;   // 8-bit drawing of a 10-bit picture
  AVPacket* packet_ = nullptr;
  OpusEncoder* opus_ = nullptr;
  int64_t pictures_ = 0;
  int64_t audio_frames_ = 0;
  bool stamp_ = false;
  std::chrono::steady_clock::time_point origin_;  // due time 0, set at the first picture
  int64_t rotate_pictures_ = 0;
  bool key_on_request_ = false;
  int32_t bit_depth_ = 8;
};

// 48 kHz stereo, 20 ms.
constexpr int32_t kOpusRate = 48000;
constexpr int32_t kOpusChannels = 2;
constexpr int32_t kOpusFrameSamples = 960;
