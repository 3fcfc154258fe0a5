// ZephDecoderFactory: chooses the decoders for a stream's codecs.
#pragma once

#include <cstdint>

#include "player/audio_rechunker.h"
#include "player/video_decoder_ffmpeg.h"
#include "rtc/settings.h"

// What the audio decoding thread asks of an audio decoder: one compressed
// frame in, 20 ms PCM frames of the play's format out to the sink (3528-byte
// frames for 44.1 kHz). Failures are written once, as "decode audio fail..";
// a decoder that cannot be created leaves the stream without sound and
// refuses every later frame quietly. Called from the decoding thread only.
class ZephAudioStreamDecoder {
 public:
  // The decoding thread's working size: larger compressed frames are dropped
  // with a warning.
  static constexpr int32_t kWorkBytes = 608;
  virtual ~ZephAudioStreamDecoder() = default;
  virtual int32_t decodeFrame(const uint8_t* data, int32_t size, int32_t uid, int64_t pts,
                              ZephAudioPcmSink* sink) = 0;
};

class ZephDecoderFactory {
 public:
  // codec 3 (and anything unknown): Opus, the webrtc audio. 0 AAC and 2
  // Speex: the rtmp audio, through the decoder libraries loaded at run time.
  static ZephAudioStreamDecoder* createAudioDecoder(const ZephAudioParam& param);
  // H.264 (0) or H.265 (1) on libavcodec; null for any other codec. `video`
  // must outlive the decoder.
  static ZephVideoDecoderFfmpeg* createVideoDecoder(int32_t codec, const ZephVideoSettings* video);
};
