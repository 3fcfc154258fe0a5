// The player facade the application uses: play a URL, stop, and reach the
// decoded pictures. play and stop come from the UPnP action callback and
// must not overlap; the handle takes no lock.
#pragma once

#include <cstdint>

#include "player/media_rings.h"

class ZephContext;
class ZephSysMessageI;
struct ZephPlayerStages;

class ZephPlayerHandle {
 public:
  // Stops and destroys any pipeline and frees the input rings.
  virtual ~ZephPlayerHandle() = default;
  // The current decoding stage's picture ring, or null when no pipeline exists.
  virtual ZephVideoBuffer* videoBuffer() = 0;
  // Replaces any running pipeline with one for `url` (webrtc://... or
  // rtmp://...). 0 when the pipeline was set up (a webrtc connection then
  // proceeds in the background and reports through ZephSysMessageI), 1 when
  // the URL was refused (the running pipeline is kept) or the pipeline could
  // not be built.
  virtual int play(const char* url) = 0;
  virtual int playWebrtc(int uid, const char* server, int port, const char* app,
                         const char* stream) = 0;
  // Stops and destroys the receive stage and the player; every stage thread has
  // ended when it returns. The input rings stay. Does nothing when idle.
  virtual void stop() = 0;
};

// The one handle of the program, over `context` (not owned) and reporting to
// `messages` (not owned), with the stages this program is built with.
ZephPlayerHandle* zeph_create_player_handle(ZephContext* context, ZephSysMessageI* messages);
// The same with an explicit stage table.
ZephPlayerHandle* zeph_create_player_handle(ZephContext* context, ZephSysMessageI* messages,
                                            const ZephPlayerStages& stages);
