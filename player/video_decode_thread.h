// ZephVideoDecoderHandle: the video decoding thread. Sleeps until the
// compressed-video ring has a unit, decodes it where it lies in the ring, and
// hands every picture to the picture ring by reference (the decoder's frame,
// no copy), re-sizing the ring whenever the picture size changes. The decoder is made for the
// codec of the first unit (and made anew if the codec changes); it skips
// delta frames until the first key frame.
//
// Threads: run (and the sink calls) on the decoding thread; the rest on the
// owner's thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "player/media_rings.h"
#include "player/video_decoder_ffmpeg.h"
#include "player/zeph_thread.h"
#include "player/zeph_waker.h"

class ZephContext;

class ZephVideoDecoderHandle : public ZephThread, public ZephVideoPictureSink {
 public:
  explicit ZephVideoDecoderHandle(ZephContext* context);
  // The owner has waited for the thread.
  ~ZephVideoDecoderHandle() override;

  void setOutput(ZephVideoBuffer* output) { this->output = output; }
  // Owner's thread: the ring to drain; its puts wake this thread.
  void setInput(ZephVideoDecoderBuffer* input);
  void run() override;
  void stop() override;

  void onVideoData(const ZephVideoPicture& picture) override;

  // Read by the owner only after the thread has ended.
  ZephVideoDecoderFfmpeg* videoDecoder() { return decoder; }

 private:
  bool ensureDecoder(const ZephFrame& unit);

  ZephContext* context;
  ZephVideoBuffer* output = nullptr;
  std::atomic<ZephVideoDecoderBuffer*> input{nullptr};
  ZephWaker waker;
  ZephVideoDecoderFfmpeg* decoder = nullptr;  // for the codec of the last unit
};
