// ZephRtcReceive: the webrtc receive stage. It configures one RTC session
// through its handle, connects it on its own thread (the signaling exchange
// blocks), reports the outcome to the message sink and ends that thread; the
// session's driver thread then puts assembled frames into the two compressed
// rings until stop, disconnect or destruction close the session.
//
// Threads: construction, setInputs, init, stop, disconnect and destruction on
// the owner's thread (the player handle); run on the stage's connect thread;
// the frame callbacks on the session's driver thread; the key-frame hook on
// the video decoding thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "player/media_config.h"
#include "player/player_stages.h"

class ZephContext;
struct ZephCastStats;
class ZephSysMessageI;
struct ZephRtcHandle;
struct ZephFrame;

class ZephRtcReceive : public ZephReceiveStage, public ZephMediaConfigCallback {
 public:
  // Installs the context's keyFrameRequest hook as this stage.
  ZephRtcReceive(ZephContext* context, ZephSysMessageI* messages);
  // The owner has waited for the thread; the handle (and any session it still
  // holds) is released here.
  ~ZephRtcReceive() override;

  void setInputs(ZephAudioEncoderBuffer* audio, ZephVideoDecoderBuffer* video) override;
  // Fills the stream configuration, sets the handle up over the context's
  // settings and creates the session. 0, or the session's creation code.
  int32_t init(int32_t uid, const char* server, int32_t port, const char* app,
               const char* stream) override;
  void run() override;
  // Closes the session (or has run close it once connect returns). Harmless
  // when repeated.
  void stop() override;
  void disconnect() override;

  // Not registered anywhere: the decoding thread takes the media parameters.
  void setMediaConfig(int32_t, ZephAudioParam*, ZephVideoParam*) override {}

  // The video decoding side asks the sender for a key frame (a PLI).
  int32_t requestKeyFrame(int32_t flag);

  bool isReceiving() const { return receiving.load() != 0; }
  ZephRtcHandle* rtcHandle() { return session; }

 private:
  static void onAudio(void* user, ZephFrame* frame);
  static void onVideo(void* user, ZephFrame* frame);
  // The next free slot of the compressed-video ring, for frame assembly to
  // write the unit into (driver thread).
  static uint8_t* reserveVideo(void* user, int32_t* capacity);
  static void onMessage(void* user, ZephFrame* frame);
  // Closes the session unless connect is still using it (run closes it then).
  // Clears `receiving` when it closed one.
  void disconnectSession();
  // The cast's one summary line, once the session is closed.
  void logSummary();

  ZephCastStats* stats = nullptr;    // the context's, set by init
  ZephRtcHandle* session = nullptr;  // owned; the session inside is freed by disconnect
  std::atomic<int32_t> receiving{0};
  ZephContext* context;
  ZephSysMessageI* messages;
  ZephAudioEncoderBuffer* audioInput = nullptr;
  ZephVideoDecoderBuffer* videoInput = nullptr;
  uint8_t* reservedUnit = nullptr;  // driver thread: the slot reserveVideo handed out
  // Serialises the session's close with connect and the key-frame request:
  // a session must not be freed while another thread is inside it.
  std::mutex sessionLock;
  bool connecting = false;  // guarded by sessionLock
};
