#include "player/audio_decode_thread.h"

#include <chrono>
#include <thread>

#include "player/context.h"
#include "player/decoder_factory.h"
#include "base/log.h"

ZephAudioDecoderHandle::ZephAudioDecoderHandle(ZephContext* ctx) : context(ctx) {
  if (context) {
    param.codec = context->settings.audio.codec;
    param.sampleRate = context->settings.audio.sampleRate;
    param.channels = context->settings.audio.channels;
    context->streamManager()->setAudioListener(this);
  }
}

ZephAudioDecoderHandle::~ZephAudioDecoderHandle() {
  if (context) context->streamManager()->clearAudioListener(this);
  delete decoder;
}

void ZephAudioDecoderHandle::setMediaConfig(int32_t, ZephAudioParam* audio, ZephVideoParam*) {
  if (!audio) return;
  std::lock_guard<std::mutex> guard(paramLock);
  param.codec = audio->codec;
  param.sampleRate = audio->sampleRate;
  param.channels = audio->channels;
}

ZephAudioParam ZephAudioDecoderHandle::audioParam() {
  std::lock_guard<std::mutex> guard(paramLock);
  return param;
}

void ZephAudioDecoderHandle::onAudioData(const uint8_t* pcm, int32_t bytes, int64_t pts) {
  if (!output || !pcm || bytes <= 0) return;
  ZephFrame frame;
  frame.uid = uid;
  frame.size = bytes;
  frame.pts = pts;
  frame.payload = const_cast<uint8_t*>(pcm);  // put only reads it
  output->putAudio(&frame);
}

void ZephAudioDecoderHandle::run() {
  const int64_t cacheLimit = context ? context->settings.audio.audioCacheLimit : 10;
  while (looping.load()) {
    ZephAudioEncoderBuffer* in = input.load();
    if (!in || in->size() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // The slot's bytes stay ours until the next take: no copy, and a frame
    // larger than the decoder's working size is refused by the decoder.
    ZephFrame frame;
    const uint8_t* bytes = in->getRef(&frame);
    if (!bytes) continue;
    if (!decoder) decoder = ZephDecoderFactory::createAudioDecoder(audioParam());
    uid = frame.uid;
    decoder->decodeFrame(bytes, frame.size, frame.uid, frame.pts, this);  // failures are logged there
    if (static_cast<int64_t>(in->size()) > cacheLimit) in->clear();  // the backlog goes
  }
  running.store(0);
}
