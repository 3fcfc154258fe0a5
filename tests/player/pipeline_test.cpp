// The decoding stage threads with real libavcodec and libopus, paced out of
// the synchronisation buffer; then real webrtc plays through the player
// handle with the stages this program is built with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "audio_test_util.h"
#include "pipeline_support.h"
#include "player/context.h"
#include "player/player_decoder.h"
#include "player/player_handle_impl.h"
#include "player/player_play.h"
#include "player/rtc_receive.h"
#include "base/clock.h"
#include "rtc/errors.h"
#include "tests/rtc/session_support.h"
#include "video_encode_fixture.h"

using pipeline_test::OutcomeSink;
using pipeline_test::thread_count;
using pipeline_test::wait_until;

namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 360;  // not a multiple of 16: the SPS carries a crop
constexpr int64_t kTicksPerPicture = 3000;  // 30 fps in the 90 kHz clock
constexpr int32_t kPcmFrameBytes = 3840;    // 20 ms of 48 kHz stereo

const EncodedVideo& fixture() {
  static EncodedVideo video = [] {
    EncodedVideo v;
    std::string error;
    if (!encode_moving_pattern("libx264", kWidth, kHeight, 12, 12, "", &v, &error)) v.frames.clear();
    return v;
  }();
  return video;
}

// Producer side of a compressed ring: waits while the ring is full.
template <typename Ring>
bool feed(Ring* ring, const std::vector<uint8_t>& bytes, int32_t type, int64_t pts) {
  ZephFrame f;
  f.frameType = type;
  f.pts = pts;
  f.size = static_cast<int32_t>(bytes.size());
  f.payload = const_cast<uint8_t*>(bytes.data());
  if (!wait_until([&] { return ring->size() < ring->getCapacity(); })) return false;
  return ring->put(&f);
}

// The fixture's stream as frame assembly delivers it: Annex B units with
// their 90 kHz time stamps, the parameter sets in front of the key frame.
void feed_frame(ZephVideoDecoderBuffer* ring, size_t i, const EncodedVideo& video = fixture(), int64_t base = 0) {
  const EncodedVideoFrame& f = video.frames[i];
  ASSERT_TRUE(feed(ring, f.unit, f.frameType, base + f.pts * kTicksPerPicture));
}

struct FakeClock {
  FakeClock() {
    zeph_clock_fake_set(1000000000LL, 1700000000000000LL);
    zeph_clock_fake_enable(true);
  }
  ~FakeClock() { zeph_clock_fake_enable(false); }
};

struct Picture {
  int64_t pts;
  int32_t size;
  double psnr;
};

// Takes pictures as the video output thread would, moving the clock on 1 ms
// whenever none is due.
std::vector<Picture> take_pictures(ZephSynBuffer* syn, size_t want) {
  std::vector<Picture> out;
  for (int step = 0; step < 5000 && out.size() < want; ++step) {
    ZephFrame f;
    const uint8_t* p = syn->takeVideo(&f);
    if (!p) {
      zeph_clock_fake_advance_us(1000);
      continue;
    }
    const size_t index = static_cast<size_t>(f.pts / kTicksPerPicture);
    const ZephPlanes& pic = syn->picture;
    const std::vector<uint8_t> got = pack_planes(pic.data, pic.pitch, pic.width, pic.height);
    double psnr = index < fixture().pictures.size() && got.size() == fixture().pictures[index].size()
                      ? psnr_8bit(got.data(), fixture().pictures[index].data(), got.size())
                      : 0;
    out.push_back({f.pts, f.size, psnr});
  }
  return out;
}

std::vector<int16_t> take_pcm(ZephSynBuffer* syn, size_t frames, std::vector<int32_t>* sizes) {
  std::vector<int16_t> pcm;
  for (int step = 0; step < 5000 && sizes->size() < frames; ++step) {
    ZephFrame f;
    const uint8_t* p = syn->takeAudio(&f);
    if (!p) {
      zeph_clock_fake_advance_us(1000);
      continue;
    }
    sizes->push_back(f.size);
    const int16_t* s = reinterpret_cast<const int16_t*>(p);
    pcm.insert(pcm.end(), s, s + f.size / 2);
  }
  return pcm;
}

struct StageRig {
  ZephContext context;
  ZephSynBuffer* syn = new ZephSynBuffer();
  ZephAudioEncoderBuffer audio{10};
  ZephVideoDecoderBuffer video{8};
  StageRig() {
    context.streamManager()->setSynBuffer(syn);
    syn->setMode(2);
  }
};

}  // namespace

// Configuration, key and delta frames of H.264 and 20 ms Opus packets put into
// the compressed rings come out of the synchronisation buffer as I420
// pictures of the stream's size (matching what was encoded) and as 3840-byte
// PCM frames of the encoded tone.
TEST(DecodingStage, CompressedFramesComeOutPacedAsPicturesAndPcm) {
  ASSERT_FALSE(fixture().frames.empty()) << "libx264 missing";
  const size_t frames = fixture().frames.size();
  StageRig rig;
  FakeClock clock;
  ZephPlayerDecoder stage(&rig.context);
  stage.setup();
  ASSERT_NE(stage.videoBuffer(), nullptr);
  EXPECT_EQ(rig.syn->getVideoBuffer(), stage.videoBuffer());
  EXPECT_EQ(rig.syn->getAudioBuffer(), stage.audioBuffer());
  stage.attachAudioInput(&rig.audio);
  stage.attachVideoInput(&rig.video);

  // A delta frame before the first key frame cannot be decoded: skipped
  // without a word.
  LogCapture log;
  feed_frame(&rig.video, 1);
  feed_frame(&rig.video, 0);
  ASSERT_TRUE(wait_until([&] { return stage.videoBuffer()->size() == 1; }));
  EXPECT_EQ(stage.videoBuffer()->width, kWidth);
  EXPECT_EQ(stage.videoBuffer()->height, kHeight);
  EXPECT_FALSE(log.contains("decode video fail.."));

  // The first take after a clear flushes what waits; the rest is paced.
  ZephFrame none;
  EXPECT_EQ(rig.syn->takeVideo(&none), nullptr);
  EXPECT_EQ(stage.videoBuffer()->size(), 0u);
  // No more than the picture ring holds: they are taken only once all are in.
  const size_t shown = std::min<size_t>(frames - 1, ZephVideoBuffer::kCapacity);
  for (size_t i = 1; i <= shown; ++i) feed_frame(&rig.video, i);
  ASSERT_TRUE(wait_until([&] { return stage.videoBuffer()->size() == shown; }));
  std::vector<Picture> pictures = take_pictures(rig.syn, shown);
  ASSERT_EQ(pictures.size(), shown);
  for (size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pictures[i].pts, static_cast<int64_t>(i + 1) * kTicksPerPicture);
    EXPECT_EQ(pictures[i].size, kWidth * kHeight * 3 / 2);
    EXPECT_GT(pictures[i].psnr, 30.0);
  }
  EXPECT_EQ(rig.syn->width, kWidth);
  EXPECT_EQ(rig.syn->height, kHeight);

  const auto packets = opus_sine_packets(440, 26, 960);
  ASSERT_EQ(packets.size(), 26u);
  ASSERT_TRUE(feed(&rig.audio, packets[0], 0, 0));
  ASSERT_TRUE(wait_until([&] { return stage.audioBuffer()->size() == 1; }));
  EXPECT_EQ(rig.syn->takeAudio(&none), nullptr);  // the flush
  for (size_t i = 1; i < packets.size(); ++i) ASSERT_TRUE(feed(&rig.audio, packets[i], 0, 960 * static_cast<int64_t>(i)));
  ASSERT_TRUE(wait_until([&] { return stage.audioBuffer()->size() == packets.size() - 1; }));
  std::vector<int32_t> sizes;
  std::vector<int16_t> pcm = take_pcm(rig.syn, packets.size() - 1, &sizes);
  ASSERT_EQ(sizes.size(), packets.size() - 1);
  for (int32_t s : sizes) EXPECT_EQ(s, kPcmFrameBytes);
  // Past the codec's start-up, the tone is the one encoded.
  EXPECT_NEAR(dominant_frequency(pcm.data() + 4 * 960 * 2, pcm.size() / 2 - 4 * 960, 2, 48000), 440, 10);
}

// The sender turns its picture mid-stream: the decoding thread re-sizes the
// picture ring with the first picture of the new size, every picture is
// taken with its own geometry and matches its source; and back again.
TEST(DecodingStage, TurnedPictureResizesThePictureRing) {
  ASSERT_FALSE(fixture().frames.empty()) << "libx264 missing";
  static EncodedVideo tall;
  std::string error;
  if (tall.frames.empty()) {
    ASSERT_TRUE(encode_moving_pattern("libx264", kHeight, kWidth, 3, 3, "", &tall, &error)) << error;
  }
  StageRig rig;
  FakeClock clock;
  rig.syn->setLowLatency(true);  // every picture taken as it comes
  ZephPlayerDecoder stage(&rig.context);
  stage.setup();
  stage.attachVideoInput(&rig.video);
  struct Part {
    const EncodedVideo* video;
    size_t count;
  } parts[] = {{&fixture(), 3}, {&tall, 3}, {&fixture(), 2}};
  int64_t base = 0;
  for (const Part& part : parts) {
    for (size_t i = 0; i < part.count; ++i) {
      feed_frame(&rig.video, i, *part.video, base);
      ZephFrame f;
      const uint8_t* p = nullptr;
      ASSERT_TRUE(wait_until([&] { return (p = rig.syn->takeVideo(&f)) != nullptr; })) << "picture " << i;
      const EncodedVideo& v = *part.video;
      EXPECT_EQ(rig.syn->width, v.width);
      EXPECT_EQ(rig.syn->height, v.height);
      EXPECT_EQ(f.size, v.width * v.height * 3 / 2);
      const std::vector<uint8_t>& src = v.pictures[i];
      const ZephPlanes& pic = rig.syn->picture;
      EXPECT_EQ(pic.data[0], p);
      const std::vector<uint8_t> got = pack_planes(pic.data, pic.pitch, pic.width, pic.height);
      ASSERT_EQ(got.size(), src.size());
      EXPECT_GT(psnr_8bit(got.data(), src.data(), src.size()), 30.0);
    }
    base += 100 * kTicksPerPicture;
  }
}

// The audio backlog rule: after a decode, more than audioCacheLimit waiting
// frames are dropped at once; up to the limit they all get decoded.
TEST(DecodingStage, AudioBacklogBeyondTheLimitIsDropped) {
  const auto packets = opus_sine_packets(440, 7, 960);
  ASSERT_EQ(packets.size(), 7u);
  struct Case {
    int32_t limit;
    uint32_t decoded;
  } cases[] = {{5, 1}, {10, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    StageRig rig;
    rig.context.settings.audio.audioCacheLimit = c.limit;
    for (const auto& p : packets) ASSERT_TRUE(feed(&rig.audio, p, 0, 0));
    ZephPlayerDecoder stage(&rig.context);
    stage.setup();
    stage.attachAudioInput(&rig.audio);  // one decode leaves six waiting
    ASSERT_TRUE(wait_until([&] { return rig.audio.size() == 0; }));
    ASSERT_TRUE(wait_until([&] { return stage.audioBuffer()->size() >= c.decoded; }));
    stage.stopAll();
    EXPECT_EQ(stage.audioBuffer()->size(), c.decoded);
  }
}

// The audio decoding thread takes the session's negotiated format for the
// decoder it creates, and stops listening when it is destroyed.
TEST(DecodingStage, MediaConfigListenerLivesWithTheStage) {
  StageRig rig;
  ZephMediaConfigCallback* listener = nullptr;
  {
    ZephPlayerDecoder stage(&rig.context);
    stage.setup();
    listener = rig.context.streamManager()->audioListener.load();
    ASSERT_EQ(listener, stage.audioThread());
    ZephAudioParam audio{3, 44100, 1, 44100};
    rig.context.setMediaConfig(rig.context.streams, 0, &audio, nullptr);
    ZephAudioParam got = stage.audioThread()->audioParam();
    EXPECT_EQ(got.sampleRate, 44100);
    EXPECT_EQ(got.channels, 1);
    EXPECT_EQ(rig.syn->audioClock.load(), 44100);
  }
  EXPECT_EQ(rig.context.streamManager()->audioListener.load(), nullptr);
}

namespace {

struct PlayRig {
  ZephContext context;
  OutcomeSink sink;
  std::unique_ptr<ZephPlayerHandle> handle;
  std::string url;
  PlayRig() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    context.streamManager()->setSynBuffer(new ZephSynBuffer());
    session_test::loopback_settings(&context.settings, 0);
    context.settings.system.localRtcPort = session_test::free_udp_port();
    handle.reset(zeph_create_player_handle(&context, &sink));
    url = "webrtc://127.0.0.1:" + std::to_string(pipeline_test::refused_tcp_port()) + "/live/livestream";
  }
  ZephPlayerHandleImpl* impl() { return static_cast<ZephPlayerHandleImpl*>(handle.get()); }
};

}  // namespace

// A webrtc play builds the real stages: the receive stage reports the refused
// signaling port, while the decoding threads and the audio renderer run on;
// frames put into the play's compressed rings are decoded, and the renderer
// pulls the due audio out of the synchronisation buffer.
TEST(Play, WebrtcPlayRunsTheRealStages) {
  ASSERT_FALSE(fixture().frames.empty()) << "libx264 missing";
  PlayRig rig;
  ASSERT_EQ(rig.handle->play(rig.url.c_str()), 0);
  ZephPlayerHandleImpl* impl = rig.impl();
  ASSERT_NE(impl->rtcReceive(), nullptr);
  ASSERT_TRUE(wait_until([&] { return rig.sink.outcomes() == 1 && !impl->rtcReceive()->isRunning(); }));
  EXPECT_EQ(rig.sink.failureCodes(), std::vector<int32_t>{kZephErrorHttp});
  EXPECT_EQ(rig.context.settings.audio.sampleRate, 48000);
  EXPECT_EQ(rig.context.settings.audio.codec, 3);

  auto* decoder = dynamic_cast<ZephPlayerDecoder*>(impl->player()->decodingStage());
  auto* play = dynamic_cast<ZephPlayerPlay*>(impl->player()->playingStage());
  ASSERT_NE(decoder, nullptr);
  ASSERT_NE(play, nullptr);
  ASSERT_NE(play->renderer(), nullptr);
  EXPECT_TRUE(play->renderer()->initialised());
  EXPECT_TRUE(play->renderer()->isRunning());
  EXPECT_TRUE(decoder->audioThread()->isRunning());
  EXPECT_TRUE(decoder->videoThread()->isRunning());
  EXPECT_EQ(rig.context.synBuffer()->getVideoBuffer(), rig.handle->videoBuffer());

  for (size_t i = 0; i < 4; ++i) feed_frame(impl->videoInput(), i);
  ASSERT_TRUE(wait_until([&] { return rig.handle->videoBuffer()->size() == 4; }));
  EXPECT_EQ(rig.handle->videoBuffer()->width, kWidth);
  EXPECT_EQ(rig.handle->videoBuffer()->height, kHeight);

  // The render thread is the audio side's only consumer: every decoded frame
  // leaves the ring, flushed first and then paced by the wall clock.
  const auto packets = opus_sine_packets(440, 10, 960);
  ZephAudioPlayBuffer* decoded = decoder->audioBuffer();
  for (size_t i = 0; i < packets.size(); ++i) ASSERT_TRUE(feed(impl->audioInput(), packets[i], 0, 960 * static_cast<int64_t>(i)));
  // The decoding thread takes one frame at a time: once the last has left the
  // input, the nine before it are in the decoded ring unless the renderer
  // took them.
  ASSERT_TRUE(wait_until([&] { return impl->audioInput()->size() == 0 && decoded->size() == 0; }));
  rig.handle->stop();
  EXPECT_EQ(rig.handle->videoBuffer(), nullptr);
  EXPECT_EQ(rig.context.synBuffer()->getVideoBuffer(), nullptr);
}

// Plays one after another and stops leave no thread of theirs behind.
TEST(Play, PlayTwiceAndStopLeaveNoThreadAlive) {
  PlayRig rig;
  const int before = thread_count();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(rig.handle->play(rig.url.c_str()), 0);
    ASSERT_EQ(rig.handle->play(rig.url.c_str()), 0);  // replaces the first pipeline
    EXPECT_GT(thread_count(), before);
    rig.handle->stop();
    EXPECT_EQ(thread_count(), before);
  }
  // A stop that comes while the receive stage may still be connecting.
  ASSERT_EQ(rig.handle->play(rig.url.c_str()), 0);
  rig.handle.reset();
  EXPECT_EQ(thread_count(), before);
  EXPECT_EQ(rig.context.streamManager()->audioListener.load(), nullptr);
}
