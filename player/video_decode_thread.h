// ZephVideoDecoderHandle: the video decoding thread. Drains the compressed-video
// ring, sets the decoder up from the stream's first configuration frame, and
// puts every decoded picture into the picture ring (whose geometry that first
// configuration fixes). Frames before the configuration are skipped; the
// decoder itself skips delta frames until the first key frame.
//
// Threads: run (and onVideoData) on the decoding thread; the rest on the
// owner's thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "player/media_rings.h"
#include "player/video_decoder_ffmpeg.h"
#include "player/zeph_thread.h"

class ZephContext;

class ZephVideoDecoderHandle : public ZephThread, public ZephVideoPictureSink {
 public:
  explicit ZephVideoDecoderHandle(ZephContext* context);
  // The owner has waited for the thread.
  ~ZephVideoDecoderHandle() override;

  void setOutput(ZephVideoBuffer* output) { this->output = output; }
  void setInput(ZephVideoDecoderBuffer* input) { this->input.store(input); }
  void run() override;

  void onVideoData(const ZephVideoPicture& picture) override;

  // Read by the owner only after the thread has ended.
  ZephVideoDecoderFfmpeg* videoDecoder() { return decoder; }

 private:
  void setupDecoder(const ZephFrame& config);

  ZephContext* context;
  ZephVideoBuffer* output = nullptr;
  std::atomic<ZephVideoDecoderBuffer*> input{nullptr};
  ZephVideoDecoderFfmpeg* decoder = nullptr;  // from the first configuration frame
};
