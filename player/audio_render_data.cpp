/*
 * Keeps converted PCM in a flat FIFO. renderBlock pulls at most one due frame through the source
 * and the converter, appends it, and hands out the next block from fifoStart. compact moves the
 * held bytes to the front when the tail runs out of room.
 */
#include "player/audio_render_data.h"

#include <cstring>

#include "base/log.h"

ZephAudioRenderData::ZephAudioRenderData() : fifo_(new uint8_t[kFifoBytes]()) {}

ZephAudioRenderData::~ZephAudioRenderData() { delete[] fifo_; }

void ZephAudioRenderData::setSource(ZephAudioTakeFn take, void* user) {
  take_ = take;
  takeUser_ = user;
}

void ZephAudioRenderData::compact() {
  if (fifoStart > 0 && fifoLength > 0) memmove(fifo_, fifo_ + fifoStart, static_cast<size_t>(fifoLength));
  fifoStart = 0;
}

const uint8_t* ZephAudioRenderData::renderBlock(int32_t bytes) {
  // Blocks larger than half the FIFO (20480 bytes) are refused.
  if (bytes <= 0 || bytes > kFifoBytes / 2) return nullptr;
  if (fifoLength + fifoStart + bytes >= kFifoBytes) compact();

  // Pull only while there is room for the frame and a block behind it, so the
  // FIFO never grows past what one 10 ms block per 20 ms frame drains.
  if (fifoLength + 2 * bytes < kFifoBytes && take_) {
    int32_t size = 0;
    const uint8_t* frame = take_(takeUser_, &size);
    int32_t converted = 0;
    const uint8_t* pcm = (frame && size > 0) ? converter.convert(frame, size, &converted) : nullptr;
    if (pcm && converted > 0) {
      if (fifoStart + fifoLength + converted > kFifoBytes) compact();
      if (fifoLength + converted <= kFifoBytes) {
        memcpy(fifo_ + fifoStart + fifoLength, pcm, static_cast<size_t>(converted));
        fifoLength += converted;
      } else {
        zeph_log(ZEPH_LOG_WARNING, "audio frame of %d bytes does not fit the render fifo, dropped", converted);
      }
    }
  }

  // For example, at 48 kHz stereo with 1920-byte blocks, the first call pulls a 3840-byte frame,
  // returns 1920 and keeps 1920; the next call can return those even if no frame is due.
  if (fifoLength < bytes) return nullptr;
  const uint8_t* block = fifo_ + fifoStart;
  fifoStart += bytes;
  fifoLength -= bytes;
  // Resetting the offset when the FIFO empties lets the next append start at the front without a
  // compact.
  if (fifoLength == 0) fifoStart = 0;
  return block;
}
