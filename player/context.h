// The player's one long-lived object: the settings record, the stream manager
// with the synchronisation buffer, and the hooks through which the RTC session
// talks back (the session itself sees only ZephContextCore).
#pragma once

#include "player/stream_manager.h"
#include "rtp/cast_stats.h"
#include "rtc/settings.h"

class ZephContext : public ZephContextCore {
 public:
  // Installs the setMediaConfig and sendRequest hooks over the embedded stream
  // manager, clears the other hooks, fills the settings with their defaults
  // and calls init().
  ZephContext();
  // Closes the kit's log file; the stream manager (and with it the
  // synchronisation buffer) goes with the context.
  virtual ~ZephContext();
  ZephContext(const ZephContext&) = delete;
  ZephContext& operator=(const ZephContext&) = delete;

  // Called after the settings have been filled.
  virtual void init() {}
  virtual void uninit() {}

  // Refills the settings with their defaults and calls init() (the main window
  // does this once the renderer service has started).
  void resetSettings();

  ZephStreamManager* streamManager() { return &manager; }
  ZephSynBuffer* synBuffer() { return manager.getSynBuffer(); }

  // The statistics of the current (or last) cast: reset by the receive stage
  // when a cast starts, handed from there to the session, and read by the
  // decoding and output threads and the overlay.
  ZephCastStats castStats;

 private:
  ZephStreamManager manager;
};

// The hook functions installed by the constructor (`streams` is the manager).
void zeph_context_set_media_config(void* streams, int32_t uid, ZephAudioParam* audio,
                                   ZephVideoParam* video);
void zeph_context_send_request(void* streams, int32_t a, int32_t b, int32_t c);
