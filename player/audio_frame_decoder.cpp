/*
 * Decodes one compressed audio frame at a time. The Opus decoder is created from the stored
 * parameters on the first frame. Its PCM goes straight to the sink or, for 44100 Hz streams,
 * through the rechunker into 3528-byte frames. Once creation fails, soundless_ stays set and
 * decodeFrame returns at its first check for the rest of the play.
 */
#include "player/audio_frame_decoder.h"

#include "base/log.h"

ZephAudioFrameDecoder::ZephAudioFrameDecoder(const ZephAudioSettings& audio) {
  param_.codec = audio.codec;
  param_.sampleRate = audio.sampleRate;
  param_.channels = audio.channels;
  resample441_ = param_.sampleRate == 44100;
}

ZephAudioFrameDecoder::~ZephAudioFrameDecoder() { delete decoder_; }

// Only the stored parameters change; a decoder that already exists keeps its format.
void ZephAudioFrameDecoder::setMediaConfig(const ZephAudioParam& audio) {
  param_.codec = audio.codec;
  param_.sampleRate = audio.sampleRate;
  param_.channels = audio.channels;
  resample441_ = param_.sampleRate == 44100;
}

int32_t ZephAudioFrameDecoder::decodeFrame(const uint8_t* data, int32_t size, int32_t uid, int64_t pts,
                                           ZephAudioPcmSink* sink) {
  // Checked before the arguments, so a soundless stream refuses every frame without logging again.
  if (soundless_) return ZEPH_AUDIO_ERR_CREATE;
  if (!data || size <= 0) return zeph_error(ZEPH_AUDIO_ERR_ARGS, "decode audio fail..");
  if (size > kWorkBytes) {
    zeph_log(ZEPH_LOG_WARNING, "audio frame of %d bytes exceeds %d, dropped", size, kWorkBytes);
    return ZEPH_AUDIO_ERR_ARGS;
  }
  if (!decoder_) {
    // AAC (0) and Speex (2) come only from rtmp sources, whose run-time
    // decoder libraries this receiver does not load.
    if (param_.codec == 0 || param_.codec == 2) {
      soundless_ = true;
      return zeph_error(ZEPH_AUDIO_ERR_CREATE, "audio codec %d not available, playing without sound",
                        param_.codec);
    }
    decoder_ = new ZephAudioDecoderOpus(param_);
    decoder_->uid = uid;
    if (decoder_->init() != 0) {
      soundless_ = true;
      return zeph_error(ZEPH_AUDIO_ERR_CREATE, "no audio decoder, playing without sound");
    }
  }
  const uint8_t* pcm = nullptr;
  int32_t pcmBytes = 0;
  int32_t rc = decoder_->decode(data, size, &pcm, &pcmBytes);
  if (rc != 0) return zeph_error(rc, "decode audio fail..");
  // At 44100 Hz the PCM is cut into 3528-byte frames, and any remainder is carried into the next
  // call.
  if (!resample441_) {
    if (sink) sink->onAudioData(pcm, pcmBytes, pts);
  } else {
    rechunker_.push(pcm, pcmBytes, pts, sink);
  }
  return 0;
}
