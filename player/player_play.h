// ZephPlayerPlay: the playing stage of one play — the audio renderer (an SDL
// output device fed from the synchronisation buffer) and its thread.
//
// Threads: every call on the owner's thread (ZephPlayerBase).
#pragma once

#include "player/audio_render_sdl.h"
#include "player/player_stages.h"

class ZephContext;

class ZephPlayerPlay : public ZephPlayingStage {
 public:
  ZephPlayerPlay() = default;
  // Stops the renderer and waits until its thread has ended (at most about
  // the renderer's 500 ms wake-up period).
  ~ZephPlayerPlay() override;

  void initAudioPlay(ZephContext* context) override;
  void startAudioPlay() override;
  void stopAll() override;

  ZephSdlAudioRender* renderer() { return render; }

 private:
  ZephSdlAudioRender* render = nullptr;
  int32_t started = 0;
};
