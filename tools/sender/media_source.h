// Where the cast's media comes from: encoded video access units and Opus
// frames in the order they are due, with their RTP timestamps.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sender/h264_units.h"

struct MediaItem {
  bool video = false;
  int64_t due_us = 0;     // when it should leave, from the start of the cast
  uint32_t rtp_time = 0;  // 90 kHz for video, 48 kHz for audio
  bool key = false;
  std::vector<NalUnit> units;  // video: the access unit's NAL units
  std::vector<uint8_t> opus;   // audio: one Opus frame
};

class MediaSource {
 public:
  virtual ~MediaSource() = default;
  // The next item; false at the end of the media or on a failure (then
  // *error says which).
  virtual bool next(MediaItem* item, std::string* error) = 0;
  // Asks for a key frame as soon as possible (PLI, a new peer). Any thread.
  void request_key_frame() { key_wanted_ = true; }
  // The video's codec: 0 H.264, 1 H.265. Known once the source is open.
  int32_t video_codec() const { return video_codec_; }

 protected:
  std::atomic<bool> key_wanted_{true};
  int32_t video_codec_ = 0;
};
