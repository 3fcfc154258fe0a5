// ZephAudioRenderData: the byte FIFO between the synchronisation buffer and the
// audio device. Each block request pulls at most one due 20 ms frame, converts
// it to the device format and hands out the next block; when nothing is due
// the caller plays silence. Used only by the thread that feeds the device.
#pragma once

#include <cstdint>

#include "player/audio_converter.h"

// The source of due decoded audio frames (in the player: the synchronisation
// buffer's takeAudio). Returns the frame's bytes and sets *bytes, or returns
// null when no frame is due.
typedef const uint8_t* (*ZephAudioTakeFn)(void* user, int32_t* bytes);

class ZephAudioRenderData {
 public:
  static constexpr int32_t kFifoBytes = 40960;

  ZephAudioRenderData();
  ~ZephAudioRenderData();
  ZephAudioRenderData(const ZephAudioRenderData&) = delete;
  ZephAudioRenderData& operator=(const ZephAudioRenderData&) = delete;

  void setSource(ZephAudioTakeFn take, void* user);
  // The decoded audio format (the play's audio settings).
  void setInputFormat(int32_t rate, int32_t channels) { converter.setInput(rate, channels); }
  // The device format chosen at init.
  void setOutputFormat(int32_t rate, int32_t channels) { converter.setOutput(rate, channels); }

  // The next `bytes` bytes of converted PCM, or null when fewer are held. The
  // result stays valid until the next call.
  const uint8_t* renderBlock(int32_t bytes);

  int32_t fifoLength = 0;  // bytes held
  int32_t fifoStart = 0;   // offset of the first held byte
  ZephAudioConverter converter;

 private:
  void compact();

  ZephAudioTakeFn take_ = nullptr;
  void* takeUser_ = nullptr;
  uint8_t* fifo_;
};
