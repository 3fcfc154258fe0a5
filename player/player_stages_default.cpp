/*
 * Supplies the default stage table: each entry allocates a concrete stage with new, and the rtmp
 * receive entry comes from play_receive.h.
 */
#include "player/play_receive.h"
#include "player/player_decoder.h"
#include "player/player_play.h"
#include "player/player_stages.h"
#include "player/rtc_receive.h"

namespace {

ZephReceiveStage* create_rtc_receive(ZephContext* context, ZephSysMessageI* messages) {
  return new ZephRtcReceive(context, messages);
}

ZephDecodingStage* create_decoder(ZephContext* context) { return new ZephPlayerDecoder(context); }

ZephPlayingStage* create_play(ZephContext*) { return new ZephPlayerPlay(); }

}  // namespace

const ZephPlayerStages& zeph_player_stages_default() {
  // A function-local static, so the table is built once, on the first call, and every caller gets
  // the same one.
  static const ZephPlayerStages stages{&create_rtc_receive, &zeph_create_play_receive, &create_decoder, &create_play};
  return stages;
}
