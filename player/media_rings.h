// The player's four rings: compressed audio and video filled by the receive
// stage, decoded audio and pictures filled by the decoding threads.
#pragma once

#include <cstdint>

#include "player/media_buffer.h"

// Compressed audio: one codec frame (an Opus packet) per slot.
class ZephAudioEncoderBuffer : public ZephMediaBuffer {
 public:
  static constexpr uint32_t kSlotSize = 1024;
  explicit ZephAudioEncoderBuffer(uint32_t capacity = 10) { initialise(capacity, kSlotSize); }
};

// Compressed video: one access unit in Annex B form per slot. Each slot has
// kPadding bytes beyond the largest frame, which the consumer zeroes behind
// the frame so the decoder can read it where it lies.
class ZephVideoDecoderBuffer : public ZephMediaBuffer {
 public:
  static constexpr uint32_t kSlotSize = 1048576;
  static constexpr uint32_t kPadding = 64;  // libavcodec's input padding
  explicit ZephVideoDecoderBuffer(uint32_t capacity = 8) { initialise(capacity, kSlotSize + kPadding); }
};

// Decoded interleaved 16-bit PCM. The slots are sized by the first frame put:
// the decoders emit equal frames, so a larger later frame is dropped.
class ZephAudioPlayBuffer : public ZephMediaBuffer {
 public:
  static constexpr uint32_t kCapacity = 50;
  ZephAudioPlayBuffer() { capacity = kCapacity; }
  // Producer.
  bool putAudio(const ZephFrame* frame);
};

// Decoded pictures, 4:2:0 planar unless the layout says otherwise.
class ZephVideoBuffer : public ZephMediaBuffer {
 public:
  // A few pictures: the pacing holds a picture for tens of milliseconds, and
  // each 1080p slot is 3 MB.
  static constexpr uint32_t kCapacity = 6;
  explicit ZephVideoBuffer(int32_t bytesPerSample = 1) : bytesPerSample(bytesPerSample) {}

  // Producer. Clears the ring, sets the picture geometry and sizes the 30
  // slots for it (new slots only when the picture's bytes change: a turn from
  // landscape to portrait keeps them). Returns 0, or -1 when the geometry is
  // not positive or too large to address.
  // All of it happens under the ring's mutex, so a consumer never sees the
  // indices half reset or a picture paired with the geometry of the next one.
  int32_t initialise(int32_t width, int32_t height, int32_t layout);

  // Bytes of a packed 8-bit 4:2:0 picture (chroma rounded up), the layout
  // the decoder writes and the video output reads.
  static int64_t planarBytes(int32_t width, int32_t height) {
    const int64_t cw = (width + 1) / 2;
    const int64_t ch = (height + 1) / 2;
    return static_cast<int64_t>(width) * height + 2 * cw * ch;
  }

  // Consumer. getRef, together with the geometry the picture was decoded at
  // (read in the same hold of the mutex as the picture is taken).
  uint8_t* getPicture(ZephFrame* frame, int32_t* width, int32_t* height);

  // Written by initialise under the mutex; a consumer reads the geometry
  // through getPicture.
  int32_t width = 0;
  int32_t height = 0;
  int32_t pictureBytes = 0;
  int32_t frameRate = 0;  // stored by the decoding thread after initialise
  int32_t bytesPerSample;
};
