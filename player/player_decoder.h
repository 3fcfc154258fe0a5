// ZephPlayerDecoder: the decoding stage of one play — the audio and the video
// decoding thread, the decoded-audio and picture rings they fill (registered
// with the context's synchronisation buffer) and their decoders.
//
// Threads: every call on the owner's thread (ZephPlayerBase).
#pragma once

#include "player/audio_decode_thread.h"
#include "player/player_stages.h"
#include "player/video_decode_thread.h"

class ZephContext;

class ZephPlayerDecoder : public ZephDecodingStage {
 public:
  explicit ZephPlayerDecoder(ZephContext* context);
  // Stops both threads, waits until they have ended, then frees them and the
  // decoded rings (after the synchronisation buffer has let go of them).
  ~ZephPlayerDecoder() override;

  void setup() override;
  void createAudioDecoder();
  void createVideoDecoder();
  void attachAudioInput(ZephAudioEncoderBuffer* input) override;
  void attachVideoInput(ZephVideoDecoderBuffer* input) override;
  void stopAll() override;
  ZephVideoBuffer* videoBuffer() override { return videoRing; }
  ZephAudioPlayBuffer* audioBuffer() override { return audioRing; }

  ZephAudioDecoderHandle* audioThread() { return audioDecoder; }
  ZephVideoDecoderHandle* videoThread() { return videoDecoder; }

 private:
  ZephVideoDecoderHandle* videoDecoder = nullptr;
  ZephContext* context;
  ZephVideoBuffer* videoRing = nullptr;
  ZephAudioPlayBuffer* audioRing = nullptr;
  ZephAudioDecoderHandle* audioDecoder = nullptr;
};
