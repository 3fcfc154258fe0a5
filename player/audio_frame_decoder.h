// ZephAudioFrameDecoder: what the audio decoding thread does with each
// compressed frame it takes from the compressed-audio ring — create the decoder
// at the first frame, decode, and hand out 20 ms PCM frames (re-chunked to
// 3528 bytes for 44.1 kHz streams). The thread itself, the rings and the
// backlog rule stay with the thread; this class has no thread and no lock.
#pragma once

#include <cstdint>

#include "player/audio_rechunker.h"
#include "player/opus_decoder.h"
#include "rtc/settings.h"

class ZephAudioFrameDecoder {
 public:
  // The audio decoding thread's working buffer: the largest compressed frame
  // taken. Larger ones are dropped with a log line. A thread that copies frames
  // out of the ring sizes its buffer with this and checks the size first, or
  // passes the ring's slot bytes straight in.
  static constexpr int32_t kWorkBytes = 608;
  // 20 ms of 44.1 kHz stereo 16-bit PCM.
  static constexpr int32_t kFrameBytes441 = 3528;

  // Takes codec, sampleRate and channels from the play's audio settings.
  explicit ZephAudioFrameDecoder(const ZephAudioSettings& audio);
  ~ZephAudioFrameDecoder();
  ZephAudioFrameDecoder(const ZephAudioFrameDecoder&) = delete;
  ZephAudioFrameDecoder& operator=(const ZephAudioFrameDecoder&) = delete;

  // The session's negotiated audio format; used by a decoder created later.
  void setMediaConfig(const ZephAudioParam& audio);

  // Decodes one compressed frame and hands the PCM to sink. 0, or an error
  // code written once as "decode audio fail..". When the decoder cannot be
  // created the stream is soundless for the rest of the play: every later
  // frame is refused quietly with ZEPH_AUDIO_ERR_CREATE.
  int32_t decodeFrame(const uint8_t* data, int32_t size, int32_t uid, int64_t pts, ZephAudioPcmSink* sink);

  bool soundless() const { return soundless_; }
  const ZephAudioParam& param() const { return param_; }
  bool resample441() const { return resample441_; }

 private:
  ZephAudioParam param_;
  bool resample441_ = false;
  bool soundless_ = false;
  ZephAudioDecoderOpus* decoder_ = nullptr;
  ZephAudioRechunker rechunker_{kFrameBytes441};
};
