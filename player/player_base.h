// Owner of one play's decoding stage and playing stage.
#pragma once

#include "player/media_rings.h"
#include "player/player_stages.h"

class ZephContext;

class ZephPlayerBase {
 public:
  explicit ZephPlayerBase(const ZephPlayerStages& stages);
  // The playing stage goes first (its renderer thread has ended when it is
  // gone), then the decoding stage with its rings, so no output thread still
  // reads a ring being freed; the synchronisation buffer then forgets them.
  ~ZephPlayerBase();
  ZephPlayerBase(const ZephPlayerBase&) = delete;
  ZephPlayerBase& operator=(const ZephPlayerBase&) = delete;

  // Creates the decoding stage (threads not started) and the playing stage
  // (which initialises the audio device).
  void setup(ZephContext* context);
  void attachAudioInput(ZephAudioEncoderBuffer* input);
  void attachVideoInput(ZephVideoDecoderBuffer* input);
  // Initialises the audio renderer if needed and starts its thread once.
  void startOutput(ZephContext* context);
  // Asks the decoding threads and the renderer to stop, without waiting.
  void stopAll();

  ZephVideoBuffer* videoBuffer() { return decoder ? decoder->videoBuffer() : nullptr; }
  ZephDecodingStage* decodingStage() { return decoder; }
  ZephPlayingStage* playingStage() { return play; }

 private:
  ZephDecodingStage* decoder = nullptr;
  ZephPlayingStage* play = nullptr;
  ZephContext* context = nullptr;
  ZephPlayerStages stages;
};
