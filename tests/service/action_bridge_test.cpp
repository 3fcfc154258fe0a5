#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "service/action_bridge.h"
#include "service_test_util.h"
#include "upnp/orvarender.h"

namespace {

using Clock = std::chrono::steady_clock;

// Records what the bridge asks of the player and the video output.
struct RecordingTarget {
  bool player = true;
  int playResult = 0;
  std::vector<std::string> calls;
  Clock::time_point quitAt, stopAt;

  ORVABridgeTarget target() {
    ORVABridgeTarget t;
    t.user = this;
    t.hasPlayer = [](void* u) { return static_cast<RecordingTarget*>(u)->player ? 1 : 0; };
    t.play = [](void* u, const char* url) {
      auto* self = static_cast<RecordingTarget*>(u);
      self->calls.push_back(std::string("play ") + url);
      return self->playResult;
    };
    t.stop = [](void* u) {
      auto* self = static_cast<RecordingTarget*>(u);
      self->stopAt = Clock::now();
      self->calls.push_back("stop");
    };
    t.setVideoPlaying = [](void* u, int playing) {
      static_cast<RecordingTarget*>(u)->calls.push_back("playing=" + std::to_string(playing));
    };
    t.startVideoOutput = [](void* u) { static_cast<RecordingTarget*>(u)->calls.push_back("start video"); };
    t.resetVideoPacing = [](void* u) { static_cast<RecordingTarget*>(u)->calls.push_back("reset pacing"); };
    t.quitVideoOutput = [](void* u) {
      auto* self = static_cast<RecordingTarget*>(u);
      self->quitAt = Clock::now();
      self->calls.push_back("quit video");
    };
    t.requestRepaint = [](void* u) { static_cast<RecordingTarget*>(u)->calls.push_back("repaint"); };
    return t;
  }
};

class ActionBridge : public ::testing::Test {
 protected:
  void SetUp() override { install(); }
  void TearDown() override { ORVASetBridgeTarget(nullptr); }
  void install() {
    ORVABridgeTarget t = rec.target();
    ORVASetBridgeTarget(&t);
  }
  // The pairs exactly as the device hands them for a set-transport-URI.
  const char* set_uri(const char* uri, const char* metadata) {
    return ORVARenderActionHandle(DMR_ACTION_AVT_SETAVTRANSPORTURI, 7, "dmcip", "192.168.1.20", "CurrentURI", uri,
                                  "CurrentURIMetaData", metadata, "CurrentURILength",
                                  static_cast<int>(uri ? strlen(uri) : 0), "CurrentURIMetaDataLength",
                                  static_cast<int>(metadata ? strlen(metadata) : 0), "instanceid", "", "Position",
                                  "");
  }
  RecordingTarget rec;
  PrintCapture log;
};

const char kMirrorMeta[] =
    "<DIDL-Lite><item id=\"1\"><upnp:class>object.item.webrtcp2p</upnp:class></item></DIDL-Lite>";

TEST_F(ActionBridge, MirroringRequestPlaysTheSendersStream) {
  EXPECT_EQ(set_uri("192.168.1.20", kMirrorMeta), nullptr);
  const std::vector<std::string> want = {"playing=0", "start video", "reset pacing",
                                         "play webrtc://192.168.1.20/live/livestream", "playing=1"};
  EXPECT_EQ(rec.calls, want);
  EXPECT_TRUE(log.contains("DMR_ACTION_AVT_SETAVTRANSPORTURI url=webrtc://192.168.1.20/live/livestream"));
  EXPECT_TRUE(log.contains("ArgValue[2]=" + std::string(kMirrorMeta)));
  EXPECT_FALSE(log.contains("fail!"));
}

TEST_F(ActionBridge, AddressWithPortGoesIntoTheUrlUnchanged) {
  set_uri("192.168.1.20:2985", kMirrorMeta);
  ASSERT_GE(rec.calls.size(), 4u);
  EXPECT_EQ(rec.calls[3], "play webrtc://192.168.1.20:2985/live/livestream");
}

TEST_F(ActionBridge, WithoutTheMirroringMarkerNothingChanges) {
  EXPECT_EQ(set_uri("http://192.168.1.20:8080/a.mp4", "<DIDL-Lite>object.item.videoItem</DIDL-Lite>"), nullptr);
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_TRUE(log.contains("ArgValue[2]=<DIDL-Lite>object.item.videoItem</DIDL-Lite>."));
  // Missing values: not even the line.
  PrintCapture quiet;
  set_uri(nullptr, kMirrorMeta);
  set_uri("192.168.1.20", nullptr);
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(quiet.text(), "");
}

TEST_F(ActionBridge, StopQuitsVideoWaitsThenStopsAndRepaints) {
  EXPECT_EQ(ORVARenderActionHandle(DMR_ACTION_AVT_STOP, 3, "dmcip", "192.168.1.20", "Type", "1", "instanceid", ""),
            nullptr);
  const std::vector<std::string> want = {"quit video", "stop", "repaint"};
  EXPECT_EQ(rec.calls, want);
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(rec.stopAt - rec.quitAt).count(), 50);
  EXPECT_TRUE(log.contains("] DMR_ACTION_AVT_STOP"));
}

TEST_F(ActionBridge, StopWithoutPlayerStillRepaints) {
  rec.player = false;
  ORVARenderActionHandle(DMR_ACTION_AVT_STOP, 3, "dmcip", "192.168.1.20", "Type", "1", "instanceid", "");
  const std::vector<std::string> want = {"quit video", "repaint"};
  EXPECT_EQ(rec.calls, want);
}

TEST_F(ActionBridge, NoPlayerOrFailingPlayStopsTheVideoOutputAgain) {
  for (bool player : {false, true}) {
    SCOPED_TRACE(player ? "play fails" : "no player handle");
    rec.calls.clear();
    rec.player = player;
    rec.playResult = -1;
    PrintCapture capture;
    set_uri("192.168.1.20", kMirrorMeta);
    std::vector<std::string> want = {"playing=0", "start video", "reset pacing"};
    if (player) want.push_back("play webrtc://192.168.1.20/live/livestream");
    want.push_back("playing=0");
    want.push_back("quit video");
    EXPECT_EQ(rec.calls, want);
    EXPECT_TRUE(capture.contains(
        "DMR_ACTION_AVT_SETAVTRANSPORTURI m_player->play webrtc://192.168.1.20/live/livestream fail!"));
  }
}

TEST_F(ActionBridge, OtherActionsAreIgnored) {
  EXPECT_EQ(ORVARenderActionHandle(DMR_ACTION_AVT_PLAY, 1, "dmcip", "192.168.1.20"), nullptr);
  EXPECT_EQ(ORVARenderActionHandle(DMR_ACTION_AVT_PAUSE, 1, "dmcip", "192.168.1.20"), nullptr);
  EXPECT_EQ(ORVARenderActionHandle(DMR_ACTION_GC_SETGENERALACTION, 3, "dmcip", "192.168.1.20", "Action", "x",
                                   "Parameter", "y"),
            nullptr);
  EXPECT_EQ(ORVARenderActionHandle(DMR_ACTION_CMS_SETAUTHORIZATION, 1, "dmcip", "192.168.1.20"), nullptr);
  EXPECT_TRUE(rec.calls.empty());
}

TEST_F(ActionBridge, UnsetTargetIsHarmless) {
  ORVASetBridgeTarget(nullptr);
  EXPECT_EQ(set_uri("192.168.1.20", kMirrorMeta), nullptr);
  EXPECT_TRUE(log.contains("fail!"));
}

}  // namespace
