// Carries the synchronisation buffer and the media-config listeners; the RTC
// session reaches it through the context's setMediaConfig hook.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "player/media_config.h"
#include "player/syn_buffer.h"

class ZephStreamManager {
 public:
  ZephStreamManager() = default;
  ~ZephStreamManager();  // destroys the synchronisation buffer it owns
  ZephStreamManager(const ZephStreamManager&) = delete;
  ZephStreamManager& operator=(const ZephStreamManager&) = delete;

  // Called on the session's thread: the listeners first, then the clocks of
  // the synchronisation buffer(s) for each parameter record that is given.
  void setMediaConfig(int32_t uid, ZephAudioParam* audio, ZephVideoParam* video);

  // Takes ownership; a previous buffer is destroyed.
  void setSynBuffer(ZephSynBuffer* buffer);
  ZephSynBuffer* getSynBuffer() const { return synBuffer; }

  void setAudioListener(ZephMediaConfigCallback* listener) { audioListener.store(listener); }
  // Unregisters `listener` only if it is still the registered one, so that a
  // dying decoding thread cannot remove its successor.
  void clearAudioListener(ZephMediaConfigCallback* listener);
  void setSecondListener(ZephMediaConfigCallback* listener) { secondListener.store(listener); }
  void setRequestListener(ZephRequestListener* listener) { requestListener.store(listener); }
  ZephRequestListener* getRequestListener() const { return requestListener.load(); }

  std::vector<ZephSynBuffer*>* synList = nullptr;  // per-user buffers; absent in this program
  ZephSynBuffer* synBuffer = nullptr;               // owned once set
  std::atomic<ZephRequestListener*> requestListener{nullptr};
  std::atomic<ZephMediaConfigCallback*> audioListener{nullptr};
  std::atomic<ZephMediaConfigCallback*> secondListener{nullptr};
  std::atomic<int32_t> videoClock{90000};
  std::atomic<int32_t> audioClock{48000};
};
