// The webrtc receive stage over a real session handle on loopback: the outcome
// of a connect, a stop that comes while connect is still under way, the rings
// cleared when the thread starts, the frame callbacks and the key-frame hook.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <string>

#include "pipeline_support.h"
#include "player/context.h"
#include "player/rtc_receive.h"
#include "rtc/errors.h"
#include "rtc/rtc_handle.h"
#include "tests/rtc/session_support.h"

using pipeline_test::OutcomeSink;
using pipeline_test::wait_until;

namespace {

std::string http_json(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// A frame of `n` bytes of value v.
struct Bytes {
  std::vector<uint8_t> data;
  ZephFrame frame;
  Bytes(size_t n, uint8_t v, int32_t type = ZEPH_FRAME_ORDINARY) : data(n, v) {
    frame.size = static_cast<int32_t>(n);
    frame.frameType = type;
    frame.payload = data.data();
  }
};

struct Rig {
  ZephContext context;
  ZephAudioEncoderBuffer audio{10};
  ZephVideoDecoderBuffer video{8};
  OutcomeSink sink;
  std::unique_ptr<ZephRtcReceive> stage;
  Rig() {
    session_test::loopback_settings(&context.settings, 0);
    context.settings.system.localRtcPort = session_test::free_udp_port();
    stage.reset(new ZephRtcReceive(&context, &sink));
    stage->setInputs(&audio, &video);
  }
  ~Rig() {
    if (stage->isRunning()) stage->stop();
    stage->waitStopped();
  }
};

}  // namespace

// Exactly one failure(N) and no success for a connect that fails with N; the
// thread then ends by itself, having closed the session, and the frames an
// earlier session left in the rings are gone.
TEST(RtcReceive, FailedConnectReportsItsCodeOnceAndEnds) {
  struct Case {
    const char* name;
    bool listen;  // an endpoint that answers with "code":400
    int32_t code;
  } cases[] = {
      {"signaling port refused", false, kZephErrorHttp},
      {"endpoint refuses the offer", true, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<session_test::SrsEndpoint> endpoint;
    int port = pipeline_test::refused_tcp_port();
    if (c.listen) {
      endpoint.reset(new session_test::SrsEndpoint(
          [](const std::string&, const std::string&) { return http_json("{\"code\":400,\"sdp\":\"\"}"); }));
      port = endpoint->port();
    }
    Rig rig;
    Bytes stale(100, 7);
    for (int i = 0; i < 3; ++i) {
      rig.audio.put(&stale.frame);
      rig.video.put(&stale.frame);
    }
    ASSERT_EQ(rig.stage->init(0, "127.0.0.1", port, "live", "livestream"), 0);
    ASSERT_NE(rig.stage->rtcHandle()->priv.session, nullptr);
    ASSERT_EQ(rig.stage->start(), 0);
    ASSERT_TRUE(wait_until([&] { return !rig.stage->isRunning(); }));
    EXPECT_EQ(rig.sink.failureCodes(), std::vector<int32_t>{c.code});
    EXPECT_EQ(rig.sink.successes.load(), 0);
    EXPECT_FALSE(rig.stage->isReceiving());
    EXPECT_EQ(rig.stage->rtcHandle()->priv.session, nullptr);
    EXPECT_EQ(rig.audio.size(), 0u);
    EXPECT_EQ(rig.video.size(), 0u);
  }
}

// A stop while the signaling exchange is still running must neither free the
// session under connect nor be lost: connect completes, the outcome is
// reported, and the thread ends without waiting for another stop.
TEST(RtcReceive, StopDuringConnectEndsWithoutWaiting) {
  session_test::Publisher publisher;
  std::mutex lock;
  std::condition_variable cv;
  bool arrived = false, release = false;
  session_test::SrsEndpoint endpoint([&](const std::string&, const std::string& offer) {
    std::unique_lock<std::mutex> g(lock);
    arrived = true;
    cv.notify_all();
    cv.wait_for(g, std::chrono::seconds(5), [&] { return release; });
    return publisher.answer(offer);
  });
  Rig rig;
  ASSERT_EQ(rig.stage->init(0, "127.0.0.1", endpoint.port(), "live", "livestream"), 0);
  ASSERT_EQ(rig.stage->start(), 0);
  {
    std::unique_lock<std::mutex> g(lock);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(5), [&] { return arrived; }));
  }
  rig.stage->stop();  // connect is blocked in the exchange right now
  rig.stage->stop();  // and twice is harmless
  EXPECT_TRUE(rig.stage->isRunning());
  {
    std::lock_guard<std::mutex> g(lock);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(wait_until([&] { return !rig.stage->isRunning(); }));
  endpoint.join();
  EXPECT_EQ(publisher.start_result.load(), 0);
  EXPECT_EQ(rig.sink.successes.load(), 1);
  EXPECT_TRUE(rig.sink.failureCodes().empty());
  EXPECT_EQ(rig.stage->rtcHandle()->priv.session, nullptr);  // closed once connect let go of it
}

// After a successful connect the stage's own thread ends at once: the session
// runs on its driver thread and stays open until the stage is stopped.
TEST(RtcReceive, ConnectedSessionOutlivesTheConnectThreadUntilStop) {
  session_test::Publisher publisher;
  session_test::SrsEndpoint endpoint(
      [&](const std::string&, const std::string& offer) { return publisher.answer(offer); });
  Rig rig;
  ASSERT_EQ(rig.stage->init(0, "127.0.0.1", endpoint.port(), "live", "livestream"), 0);
  ASSERT_EQ(rig.stage->start(), 0);
  ASSERT_TRUE(wait_until([&] { return !rig.stage->isRunning(); }));
  endpoint.join();
  EXPECT_EQ(rig.sink.successes.load(), 1);
  EXPECT_TRUE(rig.stage->isReceiving());
  ASSERT_NE(rig.stage->rtcHandle()->priv.session, nullptr);
  rig.stage->stop();
  EXPECT_EQ(rig.stage->rtcHandle()->priv.session, nullptr);
  EXPECT_FALSE(rig.stage->isReceiving());
}

// The session's frame callbacks fill the rings; a frame without payload never
// reaches them. The message callback goes to the context's hook when one is set.
TEST(RtcReceive, FrameCallbacksFillTheRings) {
  Rig rig;
  ASSERT_EQ(rig.stage->init(3, "127.0.0.1", 1985, "live", "livestream"), 0);
  ZephStreamConfig& cfg = rig.stage->rtcHandle()->config;
  EXPECT_EQ(cfg.uid, 3);
  EXPECT_EQ(cfg.direction, 0);
  EXPECT_EQ(cfg.local_port, rig.context.settings.system.localRtcPort);
  EXPECT_EQ(cfg.signaling_port, 1985);
  EXPECT_STREQ(cfg.server, "127.0.0.1");
  EXPECT_STREQ(cfg.app, "live");
  EXPECT_STREQ(cfg.stream, "livestream");
  EXPECT_EQ(cfg.streams, rig.context.streams);
  EXPECT_EQ(cfg.setMediaConfig, rig.context.setMediaConfig);

  Bytes audio(80, 1), video(500, 2, ZEPH_FRAME_KEY), empty(10, 3);
  empty.frame.payload = nullptr;
  cfg.receive_video(cfg.receive_user, &empty.frame);
  cfg.receive_audio(cfg.receive_user, &empty.frame);
  cfg.receive_video(cfg.receive_user, nullptr);
  EXPECT_EQ(rig.video.size(), 0u);
  EXPECT_EQ(rig.audio.size(), 0u);
  cfg.receive_audio(cfg.receive_user, &audio.frame);
  cfg.receive_video(cfg.receive_user, &video.frame);
  ASSERT_EQ(rig.audio.size(), 1u);
  ASSERT_EQ(rig.video.size(), 1u);
  std::vector<uint8_t> out(ZephVideoDecoderBuffer::kSlotSize);
  ZephFrame got;
  got.payload = out.data();
  ASSERT_TRUE(rig.video.get(&got));
  EXPECT_EQ(got.frameType, ZEPH_FRAME_KEY);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + got.size), video.data);

  cfg.receive_message(cfg.receive_user, &audio.frame);  // no hook: dropped
  static int messages = 0;
  rig.context.message = [](void*, ZephFrame*) { ++messages; };
  cfg.receive_message(cfg.receive_user, &audio.frame);
  EXPECT_EQ(messages, 1);
}

// Frame assembly writes a video unit straight into the slot the stage
// reserves in the compressed-video ring; handing it back stores it without a
// copy. A unit that was dropped on the way leaves the slot to the next one; a
// unit assembled elsewhere (the ring had no room when assembly began) is
// copied; a full ring reserves nothing.
TEST(RtcReceive, VideoUnitIsAssembledInTheRingSlot) {
  Rig rig;
  ASSERT_EQ(rig.stage->init(3, "127.0.0.1", 1985, "live", "livestream"), 0);
  ZephStreamConfig& cfg = rig.stage->rtcHandle()->config;
  ASSERT_NE(cfg.reserve_video, nullptr);
  int32_t room = 0;
  uint8_t* slot = cfg.reserve_video(cfg.receive_user, &room);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(room, static_cast<int32_t>(ZephVideoDecoderBuffer::kSlotSize));
  // Held back by assembly: nothing delivered, the same slot comes again.
  EXPECT_EQ(cfg.reserve_video(cfg.receive_user, &room), slot);
  memset(slot, 7, 300);
  ZephFrame unit;
  unit.payload = slot;
  unit.size = 300;
  unit.frameType = ZEPH_FRAME_KEY;
  cfg.receive_video(cfg.receive_user, &unit);
  ASSERT_EQ(rig.video.size(), 1u);
  EXPECT_EQ(rig.video.bytesCopiedIn(), 0u);
  Bytes elsewhere(200, 9);
  cfg.receive_video(cfg.receive_user, &elsewhere.frame);
  EXPECT_EQ(rig.video.bytesCopiedIn(), 200u);

  ZephFrame got;
  const uint8_t* bytes = rig.video.getRef(&got);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(got.frameType, ZEPH_FRAME_KEY);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + got.size), std::vector<uint8_t>(300, 7));
  bytes = rig.video.getRef(&got);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + got.size), elsewhere.data);

  Bytes fill(10, 1);
  while (rig.video.size() < rig.video.getCapacity()) ASSERT_TRUE(rig.video.put(&fill.frame));
  EXPECT_EQ(cfg.reserve_video(cfg.receive_user, &room), nullptr);
  EXPECT_EQ(room, 0);
}

// The stage installs itself as the context's key-frame hook. The hook asks the
// session (none connected here: nothing happens), and once the stage is gone
// a late call from the video decoding thread reaches nothing.
TEST(RtcReceive, KeyFrameHookOutlivesTheStage) {
  ZephContext context;
  OutcomeSink sink;
  auto* stage = new ZephRtcReceive(&context, &sink);
  ASSERT_EQ(context.keyFrameRequestUser, stage);
  ASSERT_NE(context.keyFrameRequest, nullptr);
  EXPECT_EQ(stage->requestKeyFrame(0), kZephErrorNoSession);
  context.keyFrameRequest(context.keyFrameRequestUser, 0, 0);
  delete stage;
  context.keyFrameRequest(context.keyFrameRequestUser, 0, 0);  // must not touch the freed stage
}
