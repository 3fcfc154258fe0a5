// How the tags of an rtmp stream (FLV tag bodies) become the player's frames.
//
// Video tag body: [frame type:4 codec:4] [packet type] [composition time:3]
// [NAL units, each behind a 4-byte big-endian length]. Codec 7 is H.264,
// codec 12 H.265; frame type 1 key, 2 inter.
//  - 0x17 / 0x1c with packet type 1: a key frame, the 5 header bytes removed;
//  - 0x17 / 0x1c with packet type 0: the codec configuration, the whole tag
//    (the video decoder reads the codec from its first byte);
//  - 0x27 / 0x2c with packet type 1: an ordinary frame, the 5 header bytes
//    removed, but only when its first NAL unit is a non-key slice (type 1);
//  - anything else is dropped.
// Audio tag body: [format:4 rate:2 size:1 channels:1] [codec data]; the frame
// is the codec data (for AAC it starts with the AAC packet type).
//
// Time stamps are the tags' milliseconds (the synchronisation buffer runs in
// mode 0 for rtmp).
#pragma once

#include <cstdint>

#include "rtp/frame.h"

enum : int32_t {
  ZEPH_FLV_TAG_AUDIO = 8,
  ZEPH_FLV_TAG_VIDEO = 9,
  ZEPH_FLV_TAG_SCRIPT = 18,
};

// Sound formats of the audio tag's first byte (its high four bits).
enum : int32_t {
  ZEPH_FLV_SOUND_AAC = 10,
  ZEPH_FLV_SOUND_SPEEX = 11,
};

// true when the tag becomes a frame; the frame's payload then points into
// `tag`. The frame's other fields are all set (kind and uid 0).
bool zeph_rtmp_video_frame(const uint8_t* tag, int32_t size, int64_t ms, ZephFrame* frame);
bool zeph_rtmp_audio_frame(const uint8_t* tag, int32_t size, int64_t ms, ZephFrame* frame);
