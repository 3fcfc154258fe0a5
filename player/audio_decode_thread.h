// ZephAudioDecoderHandle: the audio decoding thread. Drains the compressed-audio
// ring, decodes each frame into 20 ms of 16-bit PCM (re-chunked for 44.1 kHz
// streams) and fills the decoded-audio ring. A backlog of more than
// `audioCacheLimit` waiting frames is dropped at once, so sound never lags
// behind by more than that.
//
// Threads: run on the decoding thread; setMediaConfig on the RTC session's
// thread (through the stream manager); the rest on the owner's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "player/decoder_factory.h"
#include "player/media_config.h"
#include "player/media_rings.h"
#include "player/zeph_thread.h"
#include "player/zeph_waker.h"

class ZephContext;

class ZephAudioDecoderHandle : public ZephThread, public ZephMediaConfigCallback, public ZephAudioPcmSink {
 public:
  // Takes the audio parameters from the settings and registers as the stream
  // manager's audio media-config listener.
  explicit ZephAudioDecoderHandle(ZephContext* context);
  // Unregisters (only if still the listener). The owner has waited for the thread.
  ~ZephAudioDecoderHandle() override;

  void setOutput(ZephAudioPlayBuffer* output) { this->output = output; }
  // Owner's thread: the ring to drain; its puts wake this thread.
  void setInput(ZephAudioEncoderBuffer* input);
  void run() override;
  void stop() override;

  // Stored for the decoder created at the next first frame; a decoder that
  // already exists keeps its format.
  void setMediaConfig(int32_t uid, ZephAudioParam* audio, ZephVideoParam* video) override;
  ZephAudioParam audioParam();

  // Decoded PCM from the frame decoder (decoding thread).
  void onAudioData(const uint8_t* pcm, int32_t bytes, int64_t pts) override;

 private:
  ZephContext* context;
  ZephAudioPlayBuffer* output = nullptr;
  std::atomic<ZephAudioEncoderBuffer*> input{nullptr};
  ZephWaker waker;
  ZephAudioStreamDecoder* decoder = nullptr;  // created at the first frame
  int32_t uid = 0;                           // of the frame being decoded
  std::mutex paramLock;
  ZephAudioParam param;  // guarded by paramLock
};
