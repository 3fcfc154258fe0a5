#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "player/syn_buffer.h"
#include "base/clock.h"

namespace {

// A wall-clock origin whose low 32 bits (in ms) are an ordinary positive value.
constexpr int64_t kOriginMs = 1765000000000LL;

class SynBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zeph_clock_fake_enable(true);
    setClock(kOriginMs);
    ASSERT_EQ(video_.initialise(4, 2, 1), 0);  // 12-byte pictures
    syn_->setVideoBuffer(&video_);
    syn_->setAudioBuffer(&audio_);
  }
  void TearDown() override { zeph_clock_fake_enable(false); }

  void setClock(int64_t ms) {
    now_ = ms;
    zeph_clock_fake_set(0, ms * 1000);
  }
  void advance(int64_t ms) { setClock(now_ + ms); }

  void putPicture(int64_t pts, int32_t type = ZEPH_FRAME_ORDINARY) {
    memset(picture_, static_cast<int>(pts & 0xff), sizeof(picture_));
    ZephFrame f;
    f.frameType = type;
    f.size = sizeof(picture_);
    f.pts = pts;
    f.payload = picture_;
    ASSERT_TRUE(video_.put(&f));
  }
  void putAudio(int64_t pts) {
    uint8_t pcm[16];
    memset(pcm, static_cast<int>(pts & 0xff), sizeof(pcm));
    ZephFrame f;
    f.size = sizeof(pcm);
    f.pts = pts;
    f.payload = pcm;
    ASSERT_TRUE(audio_.putAudio(&f));
  }
  // Flushes the ring once (as after clear) and anchors on `pts`, now.
  void anchorVideo(int64_t pts, int32_t type = ZEPH_FRAME_ORDINARY) {
    putPicture(pts - 1);
    ZephFrame f;
    ASSERT_EQ(syn_->takeVideo(&f), nullptr);  // the flush
    ASSERT_EQ(video_.size(), 0u);
    putPicture(pts, type);
    ASSERT_NE(syn_->takeVideo(&f), nullptr);  // the anchor, due at once
    ASSERT_EQ(syn_->videoAnchorTs, pts);
  }
  void anchorAudio(int64_t pts) {
    putAudio(pts - 1);
    ZephFrame f;
    ASSERT_EQ(syn_->takeAudio(&f), nullptr);
    ASSERT_EQ(audio_.size(), 0u);
    putAudio(pts);
    ASSERT_NE(syn_->takeAudio(&f), nullptr);
    ASSERT_EQ(syn_->audioAnchorTs, pts);
  }

  int64_t now_ = 0;
  uint8_t picture_[12];
  std::unique_ptr<ZephSynBuffer> syn_{new ZephSynBuffer};
  ZephVideoBuffer video_{1};
  ZephAudioPlayBuffer audio_;
};

TEST_F(SynBufferTest, FirstTakeAfterClearFlushesThenNextFrameIsDueAtOnce) {
  syn_->clear();
  putPicture(1000);
  putPicture(4000);
  putPicture(7000);
  ZephFrame f;
  EXPECT_EQ(syn_->takeVideo(&f), nullptr);
  EXPECT_EQ(video_.size(), 0u);
  EXPECT_EQ(syn_->videoStarted, 1);

  putPicture(10000);
  const uint8_t* p = syn_->takeVideo(&f);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(f.pts, 10000);
  EXPECT_EQ(p[0], 10000 & 0xff);
  EXPECT_EQ(syn_->videoLead, 35);
  EXPECT_EQ(syn_->width, 4);
  EXPECT_EQ(syn_->height, 2);
  EXPECT_EQ(syn_->takeVideo(&f), nullptr);  // nothing left

  // clear re-arms the flush.
  syn_->clear();
  putPicture(13000);
  EXPECT_EQ(syn_->takeVideo(&f), nullptr);
  EXPECT_EQ(video_.size(), 0u);
}

// A picture one step after the anchor is held until 100 ms after the anchor's
// wall-clock time and discarded when taken later than 135 ms after it.
TEST_F(SynBufferTest, PictureIsDueFrom100AndLateAfter135Ms) {
  enum Want { kEarly, kDue, kLate };
  struct Case {
    int32_t mode;
    int64_t step;
    int64_t originMs;  // where the anchor's wall-clock time sits
    int64_t atMs;
    Want want;
  } cases[] = {
      {2, 9000, kOriginMs, 99, kEarly},  {2, 9000, kOriginMs, 100, kDue},
      {2, 9000, kOriginMs, 135, kDue},   {2, 9000, kOriginMs, 136, kLate},
      {0, 100, kOriginMs, 99, kEarly},   {0, 100, kOriginMs, 100, kDue},
      {0, 100, kOriginMs, 135, kDue},    {0, 100, kOriginMs, 136, kLate},
      // The low 32 bits of the clock wrap between anchor and picture.
      {2, 9000, (1LL << 40) - 50, 99, kEarly},
      {2, 9000, (1LL << 40) - 50, 100, kDue},
      {2, 9000, (1LL << 40) - 50, 136, kLate},
      // ... and pass from positive to negative as 32-bit values.
      {0, 100, (1LL << 31) - 50, 100, kDue},
      {0, 100, (1LL << 31) - 50, 136, kLate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " origin " << c.originMs << " at +"
                                    << c.atMs);
    TearDown();
    syn_.reset(new ZephSynBuffer);
    video_.clear();
    SetUp();
    setClock(c.originMs);
    syn_->setMode(c.mode);
    const int64_t anchor = 50000;
    anchorVideo(anchor);
    putPicture(anchor + c.step);
    setClock(c.originMs + c.atMs);
    ZephFrame f;
    const uint8_t* p = syn_->takeVideo(&f);
    switch (c.want) {
      case kEarly:
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(video_.size(), 1u);
        EXPECT_EQ(syn_->videoEarlyCount, 1);
        break;
      case kDue:
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(f.pts, anchor + c.step);
        EXPECT_EQ(video_.size(), 0u);
        break;
      case kLate:
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(video_.size(), 0u);  // discarded
        EXPECT_EQ(syn_->videoLateCount, 1);
        break;
    }
  }
}

TEST_F(SynBufferTest, SeventhLatePictureReanchorsAndDuePicturesDoNotResetTheCount) {
  syn_->setMode(0);
  anchorVideo(1000);
  advance(1000);  // pictures near pts 1000 are now far behind
  ZephFrame f;
  auto late = [&](int64_t pts) {
    putPicture(pts);
    EXPECT_EQ(syn_->takeVideo(&f), nullptr);
    EXPECT_EQ(video_.size(), 0u);
  };
  late(1001);
  late(1002);
  late(1003);
  EXPECT_EQ(syn_->videoLateCount, 3);
  putPicture(2000);  // exactly on time
  ASSERT_NE(syn_->takeVideo(&f), nullptr);
  EXPECT_EQ(syn_->videoLateCount, 3);
  late(1004);
  late(1005);
  late(1006);
  EXPECT_EQ(syn_->videoLateCount, 6);
  EXPECT_EQ(syn_->videoAnchorTs, 1000);
  late(1007);  // the seventh: becomes the anchor and is still discarded
  EXPECT_EQ(syn_->videoLateCount, 0);
  EXPECT_EQ(syn_->videoAnchorTs, 1007);
  EXPECT_EQ(syn_->videoAnchorClock, static_cast<int32_t>(static_cast<uint32_t>(now_)));
  advance(1);
  putPicture(1008);  // one ms after the new anchor, one ms later: due
  EXPECT_NE(syn_->takeVideo(&f), nullptr);
}

TEST_F(SynBufferTest, KeyFramesAnchorTheVideo) {
  syn_->setMode(0);
  anchorVideo(1000);
  EXPECT_EQ(syn_->keySeen, 0);
  advance(500);
  ZephFrame f;
  // The first key frame re-anchors even when it would be late on the old anchor.
  putPicture(1100, ZEPH_FRAME_KEY);
  ASSERT_NE(syn_->takeVideo(&f), nullptr);
  EXPECT_EQ(syn_->keySeen, 1);
  EXPECT_EQ(syn_->videoAnchorTs, 1100);
  // Later key frames re-anchor only when due.
  advance(20);
  putPicture(1120, ZEPH_FRAME_KEY);
  ASSERT_NE(syn_->takeVideo(&f), nullptr);
  EXPECT_EQ(syn_->videoAnchorTs, 1120);
}

TEST_F(SynBufferTest, SeventhEarlyPictureReanchors) {
  syn_->setMode(0);
  anchorVideo(1000);
  putPicture(1100);  // 100 ms ahead: early
  ZephFrame f;
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(syn_->takeVideo(&f), nullptr);
  EXPECT_EQ(syn_->videoEarlyCount, 6);
  EXPECT_EQ(syn_->takeVideo(&f), nullptr);
  EXPECT_EQ(syn_->videoEarlyCount, 0);
  EXPECT_EQ(syn_->videoAnchorTs, 1100);
  EXPECT_NE(syn_->takeVideo(&f), nullptr);
}

// An audio frame 35 ms ahead (lead 35 > 25) stays; at the eleventh early
// answer it becomes the anchor and the next call returns it.
TEST_F(SynBufferTest, EleventhEarlyAudioFrameReanchorsAndIsReturnedNext) {
  struct Case {
    int32_t mode;
    int64_t step;  // 30 ms of media time
  } cases[] = {{2, 1440}, {0, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    syn_.reset(new ZephSynBuffer);
    syn_->setAudioBuffer(&audio_);
    audio_.clear();
    syn_->setMode(c.mode);
    anchorAudio(96000);
    EXPECT_EQ(syn_->audioLead, 5);
    putAudio(96000 + c.step);
    ZephFrame f;
    for (int i = 1; i <= 10; ++i) {
      EXPECT_EQ(syn_->takeAudio(&f), nullptr) << i;
      EXPECT_EQ(syn_->audioLead, 35);
      EXPECT_EQ(syn_->audioEarlyCount, i);
      EXPECT_EQ(audio_.size(), 1u);
    }
    EXPECT_EQ(syn_->takeAudio(&f), nullptr);  // the eleventh
    EXPECT_EQ(syn_->audioEarlyCount, 0);
    EXPECT_EQ(syn_->audioAnchorTs, 96000 + c.step);
    EXPECT_EQ(audio_.size(), 1u);
    uint8_t* p = syn_->takeAudio(&f);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(f.pts, 96000 + c.step);
  }
}

TEST_F(SynBufferTest, AudioWindowAndLateFramesAreSkippedInOneCall) {
  syn_->setMode(0);
  anchorAudio(1000);
  ZephFrame f;
  // Due from 20 ms before its time (lead 25) to 5 ms after (lead 0).
  putAudio(1020);
  EXPECT_NE(syn_->takeAudio(&f), nullptr);
  putAudio(1026);  // lead 31: early
  EXPECT_EQ(syn_->takeAudio(&f), nullptr);
  audio_.clear();

  advance(100);
  putAudio(1040);  // lead -55: late
  putAudio(1060);  // late
  putAudio(1100);  // lead 5: due
  putAudio(1200);  // early
  uint8_t* p = syn_->takeAudio(&f);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(f.pts, 1100);
  EXPECT_EQ(syn_->audioLateCount, 2);
  EXPECT_EQ(audio_.size(), 1u);
}

TEST_F(SynBufferTest, EleventhLateAudioFrameReanchors) {
  syn_->setMode(0);
  anchorAudio(1000);
  advance(1000);
  for (int i = 1; i <= 11; ++i) putAudio(1000 + i);
  ZephFrame f;
  EXPECT_EQ(syn_->takeAudio(&f), nullptr);  // all eleven late and discarded
  EXPECT_EQ(audio_.size(), 0u);
  EXPECT_EQ(syn_->audioLateCount, 0);
  EXPECT_EQ(syn_->audioAnchorTs, 1011);
}

// Every 5 s of media time the audio re-anchors; after more than five
// re-anchorings with a backlog (> 2 frames waiting) two frames are trimmed.
TEST_F(SynBufferTest, AudioReanchorsEveryFiveSecondsAndTrimsABacklog) {
  syn_->setMode(0);
  anchorAudio(1000);
  ZephFrame f;
  int64_t anchor = 1000;
  for (int round = 1; round <= 6; ++round) {
    advance(5001);
    for (int k = 0; k < 4; ++k) putAudio(anchor + 5001 + k);
    uint8_t* p = syn_->takeAudio(&f);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(f.pts, anchor + 5001);
    EXPECT_EQ(syn_->trimCount, round);
    anchor += 5001;
    EXPECT_EQ(syn_->audioAnchorTs, anchor);
    audio_.clear();
  }
  advance(5001);
  for (int k = 0; k < 4; ++k) putAudio(anchor + 5001 + k);
  uint8_t* p = syn_->takeAudio(&f);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(f.pts, anchor + 5001 + 2);  // the judged frame and the next were trimmed
  EXPECT_EQ(syn_->trimCount, 0);         // two left waiting: no backlog counted
  EXPECT_EQ(syn_->audioAnchorTs, anchor + 5001);
  EXPECT_EQ(audio_.size(), 1u);
}

TEST_F(SynBufferTest, ClearResetsOnlyTheVideoSide) {
  syn_->setMode(0);
  anchorVideo(1000, ZEPH_FRAME_KEY);
  anchorAudio(2000);
  syn_->videoLateCount = 3;
  syn_->videoEarlyCount = 2;
  syn_->clear();
  EXPECT_EQ(syn_->videoAnchorTs, 0);
  EXPECT_EQ(syn_->videoAnchorClock, 0);
  EXPECT_EQ(syn_->videoLateCount, 0);
  EXPECT_EQ(syn_->videoEarlyCount, 0);
  EXPECT_EQ(syn_->keySeen, 0);
  EXPECT_EQ(syn_->videoStarted, 0);
  EXPECT_EQ(syn_->audioAnchorTs, 2000);
  EXPECT_EQ(syn_->audioStarted, 1);
  EXPECT_EQ(syn_->mode, 0);
  EXPECT_EQ(syn_->getVideoBuffer(), &video_);
  EXPECT_EQ(syn_->getAudioBuffer(), &audio_);
}

TEST(SynBufferSettings, ModeAndClockSetters) {
  struct Case {
    int32_t mode, videoClock, audioClock;
  } cases[] = {{2, 90000, 48000}, {0, 1000, 1000}, {1, 12345, 6789}};
  for (const Case& c : cases) {
    ZephSynBuffer syn;
    syn.videoClock = 12345;
    syn.audioClock = 6789;
    syn.setMode(c.mode);
    EXPECT_EQ(syn.mode, c.mode);
    EXPECT_EQ(syn.videoClock, c.videoClock) << c.mode;
    EXPECT_EQ(syn.audioClock, c.audioClock) << c.mode;
  }
  ZephSynBuffer syn;
  syn.setAudioClock(0);
  syn.setVideoClock(-1);
  EXPECT_EQ(syn.audioClock, 48000);
  EXPECT_EQ(syn.videoClock, 90000);
  syn.setAudioClock(16000);
  syn.setVideoClock(1000);
  EXPECT_EQ(syn.audioClock, 16000);
  EXPECT_EQ(syn.videoClock, 1000);
  ZephFrame f;
  EXPECT_EQ(syn.takeAudio(&f), nullptr);  // no rings yet
  EXPECT_EQ(syn.takeVideo(&f), nullptr);
}

}  // namespace
