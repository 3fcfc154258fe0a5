/*
 * Checks that a ZephContext starts with its hooks installed and its default settings in place, and
 * that resetSettings restores those defaults after edits. The media-config hook is called through
 * the ZephContextCore base, and the test checks that it fans out to the audio listener and the
 * second listener and updates the clocks of the sync buffer and the stream manager. The request
 * hook is checked to forward its three values to the registered request listener, or to do nothing
 * when none is registered.
 */
#include <gtest/gtest.h>

#include "player/context.h"

namespace {

// Counts the calls and keeps the last arguments as raw pointers, so the checks can compare
// addresses and prove that the caller's own records were passed through.
struct RecordingListener : ZephMediaConfigCallback {
  int calls = 0;
  int32_t uid = -1;
  ZephAudioParam* audio = nullptr;
  ZephVideoParam* video = nullptr;
  void setMediaConfig(int32_t u, ZephAudioParam* a, ZephVideoParam* v) override {
    ++calls;
    uid = u;
    audio = a;
    video = v;
  }
};

// Keeps only the three values of the most recent request, plus a count of all requests.
struct RecordingRequests : ZephRequestListener {
  int a = 0, b = 0, c = 0, calls = 0;
  void onRequest(int32_t x, int32_t y, int32_t z) override {
    ++calls;
    a = x;
    b = y;
    c = z;
  }
};

TEST(Context, ConstructionInstallsHooksAndDefaults) {
  ZephContext ctx;
  EXPECT_EQ(ctx.streams, ctx.streamManager());
  EXPECT_NE(ctx.setMediaConfig, nullptr);
  EXPECT_NE(ctx.sendRequest, nullptr);
  EXPECT_EQ(ctx.keyFrameRequest, nullptr);
  EXPECT_EQ(ctx.message, nullptr);
  EXPECT_EQ(ctx.synBuffer(), nullptr);
  EXPECT_EQ(ctx.settings.system.localRtcPort, 16000);
  EXPECT_EQ(ctx.settings.audio.audioCacheLimit, 10);
  EXPECT_EQ(ctx.settings.rtc.dataChannelEnabled, 1);
  EXPECT_EQ(ctx.streamManager()->videoClock, 90000);
  EXPECT_EQ(ctx.streamManager()->audioClock, 48000);

  ctx.settings.system.localRtcPort = 12345;
  ctx.settings.rtc.dataChannelEnabled = 0;
  ctx.resetSettings();
  EXPECT_EQ(ctx.settings.system.localRtcPort, 16000);
  EXPECT_EQ(ctx.settings.rtc.dataChannelEnabled, 1);
}

// The RTC session announces the negotiated media through the core's hook.
TEST(Context, MediaConfigReachesListenersAndClocks) {
  ZephContext ctx;
  ctx.streamManager()->setSynBuffer(new ZephSynBuffer);  // owned by the context from here
  ZephSynBuffer* syn = ctx.synBuffer();
  RecordingListener first, second;
  ctx.streamManager()->setAudioListener(&first);
  ctx.streamManager()->setSecondListener(&second);

  // Calling through the base pointer with core->streams as the first argument exercises the hook
  // the same way a session holding only the core would.
  ZephContextCore* core = &ctx;
  ZephAudioParam audio;
  audio.clockRate = 16000;
  ZephVideoParam video;
  video.clockRate = 45000;
  core->setMediaConfig(core->streams, 3, &audio, &video);
  EXPECT_EQ(first.calls, 1);
  EXPECT_EQ(first.uid, 3);
  EXPECT_EQ(first.audio, &audio);
  EXPECT_EQ(first.video, &video);
  EXPECT_EQ(second.calls, 1);
  // The rates 16000 and 45000 differ from the defaults of 48000 and 90000, so these checks show
  // that both the sync buffer and the stream manager took the new values.
  EXPECT_EQ(syn->audioClock, 16000);
  EXPECT_EQ(syn->videoClock, 45000);
  EXPECT_EQ(ctx.streamManager()->audioClock, 16000);
  EXPECT_EQ(ctx.streamManager()->videoClock, 45000);

  // Absent records and non-positive rates leave the clocks alone.
  audio.clockRate = 0;
  // Listeners are still called with the null video record (calls goes to 2), but a rate of 0 and
  // an absent record leave every clock at 16000 and 45000.
  core->setMediaConfig(core->streams, 4, &audio, nullptr);
  EXPECT_EQ(first.calls, 2);
  EXPECT_EQ(first.video, nullptr);
  EXPECT_EQ(syn->audioClock, 16000);
  EXPECT_EQ(syn->videoClock, 45000);
  EXPECT_EQ(ctx.streamManager()->audioClock, 16000);

  // A successor registered meanwhile is not removed by the old listener.
  RecordingListener successor;
  ctx.streamManager()->setAudioListener(&successor);
  // The clear names a listener that is no longer registered, so it must not remove the successor
  // that replaced it.
  ctx.streamManager()->clearAudioListener(&first);
  core->setMediaConfig(core->streams, 5, nullptr, nullptr);
  EXPECT_EQ(successor.calls, 1);
  EXPECT_EQ(first.calls, 2);
  ctx.streamManager()->clearAudioListener(&successor);
  ctx.streamManager()->setSecondListener(nullptr);
  // With both listeners gone, the hook reaches nobody, and the successor's count stays at 1.
  core->setMediaConfig(core->streams, 6, nullptr, nullptr);
  EXPECT_EQ(successor.calls, 1);
}

TEST(Context, SendRequestReachesTheRequestListenerIfAny) {
  ZephContext ctx;
  ctx.sendRequest(ctx.streams, 1, 2, 3);  // none registered: dropped
  RecordingRequests requests;
  ctx.streamManager()->setRequestListener(&requests);
  ctx.sendRequest(ctx.streams, 4, 5, 6);
  EXPECT_EQ(requests.calls, 1);
  EXPECT_EQ(requests.a, 4);
  EXPECT_EQ(requests.b, 5);
  EXPECT_EQ(requests.c, 6);
}

}  // namespace
