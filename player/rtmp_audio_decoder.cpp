/*
 * Picks the rtmp stream's codec decoder and routes what it decodes. PCM already at 44.1 kHz stereo
 * goes straight into the output rechunker; other formats are cut into 20 ms frames by an input
 * rechunker, converted, then rechunked into output frames. decode stores the sink and pts for the
 * codec's onPcm callbacks and clears the sink afterwards, so forwarding happens only inside a
 * decode call.
 */
#include "player/rtmp_audio_decoder.h"

#include "player/aac_decoder.h"
#include "player/opus_decoder.h"  // the audio decoders' error codes
#include "player/speex_decoder.h"
#include "base/log.h"

ZephAudioDecoderRtmp::ZephAudioDecoderRtmp(const ZephAudioParam& param) {
  // Any other codec value leaves codec_ null, so init reports ZEPH_AUDIO_ERR_CREATE.
  if (param.codec == 0) codec_ = new ZephAudioDecoderAac(param);
  if (param.codec == 2) codec_ = new ZephAudioDecoderSpeex(param);
  converter_.setOutput(kOutputRate, kOutputChannels);
}

ZephAudioDecoderRtmp::~ZephAudioDecoderRtmp() {
  delete codec_;
  delete inChunker_;
}

int32_t ZephAudioDecoderRtmp::init() {
  if (!codec_) return zeph_error(ZEPH_AUDIO_ERR_CREATE, "no rtmp audio decoder for this codec");
  codec_->uid = uid;
  return codec_->init();
}

int32_t ZephAudioDecoderRtmp::decode(const uint8_t* data, int32_t size, int64_t pts, ZephAudioPcmSink* sink) {
  if (!codec_ || !codec_->initialised) return ZEPH_AUDIO_ERR_NO_DECODER;
  sink_ = sink;
  pts_ = pts;
  int32_t rc = codec_->decode(data, size, this);
  sink_ = nullptr;
  return rc;
}

void ZephAudioDecoderRtmp::onPcm(const uint8_t* pcm, int32_t bytes, int32_t sampleRate, int32_t channels) {
  if (sampleRate == kOutputRate && channels == kOutputChannels) {
    outChunker_.push(pcm, bytes, pts_, sink_);
    return;
  }
  // A new rate or channel count rebuilds the input rechunker, and any bytes the old one still held
  // are dropped with it.
  if (sampleRate != inRate_ || channels != inChannels_) {
    inRate_ = sampleRate;
    inChannels_ = channels;
    delete inChunker_;
    inChunker_ = nullptr;
    // The converter takes 20 ms frames of 1 or 2 channels.
    int32_t frameBytes = sampleRate / 50 * channels * 2;
    // For Speex's 16 kHz mono, 16000 / 50 * 1 * 2 = 640 bytes per frame. A rate not divisible by
    // 50 has no whole 20 ms frame, and the frame must fit in half the rechunker's buffer.
    formatRefused_ = channels < 1 || channels > 2 || sampleRate < 8000 || sampleRate % 50 != 0 ||
                     frameBytes > ZephAudioRechunker::kBufferBytes / 2;
    if (formatRefused_) {
      zeph_log(ZEPH_LOG_WARNING, "rtmp audio of %d Hz, %d channels cannot be played, dropped", sampleRate,
               channels);
      return;
    }
    converter_.setInput(sampleRate, channels);
    inChunker_ = new ZephAudioRechunker(frameBytes);
  }
  if (formatRefused_ || !inChunker_) return;
  inChunker_->push(pcm, bytes, pts_, &convertStage_);
}

void ZephAudioDecoderRtmp::ConvertStage::onAudioData(const uint8_t* pcm, int32_t bytes, int64_t pts) {
  int32_t outBytes = 0;
  const uint8_t* out = owner_->converter_.convert(pcm, bytes, &outBytes);
  if (out && outBytes > 0) owner_->outChunker_.push(out, outBytes, pts, owner_->sink_);
}
