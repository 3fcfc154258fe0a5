// ZephPlayerHandle over the URL record, the receive stages, the player and the
// two compressed input rings (which live as long as the handle).
#pragma once

#include "player/player_base.h"
#include "player/player_handle.h"
#include "player/player_stages.h"
#include "player/url.h"

class ZephPlayerHandleImpl : public ZephPlayerHandle {
 public:
  ZephPlayerHandleImpl(ZephContext* context, ZephSysMessageI* messages,
                       const ZephPlayerStages& stages);
  ~ZephPlayerHandleImpl() override;

  ZephVideoBuffer* videoBuffer() override;
  int play(const char* url) override;
  int playWebrtc(int uid, const char* server, int port, const char* app,
                 const char* stream) override;
  void stop() override;

  // Read-only views for the owner and tests.
  const ZephUrl& url() const { return urlRecord; }
  ZephPlayerBase* player() { return playerBase; }
  ZephReceiveStage* rtcReceive() { return rtcStage; }
  ZephAudioEncoderBuffer* audioInput() { return audioInputBuffer; }
  ZephVideoDecoderBuffer* videoInput() { return videoInputBuffer; }

 private:
  int playRtmp();
  void ensurePlayer(int32_t sampleRate, int32_t codec);
  void ensureInputs();

  ZephUrl urlRecord;
  ZephRtmpReceiveStage* rtmpStage = nullptr;
  ZephPlayerBase* playerBase = nullptr;
  ZephReceiveStage* rtcStage = nullptr;
  ZephContext* context;
  ZephVideoDecoderBuffer* videoInputBuffer = nullptr;
  ZephAudioEncoderBuffer* audioInputBuffer = nullptr;
  ZephSysMessageI* messages;
  ZephPlayerStages stages;
};
