// ZephRtcReceive: the webrtc receive stage. It configures one RTC session
// through its handle, connects it on its own thread, reports the outcome to
// the message sink and then only waits until it is told to stop; the session's
// receive thread meanwhile puts assembled frames into the two compressed rings.
//
// Threads: construction, setInputs, init, stop, disconnect and destruction on
// the owner's thread (the player handle); run on the receive thread; the frame
// callbacks on the session's receive thread; the key-frame hook on the video
// decoding thread.
#pragma once

#include <atomic>
#include <condition_variable>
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
  // Closes the session and ends the wait. Harmless when repeated.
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
  static void onMessage(void* user, ZephFrame* frame);
  // Closes the session unless connect is still using it (run closes it then).
  void disconnectSession();
  // The cast's one summary line, once the session is closed.
  void logSummary();

  ZephCastStats* stats = nullptr;    // the context's, set by init
  ZephRtcHandle* session = nullptr;  // owned; the session inside is freed by disconnect
  std::atomic<int32_t> receiving{0};
  ZephContext* context;
  ZephSysMessageI* messages;
  std::mutex mutex;  // guards the wait in run
  std::condition_variable wakeup;
  ZephAudioEncoderBuffer* audioInput = nullptr;
  ZephVideoDecoderBuffer* videoInput = nullptr;
  // Serialises the session's close with connect and the key-frame request:
  // a session must not be freed while another thread is inside it.
  std::mutex sessionLock;
  bool connecting = false;  // guarded by sessionLock
};
