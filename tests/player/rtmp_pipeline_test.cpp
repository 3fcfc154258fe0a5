// A whole rtmp play: the receive stage and the decoding threads of this
// build's stage table, pictures taken from the synchronisation buffer.
#include <gtest/gtest.h>

#include <cstdlib>

#include "player/context.h"
#include "player/play_receive.h"
#include "player/player_handle_impl.h"
#include "rtmp_server_support.h"
#include "rtmp_test_support.h"

namespace {

// The whole play once the decoding threads are in the stage table.
TEST(RtmpPipelinePlay, PicturesComeOutOfTheSynchronisationBuffer) {
  ZephPlayerStages stages = zeph_player_stages_default();
  if (!stages.createDecoder) GTEST_SKIP() << "this build has no decoding stage";
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  RtmpServer server(free_port());
  if (!server.started()) GTEST_SKIP() << "no ffmpeg tool";
  const int threadsBefore = thread_count();

  ZephContext context;
  context.streamManager()->setSynBuffer(new ZephSynBuffer());
  stages.createRtmpReceive = &zeph_create_play_receive;
  {
    ZephPlayerHandleImpl handle(&context, nullptr, stages);
    ASSERT_TRUE(play_when_listening(handle, server.url()));
    ZephSynBuffer* syn = context.synBuffer();
    int pictures = 0;
    EXPECT_TRUE(wait_for(
        [&] {
          ZephFrame f;
          if (syn->takeVideo(&f)) ++pictures;
          return pictures >= 10;
        },
        20));
    EXPECT_EQ(syn->width, 320);
    EXPECT_EQ(syn->height, 240);
    handle.stop();
  }
  EXPECT_EQ(thread_count(), threadsBefore);
}

}  // namespace
