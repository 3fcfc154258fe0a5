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

// Compressed video: a frame's NAL units, each behind a 4-byte big-endian length.
class ZephVideoDecoderBuffer : public ZephMediaBuffer {
 public:
  static constexpr uint32_t kSlotSize = 1048576;
  explicit ZephVideoDecoderBuffer(uint32_t capacity = 8) { initialise(capacity, kSlotSize); }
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

  // Producer. Clears the ring, sets the picture geometry and reserves the 30
  // slots on the first call. The slots of the first call stay: a later, larger
  // picture would not fit them and is dropped by put (the decoding stage fixes
  // the size with its first configuration frame anyway). Returns 0, or -1 when
  // the geometry is not positive or too large to address.
  // All of it happens under the ring's mutex, so a consumer never sees the
  // indices half reset or a picture paired with the geometry of the next one.
  int32_t initialise(int32_t width, int32_t height, int32_t layout);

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
