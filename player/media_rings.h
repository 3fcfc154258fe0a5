// The player's four rings: compressed audio and video filled by the receive
// stage, decoded audio and pictures filled by the decoding threads.
#pragma once

#include <cstdint>

#include "player/media_buffer.h"

struct AVFrame;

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

// A decoded picture as the video output reads it: three 8-bit 4:2:0 planes,
// rows `pitch` bytes apart (a decoder's rows are padded; packed pictures have
// pitch = width), chroma planes (width+1)/2 x (height+1)/2.
struct ZephPlanes {
  const uint8_t* data[3] = {nullptr, nullptr, nullptr};
  int32_t pitch[3] = {0, 0, 0};
  int32_t width = 0;
  int32_t height = 0;
};

// Decoded pictures. The decoding thread puts the decoder's own frames by
// reference (putFrame): the picture's bytes are written once, by the decoder,
// and read once, by the texture upload. Pictures put as bytes (put) are copied
// into slots, packed.
class ZephVideoBuffer : public ZephMediaBuffer {
 public:
  // A few pictures: the pacing holds a picture for tens of milliseconds.
  static constexpr uint32_t kCapacity = 6;
  explicit ZephVideoBuffer(int32_t bytesPerSample = 1) : bytesPerSample(bytesPerSample) {}
  ~ZephVideoBuffer() override;

  // Producer. Clears the ring, sets the picture geometry and sizes the slots
  // for pictures put as bytes (new slots only when the picture's bytes change:
  // a turn from landscape to portrait keeps them; pictures put by reference
  // never touch them, so their pages stay unused). Returns 0, or -1 when the
  // geometry is not positive or too large to address.
  // All of it happens under the ring's mutex, so a consumer never sees the
  // indices half reset or a picture paired with the geometry of the next one.
  int32_t initialise(int32_t width, int32_t height, int32_t layout);

  // Bytes of a packed 8-bit 4:2:0 picture (chroma rounded up).
  static int64_t planarBytes(int32_t width, int32_t height) {
    const int64_t cw = (width + 1) / 2;
    const int64_t ch = (height + 1) / 2;
    return static_cast<int64_t>(width) * height + 2 * cw * ch;
  }

  // Producer. Stores a decoded 8-bit 4:2:0 picture by reference: the frame's
  // buffers move into the ring and `frame` is left blank; no picture byte is
  // copied. The header gives time stamp, type and arrival; its size is taken
  // as the packed size. False, with `frame` untouched, when the ring is full,
  // the frame's size is not the ring's geometry, or it has no planes.
  bool putFrame(const ZephFrame* header, AVFrame* frame);

  // Consumer. Takes the oldest picture out: the header into `frame`, the
  // planes and the geometry the picture was decoded at into `planes` (read in
  // the same hold of the mutex). The planes stay valid until the consumer's
  // next take or release, even when the producer clears or re-sizes the ring
  // meanwhile. False, with both untouched, when the ring is empty.
  bool takePicture(ZephFrame* frame, ZephPlanes* planes);
  // Consumer: lets go of the picture of its last take.
  void release();

  // Written by initialise under the mutex; a consumer reads the geometry
  // through takePicture.
  int32_t width = 0;
  int32_t height = 0;
  int32_t pictureBytes = 0;
  int32_t frameRate = 0;  // stored by the decoding thread after initialise
  int32_t bytesPerSample;

 protected:
  void clearLocked() override;

 private:
  // One frame record per ring record, made at the first putFrame; a record
  // holds a reference only while its picture waits in the ring.
  std::unique_ptr<AVFrame*[]> pictures_;
  AVFrame* held_ = nullptr;  // the consumer's last take
};
