/*
 * Runs the audio decoding loop. run() takes each compressed frame from the input ring by reference
 * and decodes it through a decoder the factory creates on the first frame. The decoder calls back
 * onAudioData, which wraps the PCM with the current uid and puts it on the output ring. setInput
 * and stop both signal the waker, so a waiting run() re-reads its input or its looping flag.
 */
#include "player/audio_decode_thread.h"
#include <pthread.h>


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
  // Detaches the waker from the ring so later puts cannot signal it after this object is gone.
  if (ZephAudioEncoderBuffer* in = input.load()) in->setWaker(nullptr);
  if (context) context->streamManager()->clearAudioListener(this);
  delete decoder;
}

void ZephAudioDecoderHandle::setMediaConfig(int32_t, ZephAudioParam* audio, ZephVideoParam*) {
  if (!audio) return;
  // The session's thread writes this while run() reads it through audioParam(), hence the lock.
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

void ZephAudioDecoderHandle::setInput(ZephAudioEncoderBuffer* in) {
  ZephAudioEncoderBuffer* old = input.exchange(in);
  // The ring being replaced stops waking this thread; passing the same ring again keeps its waker.
  if (old && old != in) old->setWaker(nullptr);
  if (in) in->setWaker(&waker);
  waker.signal();
}

void ZephAudioDecoderHandle::stop() {
  looping.store(0);
  waker.signal();
}

void ZephAudioDecoderHandle::run() {
  pthread_setname_np(pthread_self(), "lv-audio-dec");
  // Without a context, the backlog limit is 10 frames.
  const int64_t cacheLimit = context ? context->settings.audio.audioCacheLimit : 10;
  while (looping.load()) {
    // Taken before the ring is checked, so the wait below compares against a count from before
    // that check.
    const uint64_t seen = waker.seen();
    ZephAudioEncoderBuffer* in = input.load();
    // The slot's bytes stay ours until the next take: no copy, and a frame
    // larger than the decoder's working size is refused by the decoder.
    ZephFrame frame;
    const uint8_t* bytes = in ? in->getRef(&frame) : nullptr;
    if (!bytes) {
      waker.wait(seen, -1);  // a put, a new input or stop
      continue;
    }
    if (!decoder) decoder = ZephDecoderFactory::createAudioDecoder(audioParam());
    // Stored before decoding so that onAudioData stamps the PCM with this frame's uid.
    uid = frame.uid;
    decoder->decodeFrame(bytes, frame.size, frame.uid, frame.pts, this);  // failures are logged there
    if (static_cast<int64_t>(in->size()) > cacheLimit) in->clear();  // the backlog goes
  }
  running.store(0);
}
