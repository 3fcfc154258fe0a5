// An rtmp play whose server refuses the connection, and what the handle does
// afterwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "player/context.h"
#include "player/play_receive.h"
#include "player/player_handle_impl.h"
#include "rtmp_test_support.h"

namespace {

// A loopback port with nothing listening on it.
int closed_port() {
  // Binds port 0 so the system picks a free loopback port, reads that port back and closes the
  // socket, leaving nothing listening there; it returns -1 on any failure.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  close(fd);
  return ntohs(a.sin_port);
}

// Stands in for the webrtc receive stage: a thread that waits to be stopped.
class WaitingRtcStage : public ZephReceiveStage {
 public:
  // Counts init calls over all instances; the test resets it just before the webrtc play.
  static std::atomic<int> inits;
  void setInputs(ZephAudioEncoderBuffer*, ZephVideoDecoderBuffer*) override {}
  int32_t init(int32_t, const char*, int32_t, const char*, const char*) override {
    ++inits;
    return 0;
  }
  void disconnect() override { stop(); }
  // Sleeps in 1 ms steps until looping is no longer 1, then clears running so isRunning turns
  // false after stop.
  void run() override {
    while (looping.load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    running.store(0);
  }
};
std::atomic<int> WaitingRtcStage::inits{0};

ZephReceiveStage* create_waiting(ZephContext*, ZephSysMessageI*) { return new WaitingRtcStage(); }

TEST(RtmpPlay, RefusedConnectionFailsThenAWebrtcPlayWorks) {
  int port = closed_port();
  ASSERT_GT(port, 0);
  ZephContext context;
  context.streamManager()->setSynBuffer(new ZephSynBuffer());
  ZephPlayerStages stages;
  stages.createRtmpReceive = &zeph_create_play_receive;
  stages.createRtcReceive = &create_waiting;
  ZephPlayerHandleImpl handle(&context, nullptr, stages);

  std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/stream";
  // The connection failure is reported on standard output, so it is captured to be searched.
  testing::internal::CaptureStdout();
  int rc = handle.play(url.c_str());
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 1);
  EXPECT_NE(printed.find("\n connect server failure!"), std::string::npos);
  // After the refused rtmp play the settings read urlKind 0, 44100 Hz, audio codec 0 and buffer
  // mode 0.
  EXPECT_EQ(context.settings.system.urlKind, 0);
  EXPECT_EQ(context.settings.audio.sampleRate, 44100);
  EXPECT_EQ(context.settings.audio.codec, 0);
  EXPECT_EQ(context.synBuffer()->mode, 0);

  WaitingRtcStage::inits = 0;
  // The same handle then plays webrtc, which sets audio codec 3 and buffer mode 2, and stop drops
  // the receive stage.
  EXPECT_EQ(handle.play("webrtc://127.0.0.1/live/livestream"), 0);
  EXPECT_EQ(WaitingRtcStage::inits.load(), 1);
  ASSERT_NE(handle.rtcReceive(), nullptr);
  EXPECT_TRUE(handle.rtcReceive()->isRunning());
  EXPECT_EQ(context.settings.audio.codec, 3);
  EXPECT_EQ(context.synBuffer()->mode, 2);
  handle.stop();
  EXPECT_EQ(handle.rtcReceive(), nullptr);
}

TEST(RtmpPlay, ASilentServerCannotHoldConnectBeyondItsTimeout) {
  // Accepts connections (through the backlog) but never answers the handshake.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  // listen lets the kernel complete TCP connections into the backlog of 4, but nothing accepts
  // them or answers the rtmp handshake.
  ASSERT_EQ(listen(fd, 4), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);

  ZephContext context;
  ZephPlayReceive stage(&context);
  stage.setConnectTimeout(200);
  // -1 marks "connect has not returned", so wait_for polls for any other value within its limit of
  // 10.
  std::atomic<int32_t> rc{-1};
  std::thread connecting([&] { rc = stage.connect(0, "127.0.0.1", ntohs(a.sin_port), "live", "stream"); });
  bool returned = wait_for([&] { return rc.load() != -1; }, 10);
  // The join comes before close(fd) so the listener stays open for the whole attempt.
  connecting.join();
  close(fd);
  EXPECT_TRUE(returned);
  EXPECT_NE(rc.load(), 0);
}

TEST(RtmpPlay, SrtStaysRejected) {
  ZephContext context;
  ZephPlayerStages stages;
  stages.createRtmpReceive = &zeph_create_play_receive;
  ZephPlayerHandleImpl handle(&context, nullptr, stages);
  // play refuses an srt URL with 1 and creates no player.
  EXPECT_EQ(handle.play("srt://127.0.0.1:8080/live/stream"), 1);
  EXPECT_EQ(handle.player(), nullptr);
}

TEST(RtmpPlay, ConnectRefusesWhatIsNotAnRtmpServer) {
  ZephContext context;
  ZephPlayReceive stage(&context);
  // A first argument of 2, an empty host and port 0 are each refused with a non-zero result.
  EXPECT_NE(stage.connect(2, "127.0.0.1", 1935, "live", "stream"), 0);
  EXPECT_NE(stage.connect(0, "", 1935, "live", "stream"), 0);
  EXPECT_NE(stage.connect(0, "127.0.0.1", 0, "live", "stream"), 0);
}

}  // namespace
