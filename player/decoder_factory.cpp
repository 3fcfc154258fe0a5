/*
 * Picks the decoders for a stream's codecs. Audio codecs 0 and 2 get a wrapper around the rtmp
 * decoder, and any other value, unknown ones included, gets a wrapper around the frame decoder
 * built from the param's codec, sample rate and channels. Video gets a libavcodec decoder only for
 * codecs 0 and 1. The rtmp wrapper creates its decoder on the first acceptable frame, using that
 * frame's uid. If that fails, it stays silent for the rest of the stream.
 */
#include "player/decoder_factory.h"

#include "player/audio_frame_decoder.h"
#include "player/opus_decoder.h"
#include "player/rtmp_audio_decoder.h"
#include "base/log.h"

namespace {

class OpusStreamDecoder : public ZephAudioStreamDecoder {
 public:
  explicit OpusStreamDecoder(const ZephAudioSettings& audio) : decoder_(audio) {}
  int32_t decodeFrame(const uint8_t* data, int32_t size, int32_t uid, int64_t pts, ZephAudioPcmSink* sink) override {
    return decoder_.decodeFrame(data, size, uid, pts, sink);
  }

 private:
  ZephAudioFrameDecoder decoder_;
};

// Its output is already in 3528-byte frames of 44.1 kHz stereo, the format an
// rtmp play sets for the audio output.
class RtmpStreamDecoder : public ZephAudioStreamDecoder {
 public:
  explicit RtmpStreamDecoder(const ZephAudioParam& param) : decoder_(param) {}
  int32_t decodeFrame(const uint8_t* data, int32_t size, int32_t uid, int64_t pts, ZephAudioPcmSink* sink) override {
    // After a failed creation this returns the error code without logging, so the "no audio
    // decoder" line is written only once.
    if (soundless_) return ZEPH_AUDIO_ERR_CREATE;
    if (!data || size <= 0) return zeph_error(ZEPH_AUDIO_ERR_ARGS, "decode audio fail..");
    // This is checked before creation, so an oversized first frame does not trigger init().
    if (size > kWorkBytes) {
      zeph_log(ZEPH_LOG_WARNING, "audio frame of %d bytes exceeds %d, dropped", size, kWorkBytes);
      return ZEPH_AUDIO_ERR_ARGS;
    }
    if (!created_) {
      // The flag is set before init() so a failed init is not retried on every later frame.
      created_ = true;
      decoder_.uid = uid;
      if (decoder_.init() != 0) {
        soundless_ = true;
        return zeph_error(ZEPH_AUDIO_ERR_CREATE, "no audio decoder, playing without sound");
      }
    }
    int32_t rc = decoder_.decode(data, size, pts, sink);
    if (rc != 0) return zeph_error(rc, "decode audio fail..");
    return 0;
  }

 private:
  ZephAudioDecoderRtmp decoder_;
  bool created_ = false;
  bool soundless_ = false;
};

}  // namespace

ZephAudioStreamDecoder* ZephDecoderFactory::createAudioDecoder(const ZephAudioParam& param) {
  if (param.codec == 0 || param.codec == 2) return new RtmpStreamDecoder(param);
  ZephAudioSettings audio;
  audio.codec = param.codec;
  audio.sampleRate = param.sampleRate;
  audio.channels = param.channels;
  return new OpusStreamDecoder(audio);
}

ZephVideoDecoderFfmpeg* ZephDecoderFactory::createVideoDecoder(int32_t codec, const ZephVideoSettings* video) {
  // Null is logged here, and callers must check it before use.
  if (codec != 0 && codec != 1) {
    zeph_log(ZEPH_LOG_ERROR, "no video decoder for codec %d", codec);
    return nullptr;
  }
  return new ZephVideoDecoderFfmpeg(codec, video);
}
