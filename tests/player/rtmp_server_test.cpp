// rtmp plays from a real RTMP server: the ffmpeg tool listening on 127.0.0.1
// and streaming a generated H.264 + AAC clip.
#include <gtest/gtest.h>

#include <cstring>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "audio_test_util.h"
#include "player/context.h"
#include "player/play_receive.h"
#include "player/player_handle_impl.h"
#include "player/rtmp_audio_decoder.h"
#include "player/video_decoder_ffmpeg.h"
#include "rtmp_server_support.h"
#include "rtmp_test_support.h"

namespace {

struct Pictures : ZephVideoPictureSink {
  int count = 0, width = 0, height = 0, size = 0;
  void onVideoData(const ZephVideoPicture& p) override {
    ++count;
    width = p.width;
    height = p.height;
    size = p.size;
  }
};

struct Pcm : ZephAudioPcmSink {
  std::vector<int16_t> samples;
  std::vector<int32_t> sizes;
  void onAudioData(const uint8_t* data, int32_t bytes, int64_t) override {
    sizes.push_back(bytes);
    const int16_t* s = reinterpret_cast<const int16_t*>(data);
    samples.insert(samples.end(), s, s + bytes / 2);
  }
};

TEST(RtmpServerPlay, FramesReachTheRingsAndDecodeToPicturesAnd441Pcm) {
  RtmpServer server(free_port());
  if (!server.started()) GTEST_SKIP() << "no ffmpeg tool";
  const int threadsBefore = thread_count();

  ZephContext context;
  context.streamManager()->setSynBuffer(new ZephSynBuffer());
  // Only the receive stage: this test drains the compressed rings itself.
  ZephPlayerStages stages;
  stages.createRtmpReceive = &zeph_create_play_receive;
  ZephPlayerHandleImpl handle(&context, nullptr, stages);
  ASSERT_TRUE(play_when_listening(handle, server.url()));
  EXPECT_EQ(context.synBuffer()->mode, 0);
  EXPECT_EQ(context.settings.audio.sampleRate, 44100);

  ZephVideoDecoderFfmpeg video(0, &context.settings.video);
  ASSERT_EQ(video.init(), 0);
  ZephAudioDecoderRtmp* audio = nullptr;
  {
    WorkingDirectory cwd(RTMP_FAAD_DIR);  // the stand-in libfaad
    ZephAudioParam p;
    p.codec = context.settings.audio.codec;
    audio = new ZephAudioDecoderRtmp(p);
    ASSERT_EQ(audio->init(), 0);
  }
  Pictures pictures;
  Pcm pcm;
  std::vector<uint8_t> slot(ZephVideoDecoderBuffer::kSlotSize + ZephVideoDecoderBuffer::kPadding);
  std::vector<uint8_t> audioSlot(ZephAudioEncoderBuffer::kSlotSize);
  int newParameters = 0, keys = 0, ordinary = 0;
  int64_t firstPts = -1, lastPts = -1;
  int offBeat = 0;  // pictures whose time stamp is not on the 25 fps grid
  bool drained = wait_for(
      [&] {
        ZephFrame f;
        f.payload = slot.data();
        while (handle.videoInput()->get(&f)) {
          // Annex B units, the parameter sets in band in front of a key frame.
          EXPECT_EQ(f.codec, ZEPH_VIDEO_H264);
          EXPECT_EQ(std::vector<uint8_t>(f.payload, f.payload + 4), std::vector<uint8_t>({0, 0, 0, 1}));
          newParameters += f.newParameters;
          EXPECT_TRUE(f.frameType == ZEPH_FRAME_KEY || f.frameType == ZEPH_FRAME_ORDINARY);
          (f.frameType == ZEPH_FRAME_KEY ? keys : ordinary)++;
          if (firstPts < 0) firstPts = f.pts;
          if (f.pts <= lastPts || (f.pts - firstPts) % 40 != 0) ++offBeat;
          lastPts = f.pts;
          memset(f.payload + f.size, 0, ZephVideoDecoderBuffer::kPadding);
          video.decode(f.payload, f.size, f.pts, f.frameType, &pictures);
          f.payload = slot.data();
        }
        ZephFrame a;
        a.payload = audioSlot.data();
        while (handle.audioInput()->get(&a)) {
          EXPECT_EQ(audio->decode(a.payload, a.size, a.pts, &pcm), 0);
          a.payload = audioSlot.data();
        }
        return pictures.count >= 30 && pcm.sizes.size() >= 60;
      },
      20);
  delete audio;
  EXPECT_TRUE(drained) << pictures.count << " pictures, " << pcm.sizes.size() << " pcm frames";
  EXPECT_EQ(handle.videoInput()->bytesCopiedIn(), 0u) << "units are written into the ring's slots, not copied in";
  EXPECT_EQ(newParameters, 1);
  EXPECT_GE(keys, 1);
  EXPECT_GE(ordinary, 20);
  EXPECT_EQ(pictures.width, 320);
  EXPECT_EQ(pictures.height, 240);
  EXPECT_EQ(pictures.size, 320 * 240 * 3 / 2);  // 8-bit 4:2:0, even sides
  // Millisecond time stamps: 25 pictures a second, rising (a full ring may
  // have dropped some on the way).
  EXPECT_EQ(offBeat, 0);
  EXPECT_GT(lastPts, firstPts);
  for (int32_t s : pcm.sizes) ASSERT_EQ(s, 3528);
  ASSERT_GT(pcm.samples.size(), 8820u);
  EXPECT_NEAR(dominant_frequency(pcm.samples.data() + 4410, pcm.samples.size() / 2 - 4410, 2, 44100), 1000, 20);

  // A server gone silent leaves the receive thread blocked in a read: stop
  // must end it all the same.
  server.pause();
  handle.stop();
  EXPECT_EQ(handle.player(), nullptr);
  EXPECT_EQ(thread_count(), threadsBefore);
}

// Records what the stream manager passes on to the audio decoding thread.
struct AudioListener : ZephMediaConfigCallback {
  std::atomic<int32_t> codec{-1};
  std::atomic<int32_t> sampleRate{0};
  void setMediaConfig(int32_t, ZephAudioParam* audio, ZephVideoParam*) override {
    if (!audio) return;
    sampleRate = audio->sampleRate;
    codec = audio->codec;
  }
};

TEST(RtmpServerPlay, SpeexIsAnnouncedAndDecodesTo441Pcm) {
  RtmpServer server(free_port(), "speex");
  if (!server.started()) GTEST_SKIP() << "no ffmpeg tool";
  ZephContext context;
  context.streamManager()->setSynBuffer(new ZephSynBuffer());
  AudioListener listener;
  context.streamManager()->setAudioListener(&listener);
  ZephPlayerStages stages;
  stages.createRtmpReceive = &zeph_create_play_receive;
  ZephPlayerHandleImpl handle(&context, nullptr, stages);
  ASSERT_TRUE(play_when_listening(handle, server.url()));

  std::vector<uint8_t> slot(ZephAudioEncoderBuffer::kSlotSize);
  ZephAudioDecoderRtmp* audio = nullptr;
  Pcm pcm;
  bool drained = wait_for(
      [&] {
        ZephFrame a;
        a.payload = slot.data();
        while (handle.audioInput()->get(&a)) {
          // The decoding thread creates its decoder from what was announced
          // before the first frame.
          if (!audio) {
            EXPECT_EQ(listener.codec.load(), 2);
            EXPECT_EQ(listener.sampleRate.load(), 44100);
            ZephAudioParam p;
            p.codec = listener.codec.load();
            audio = new ZephAudioDecoderRtmp(p);
            EXPECT_EQ(audio->init(), 0);
          }
          EXPECT_EQ(audio->decode(a.payload, a.size, a.pts, &pcm), 0);
          a.payload = slot.data();
        }
        return pcm.sizes.size() >= 60;
      },
      20);
  delete audio;
  EXPECT_TRUE(drained) << pcm.sizes.size() << " pcm frames";
  for (int32_t s : pcm.sizes) ASSERT_EQ(s, 3528);
  ASSERT_GT(pcm.samples.size(), 8820u);
  EXPECT_NEAR(dominant_frequency(pcm.samples.data() + 4410, pcm.samples.size() / 2 - 4410, 2, 44100), 1000, 20);
  handle.stop();
  context.streamManager()->clearAudioListener(&listener);
}

}  // namespace
