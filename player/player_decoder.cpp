/*
 * Builds and tears down the decoding stage. setup makes the picture ring and the decoded-audio
 * ring, plus a decoding thread handle for each with that ring as its output, and registers both
 * rings with the context's synchronisation buffer. The threads start only when an input ring is
 * attached. Teardown runs in reverse: the threads are stopped and joined, the handles are freed,
 * the rings are unregistered, and then the rings are freed.
 */
#include "player/player_decoder.h"

#include "player/context.h"

ZephPlayerDecoder::ZephPlayerDecoder(ZephContext* ctx) : context(ctx) {}

ZephPlayerDecoder::~ZephPlayerDecoder() {
  // Each thread is told to stop only if it is still running, but it is waited for in either case.
  // That way neither thread is still writing a ring when the ring is deleted below.
  for (ZephThread* t : {static_cast<ZephThread*>(audioDecoder), static_cast<ZephThread*>(videoDecoder)}) {
    if (!t) continue;
    if (t->isRunning()) t->stop();
    t->waitStopped();
  }
  delete audioDecoder;
  audioDecoder = nullptr;
  delete videoDecoder;
  videoDecoder = nullptr;
  if (ZephSynBuffer* syn = context ? context->synBuffer() : nullptr) {
    if (syn->getVideoBuffer() == videoRing) syn->setVideoBuffer(nullptr);
    if (syn->getAudioBuffer() == audioRing) syn->setAudioBuffer(nullptr);
  }
  delete videoRing;
  videoRing = nullptr;
  delete audioRing;
  audioRing = nullptr;
}

void ZephPlayerDecoder::setup() {
  createAudioDecoder();
  createVideoDecoder();
}

void ZephPlayerDecoder::createAudioDecoder() {
  if (!audioRing) audioRing = new ZephAudioPlayBuffer();
  if (!audioDecoder) {
    audioDecoder = new ZephAudioDecoderHandle(context);
    audioDecoder->setOutput(audioRing);
    if (ZephSynBuffer* syn = context ? context->synBuffer() : nullptr) syn->setAudioBuffer(audioRing);
  }
}

void ZephPlayerDecoder::createVideoDecoder() {
  if (!videoRing) videoRing = new ZephVideoBuffer(1);
  if (!videoDecoder) {
    videoDecoder = new ZephVideoDecoderHandle(context);
    videoDecoder->setOutput(videoRing);
    if (ZephSynBuffer* syn = context ? context->synBuffer() : nullptr) syn->setVideoBuffer(videoRing);
  }
}

void ZephPlayerDecoder::attachAudioInput(ZephAudioEncoderBuffer* input) {
  if (!audioDecoder) return;
  audioDecoder->setInput(input);
  // Attaching again replaces the input but does not start a second thread.
  if (!audioDecoder->isRunning()) audioDecoder->start();
}

void ZephPlayerDecoder::attachVideoInput(ZephVideoDecoderBuffer* input) {
  if (!videoDecoder) return;
  videoDecoder->setInput(input);
  if (!videoDecoder->isRunning()) videoDecoder->start();
}

void ZephPlayerDecoder::stopAll() {
  if (audioDecoder) audioDecoder->stop();
  if (videoDecoder) videoDecoder->stop();
}
