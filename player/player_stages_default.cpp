#include "player/player_stages.h"

// The receive stage, the decoding stage, the playing stage and the rtmp source
// enter here as they are built; until then each entry stays null and a play
// runs without that stage (logged by the player handle).
const ZephPlayerStages& zeph_player_stages_default() {
  static const ZephPlayerStages stages{};
  return stages;
}
