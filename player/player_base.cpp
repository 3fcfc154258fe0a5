/*
 * Holds one play's decoding stage and playing stage, both made through the stage table's creators.
 * setup creates each stage only when it is absent, so calling it again changes nothing. The attach
 * calls hand the compressed rings to the decoding stage, startOutput starts the audio renderer,
 * and stopAll only asks the threads to stop. The destructor frees the playing stage before the
 * decoding stage, then unhooks the synchronisation buffer.
 */
#include "player/player_base.h"

#include "player/context.h"
#include "base/log.h"

ZephPlayerBase::ZephPlayerBase(const ZephPlayerStages& s) : stages(s) {}

ZephPlayerBase::~ZephPlayerBase() {
  delete play;
  play = nullptr;
  // The ring pointers are fetched before the decoding stage is deleted, because afterwards nothing
  // can be asked for them. They are only compared below, never read through.
  ZephVideoBuffer* video = decoder ? decoder->videoBuffer() : nullptr;
  ZephAudioPlayBuffer* audio = decoder ? decoder->audioBuffer() : nullptr;
  delete decoder;
  decoder = nullptr;
  // The synchronisation buffer outlives every play: leave it no pointer into
  // freed rings.
  ZephSynBuffer* syn = context ? context->synBuffer() : nullptr;
  if (syn) {
    if (video && syn->getVideoBuffer() == video) syn->setVideoBuffer(nullptr);
    if (audio && syn->getAudioBuffer() == audio) syn->setAudioBuffer(nullptr);
  }
}

void ZephPlayerBase::setup(ZephContext* ctx) {
  context = ctx;
  if (!decoder) {
    decoder = stages.createDecoder ? stages.createDecoder(ctx) : nullptr;
    if (decoder)
      decoder->setup();
    else
      zeph_log(ZEPH_LOG_WARNING, "player: this build has no decoding stage");
  }
  if (!play) {
    play = stages.createPlay ? stages.createPlay(ctx) : nullptr;
    if (play)
      play->initAudioPlay(ctx);
    else
      zeph_log(ZEPH_LOG_WARNING, "player: this build has no audio output stage");
  }
}

void ZephPlayerBase::attachAudioInput(ZephAudioEncoderBuffer* input) {
  if (decoder) decoder->attachAudioInput(input);
}

void ZephPlayerBase::attachVideoInput(ZephVideoDecoderBuffer* input) {
  if (decoder) decoder->attachVideoInput(input);
}

void ZephPlayerBase::startOutput(ZephContext* ctx) {
  if (!play) return;
  play->initAudioPlay(ctx);
  play->startAudioPlay();
}

void ZephPlayerBase::stopAll() {
  if (decoder) decoder->stopAll();
  if (play) play->stopAll();
}
