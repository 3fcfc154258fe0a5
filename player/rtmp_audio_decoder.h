// ZephAudioDecoderRtmp: the audio decoding of an rtmp play. Creates the AAC
// (codec 0) or Speex (codec 2) decoder and turns whatever it decodes into the
// play's output format: 20 ms frames of 44.1 kHz stereo 16-bit PCM, 3528 bytes
// each. Streams in another rate or channel count (Speex is 16 kHz mono) are
// converted on the way, because the audio output runs at the play's settings.
//
// Called from the audio decoding thread only.
#pragma once

#include <cstdint>

#include "player/audio_converter.h"
#include "player/audio_rechunker.h"
#include "player/rtmp_audio_codec.h"

class ZephAudioDecoderRtmp : private ZephRtmpPcmSink {
 public:
  static constexpr int32_t kOutputRate = 44100;
  static constexpr int32_t kOutputChannels = 2;
  static constexpr int32_t kOutputFrameBytes = 3528;

  // param.codec: 0 AAC, 2 Speex.
  explicit ZephAudioDecoderRtmp(const ZephAudioParam& param);
  ~ZephAudioDecoderRtmp() override;
  ZephAudioDecoderRtmp(const ZephAudioDecoderRtmp&) = delete;
  ZephAudioDecoderRtmp& operator=(const ZephAudioDecoderRtmp&) = delete;

  // Loads the codec's library. 0, or ZEPH_AUDIO_ERR_CREATE (logged) when the
  // library or one of its functions is missing or the codec is not AAC/Speex:
  // the play then goes on without sound.
  int32_t init();

  // Decodes one compressed frame and hands every finished 3528-byte frame to
  // `sink` with the pts of the compressed frame that completed it. 0 or an
  // error code (not logged: the caller writes its one line).
  int32_t decode(const uint8_t* data, int32_t size, int64_t pts, ZephAudioPcmSink* sink);

  ZephAudioDecoderLib* codec() { return codec_; }
  int32_t uid = -1;

 private:
  class ConvertStage : public ZephAudioPcmSink {
   public:
    explicit ConvertStage(ZephAudioDecoderRtmp* owner) : owner_(owner) {}
    void onAudioData(const uint8_t* pcm, int32_t bytes, int64_t pts) override;

   private:
    ZephAudioDecoderRtmp* owner_;
  };

  void onPcm(const uint8_t* pcm, int32_t bytes, int32_t sampleRate, int32_t channels) override;

  ZephAudioDecoderLib* codec_ = nullptr;
  // Cuts the stream's PCM into 20 ms frames for the converter; made for the
  // stream's format once it is known.
  ZephAudioRechunker* inChunker_ = nullptr;
  int32_t inRate_ = 0;
  int32_t inChannels_ = 0;
  bool formatRefused_ = false;
  ZephAudioConverter converter_;
  ConvertStage convertStage_{this};
  ZephAudioRechunker outChunker_{kOutputFrameBytes};
  // The call in progress.
  ZephAudioPcmSink* sink_ = nullptr;
  int64_t pts_ = 0;
};
