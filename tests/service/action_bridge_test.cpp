/*
 * Drives the action bridge through ORVARenderActionHandle with the argument pairs a renderer
 * device hands over, and checks which player and video-output callbacks run and in what order.
 * RecordingTarget builds a table of plain function pointers whose user pointer is the recorder
 * itself, so each callback appends a line to `calls` or stamps a time. The fixture installs that
 * table before each test and clears it afterwards. The consent fixture adds askToCast, so a
 * mirroring request first becomes a question that ORVAAnswerCast settles later. The ownership
 * tests read ORVACastOwner to see which sender address holds the screen.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/action_bridge.h"
#include "service_test_util.h"
#include "upnp/orvarender.h"

namespace {

using Clock = std::chrono::steady_clock;

// Records what the bridge asks of the player and the video output.
struct RecordingTarget {
  // Read by the hasPlayer callback; false makes the bridge skip play and stop on the player, so
  // the no-player tests record neither call.
  bool player = true;
  // Returned from play; the tests set -1 to make a start fail, after which the bridge clears
  // playing, quits the video output again and records no owner.
  int playResult = 0;
  // The consent hook: absent, or answering with `consent`.
  bool asks = false;
  // Only used when `asks` is true: ORVA_CAST_ASKED leaves the request waiting for ORVAAnswerCast,
  // while ORVA_CAST_ALLOWED lets the cast start at once.
  int consent = ORVA_CAST_ASKED;
  struct Question {
    unsigned long long request;
    std::string address, name;
  };
  // One entry per askToCast call, holding the request id later passed to ORVAAnswerCast and the
  // sender's address and title.
  std::vector<Question> questions;
  // Each callback appends one short line here, so a test can compare the whole sequence with a
  // single vector equality.
  std::vector<std::string> calls;
  // Stamped by quitVideoOutput and stop, so the stop test can measure the pause between them.
  Clock::time_point quitAt, stopAt;

  // The lambdas capture nothing, so they convert to plain function pointers, and the recorder
  // reaches them only through the user pointer set to `this`.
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
    // askToCast stays unset unless `asks` is true, so the plain fixture runs the path with no
    // consent hook, where a mirroring request starts immediately.
    if (asks) {
      t.askToCast = [](void* u, unsigned long long request, const char* address, const char* name) {
        auto* self = static_cast<RecordingTarget*>(u);
        self->questions.push_back({request, address, name});
        return self->consent;
      };
    }
    return t;
  }
};

class ActionBridge : public ::testing::Test {
 protected:
  // Each test gets a fresh table over its own recorder, and TearDown clears the target so no later
  // call reaches a destroyed recorder.
  void SetUp() override { install(); }
  void TearDown() override { ORVASetBridgeTarget(nullptr); }
  void install() {
    ORVABridgeTarget t = rec.target();
    ORVASetBridgeTarget(&t);
  }
  // The pairs exactly as the device hands them for a set-transport-URI.
  const char* set_uri(const char* uri, const char* metadata, const char* caller = "192.168.1.20") {
    // The count 7 is the number of name/value pairs after the action code. The lengths come from
    // strlen and are 0 for null values, which lets tests pass a null URI or null metadata.
    return ORVARenderActionHandle(DMR_ACTION_AVT_SETAVTRANSPORTURI, 7, "dmcip", caller, "CurrentURI", uri,
                                  "CurrentURIMetaData", metadata, "CurrentURILength",
                                  static_cast<int>(uri ? strlen(uri) : 0), "CurrentURIMetaDataLength",
                                  static_cast<int>(metadata ? strlen(metadata) : 0), "instanceid", "", "Position",
                                  "");
  }
  void stop_from(const char* caller) {
    // Three pairs: the caller address, the stop type and an empty instance id.
    ORVARenderActionHandle(DMR_ACTION_AVT_STOP, 3, "dmcip", caller, "Type", "1", "instanceid", "");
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
  // An ordinary media URI with a different class touches neither the player nor the video output,
  // though its metadata is still logged.
  EXPECT_EQ(set_uri("http://192.168.1.20:8080/a.mp4", "<DIDL-Lite>object.item.videoItem</DIDL-Lite>"), nullptr);
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_TRUE(log.contains("ArgValue[2]=<DIDL-Lite>object.item.videoItem</DIDL-Lite>."));
  // Missing values: not even the line.
  PrintCapture quiet;
  // A fresh capture from here on shows that a null URI or null metadata is dropped before any
  // logging.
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
  // At least 50 ms must pass between quitting the video output and stopping the player, as
  // measured by the stamps taken in the callbacks.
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
  // Both failure paths end with playing cleared and the video output quit, and only the second
  // reaches play. Each pass clears the calls and opens its own capture, so the fail line is
  // checked per case.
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
  // With no target installed the request still returns null and logs a fail line.
  ORVASetBridgeTarget(nullptr);
  EXPECT_EQ(set_uri("192.168.1.20", kMirrorMeta), nullptr);
  EXPECT_TRUE(log.contains("fail!"));
}

// While a cast runs, only its own sender ends it; another paired sender can
// take the screen over only by casting itself.
TEST_F(ActionBridge, CastBelongsToTheAddressThatStartedIt) {
  const char* owner = "192.168.1.20";
  const char* other = "192.168.1.30";
  // The caller argument, not the URI, becomes the owner; here both hold the same address.
  set_uri(owner, kMirrorMeta, owner);
  ASSERT_EQ(ORVACastOwner(), owner);

  struct Case {
    const char* what;
    int code;
  };
  // A Stop, Pause or Seek from a non-owner leaves the calls empty and the owner unchanged, and
  // logs that the request was ignored.
  for (const Case& c : {Case{"Stop", DMR_ACTION_AVT_STOP}, Case{"Pause", DMR_ACTION_AVT_PAUSE},
                        Case{"Seek", DMR_ACTION_AVT_SEEK}}) {
    SCOPED_TRACE(c.what);
    rec.calls.clear();
    PrintCapture capture;
    if (c.code == DMR_ACTION_AVT_SEEK) {
      ORVARenderActionHandle(c.code, 3, "dmcip", other, "Unit", "REL_TIME", "Target", "00:00:10");
    } else if (c.code == DMR_ACTION_AVT_STOP) {
      stop_from(other);
    } else {
      ORVARenderActionHandle(c.code, 1, "dmcip", other);
    }
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_EQ(ORVACastOwner(), owner);
    EXPECT_TRUE(capture.contains("from 192.168.1.30 ignored: the cast belongs to another device"));
  }

  // A takeover: the newcomer's cast replaces the first, and from then on the
  // first sender's Stop no longer reaches it.
  rec.calls.clear();
  // The takeover URI carries a port, while the owner becomes the bare caller address, so ownership
  // follows the caller and not the URI.
  set_uri("192.168.1.30:2985", kMirrorMeta, other);
  ASSERT_EQ(rec.calls.size(), 5u);
  EXPECT_EQ(rec.calls[3], "play webrtc://192.168.1.30:2985/live/livestream");
  EXPECT_EQ(ORVACastOwner(), other);
  rec.calls.clear();
  stop_from(owner);
  EXPECT_TRUE(rec.calls.empty());

  // The owner's Stop ends it as ever; afterwards anyone's Stop acts again.
  stop_from(other);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"quit video", "stop", "repaint"}));
  // Once the owner stops, the owner is empty, so the earlier sender's Stop reaches the target
  // again.
  EXPECT_EQ(ORVACastOwner(), "");
  rec.calls.clear();
  stop_from(owner);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"quit video", "stop", "repaint"}));
}

TEST_F(ActionBridge, AFailedStartLeavesNoOwner) {
  // A play result of -1 fails the start, and ownership is recorded only after a start succeeds.
  rec.playResult = -1;
  set_uri("192.168.1.20", kMirrorMeta, "192.168.1.20");
  EXPECT_EQ(ORVACastOwner(), "");
}

class ActionBridgeConsent : public ActionBridge {
 protected:
  // Turns the consent hook on before the first install; the base TearDown still clears the target.
  void SetUp() override {
    rec.asks = true;
    install();
  }
  // The answered cast starts on the bridge's starter thread; the owner is set
  // under the bridge's lock once the start sequence has run.
  bool wait_owner(const std::string& who) {
    // Polls up to 500 times at 10 ms, about five seconds, before giving up.
    for (int i = 0; i < 500; ++i) {
      if (ORVACastOwner() == who) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

const char kNamedMeta[] =
    "<DIDL-Lite><item id=\"0\"><upnp:class>object.item.webrtcp2p</upnp:class>"
    "<dc:title xmlns:dc=\"http://purl.org/dc/elements/1.1/\">Lin's phone</dc:title></item></DIDL-Lite>";

TEST_F(ActionBridgeConsent, NothingPlaysBeforeTheUserAllows) {
  // With the hook answering ORVA_CAST_ASKED, the request only records a question, and the dc:title
  // text is passed as the name.
  set_uri("192.168.1.20", kNamedMeta);
  ASSERT_EQ(rec.questions.size(), 1u);
  EXPECT_EQ(rec.questions[0].address, "192.168.1.20");
  EXPECT_EQ(rec.questions[0].name, "Lin's phone");
  EXPECT_TRUE(rec.calls.empty()) << "the video output or the player was touched before the answer";
  EXPECT_EQ(ORVACastOwner(), "");

  // Denied: still nothing, and a second answer to the same request is void.
  ORVAAnswerCast(rec.questions[0].request, 0);
  ORVAAnswerCast(rec.questions[0].request, 1);
  ORVASetBridgeTarget(nullptr);  // joins the starter thread, had one been started
  EXPECT_TRUE(rec.calls.empty());

  // Asked again and allowed: the cast of the request starts.
  install();
  set_uri("192.168.1.20:2985", kMirrorMeta);
  ASSERT_EQ(rec.questions.size(), 2u);
  // kMirrorMeta has no title element, so the name is empty.
  EXPECT_TRUE(rec.questions[1].name.empty());
  ORVAAnswerCast(rec.questions[1].request, 1);
  // The owner is set_uri's default caller, the bare address, while the played URL keeps the port.
  ASSERT_TRUE(wait_owner("192.168.1.20"));
  const std::vector<std::string> want = {"playing=0", "start video", "reset pacing",
                                         "play webrtc://192.168.1.20:2985/live/livestream", "playing=1"};
  EXPECT_EQ(rec.calls, want);
}

TEST_F(ActionBridgeConsent, OnlyTheNewestRequestOfASenderCanBeAllowed) {
  // Two requests from the same caller: the second replaces the first, so allowing the first is
  // void and only the second's port reaches play.
  set_uri("192.168.1.20:1111", kMirrorMeta);
  set_uri("192.168.1.20:2222", kMirrorMeta);
  ASSERT_EQ(rec.questions.size(), 2u);
  ORVAAnswerCast(rec.questions[0].request, 1);  // replaced: void
  ORVAAnswerCast(rec.questions[1].request, 1);
  ASSERT_TRUE(wait_owner("192.168.1.20"));
  // Clearing the target joins the starter thread, so the recorded calls are complete before they
  // are checked.
  ORVASetBridgeTarget(nullptr);
  ASSERT_EQ(rec.calls.size(), 5u);
  EXPECT_EQ(rec.calls[3], "play webrtc://192.168.1.20:2222/live/livestream");
}

TEST_F(ActionBridgeConsent, StopWithdrawsAWaitingRequest) {
  set_uri("192.168.1.20", kMirrorMeta);
  ASSERT_EQ(rec.questions.size(), 1u);
  // A Stop from the requesting address withdraws the waiting question. The calls are cleared
  // afterwards, so only what the late answer causes is checked.
  stop_from("192.168.1.20");
  rec.calls.clear();
  ORVAAnswerCast(rec.questions[0].request, 1);
  ORVASetBridgeTarget(nullptr);
  EXPECT_TRUE(rec.calls.empty());
}

TEST_F(ActionBridgeConsent, AnAllowedSenderCastsAtOnce) {
  // The hook approves on the spot: the question is still recorded, but the five start calls and
  // the owner are in place as soon as set_uri returns, with no waiting.
  rec.consent = ORVA_CAST_ALLOWED;
  install();
  set_uri("192.168.1.20", kMirrorMeta);
  EXPECT_EQ(rec.questions.size(), 1u);
  EXPECT_EQ(rec.calls.size(), 5u);
  EXPECT_EQ(ORVACastOwner(), "192.168.1.20");
}

}  // namespace
