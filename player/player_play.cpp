#include "player/player_play.h"

#include "player/context.h"
#include "base/log.h"

namespace {

// The render data's source: the next due decoded audio frame.
const uint8_t* take_due_audio(void* user, int32_t* bytes) {
  ZephSynBuffer* syn = static_cast<ZephSynBuffer*>(user);
  if (!syn) return nullptr;
  ZephFrame frame;
  uint8_t* pcm = syn->takeAudio(&frame);
  if (!pcm) return nullptr;
  *bytes = frame.size;
  return pcm;
}

}  // namespace

ZephPlayerPlay::~ZephPlayerPlay() {
  if (!render) return;
  if (render->isRunning()) render->stop();
  render->waitStopped();
  delete render;
  render = nullptr;
}

void ZephPlayerPlay::initAudioPlay(ZephContext* context) {
  if (render || !context) return;
  render = new ZephSdlAudioRender(context->settings.audio, &take_due_audio, context->synBuffer());
  // A device that cannot be opened leaves the play without sound (logged by
  // the renderer); the render thread then ends at once.
  render->init();
}

void ZephPlayerPlay::startAudioPlay() {
  if (!render || started) return;
  if (render->start() == 0) started = 1;
}

void ZephPlayerPlay::stopAll() {
  if (render) render->stop();
}
