/*
 * Collects PCM in one 10240-byte buffer and hands out fixed-size frames, keeping the remainder at
 * the front of the buffer.
 */
#include "player/audio_rechunker.h"

#include <cstring>

#include "base/log.h"

ZephAudioRechunker::ZephAudioRechunker(int32_t frameBytes) : frameBytes_(frameBytes) {
  // Sizes outside 1 to 5120 fall back to 3528.
  if (frameBytes_ <= 0 || frameBytes_ > kBufferBytes / 2) frameBytes_ = 3528;
}

ZephAudioRechunker::~ZephAudioRechunker() { delete[] buffer_; }

int32_t ZephAudioRechunker::push(const uint8_t* pcm, int32_t bytes, int64_t pts, ZephAudioPcmSink* sink) {
  if (!pcm || bytes <= 0) return 0;
  if (!buffer_) buffer_ = new uint8_t[kBufferBytes];
  if (bytes > kBufferBytes - held_) {
    zeph_log(ZEPH_LOG_WARNING, "pcm frame of %d bytes does not fit the re-chunking buffer, dropped", bytes);
    return -1;
  }
  memcpy(buffer_ + held_, pcm, static_cast<size_t>(bytes));
  held_ += bytes;
  int32_t frames = 0;
  int32_t at = 0;
  // With 3528-byte frames, pushing 3840 bytes hands out one frame and keeps 312; the next 3840
  // makes 4152, hands out one frame and keeps 624. Every frame from a push carries that push's
  // pts.
  while (held_ - at >= frameBytes_) {
    if (sink) sink->onAudioData(buffer_ + at, frameBytes_, pts);
    at += frameBytes_;
    ++frames;
  }
  if (at > 0) {
    memmove(buffer_, buffer_ + at, static_cast<size_t>(held_ - at));
    held_ -= at;
  }
  return frames;
}
