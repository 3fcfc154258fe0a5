// The stages a play builds, as the player handle and ZephPlayerBase see them,
// and the table of functions that create them. The concrete stages
// (ZephRtcReceive, ZephPlayerDecoder, ZephPlayerPlay, the rtmp source) derive
// from these and are entered in zeph_player_stages_default().
//
// All calls below come from the caller of play/stop (the UPnP action
// callback), never concurrently.
#pragma once

#include <cstdint>

#include "player/media_rings.h"
#include "player/zeph_thread.h"

class ZephContext;
class ZephSysMessageI;

// The webrtc receive stage: connects an RTC session on its own thread and puts
// the session's frames into the two compressed rings.
class ZephReceiveStage : public ZephThread {
 public:
  virtual void setInputs(ZephAudioEncoderBuffer* audio, ZephVideoDecoderBuffer* video) = 0;
  // Configures and creates the session; 0 on success.
  virtual int32_t init(int32_t uid, const char* server, int32_t port, const char* app,
                       const char* stream) = 0;
  // Closes the session and ends the thread's wait; does not wait for the thread.
  virtual void disconnect() = 0;
};

// The rtmp receive stage (the rtmp source is not part of the mirroring path).
class ZephRtmpReceiveStage : public ZephThread {
 public:
  virtual void setInputs(ZephAudioEncoderBuffer* audio, ZephVideoDecoderBuffer* video) = 0;
  // Synchronous; 0 when connected.
  virtual int32_t connect(int32_t netType, const char* server, int32_t port, const char* app,
                          const char* stream) = 0;
  // Stops receiving and releases the connection; does not wait for the thread.
  virtual void release() = 0;
};

// The decoding stage: two decoding threads, the decoded rings (registered
// with the context's synchronisation buffer) and their decoders.
class ZephDecodingStage {
 public:
  // Stops the threads, waits until both have ended, frees the decoded rings.
  virtual ~ZephDecodingStage() = default;
  // Creates the decoded rings and the (not yet started) decoding threads.
  virtual void setup() = 0;
  // Hands the input ring to the thread and starts it unless it runs.
  virtual void attachAudioInput(ZephAudioEncoderBuffer* input) = 0;
  virtual void attachVideoInput(ZephVideoDecoderBuffer* input) = 0;
  // Asks both threads to stop, without waiting.
  virtual void stopAll() = 0;
  virtual ZephVideoBuffer* videoBuffer() = 0;
  virtual ZephAudioPlayBuffer* audioBuffer() = 0;
};

// The playing stage: the audio renderer and its thread.
class ZephPlayingStage {
 public:
  // Stops the renderer and waits until its thread has ended.
  virtual ~ZephPlayingStage() = default;
  // Creates and initialises the renderer if there is none.
  virtual void initAudioPlay(ZephContext* context) = 0;
  // Starts the render thread, once.
  virtual void startAudioPlay() = 0;
  // Asks the renderer to stop, without waiting.
  virtual void stopAll() = 0;
};

// A null entry means that kind of stage is not available in this build.
struct ZephPlayerStages {
  ZephReceiveStage* (*createRtcReceive)(ZephContext* context, ZephSysMessageI* messages) = nullptr;
  ZephRtmpReceiveStage* (*createRtmpReceive)(ZephContext* context) = nullptr;
  ZephDecodingStage* (*createDecoder)(ZephContext* context) = nullptr;
  ZephPlayingStage* (*createPlay)(ZephContext* context) = nullptr;
};

// The stages this program is built with.
const ZephPlayerStages& zeph_player_stages_default();
