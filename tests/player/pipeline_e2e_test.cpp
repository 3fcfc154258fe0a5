// End to end on loopback: a controlled p2p publisher session behind an
// SRS-style signaling endpoint, a real webrtc play of the player handle, and
// decoded pictures out of the synchronisation buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "pipeline_support.h"
#include "player/context.h"
#include "player/player_handle_impl.h"
#include "base/clock.h"
#include "rtc/dtls.h"
#include "tests/rtc/session_support.h"
#include "video_encode_fixture.h"

using pipeline_test::OutcomeSink;
using pipeline_test::wait_until;

namespace {

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;
// One picture that the first take flushes, and then as many as the picture
// ring holds (six): the pictures are taken only once all are in.
constexpr int32_t kPictures = 7;
constexpr int64_t kTicksPerPicture = 3000;

// The NAL units of a length-prefixed frame.
std::vector<std::vector<uint8_t>> units_of(const std::vector<uint8_t>& bytes) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = 0; at + 4 <= bytes.size();) {
    size_t n = (size_t{bytes[at]} << 24) | (size_t{bytes[at + 1]} << 16) | (size_t{bytes[at + 2]} << 8) | bytes[at + 3];
    if (at + 4 + n > bytes.size()) break;
    out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
    at += 4 + n;
  }
  return out;
}

bool keys_installed(ZephRtcSession* s) { return s && s->dtls && s->dtls->state.load() == kZephDtlsKeysInstalled; }

int32_t publish(ZephRtcHandle* h, const std::vector<uint8_t>& bytes, int32_t type, int64_t pts) {
  ZephFrame f;
  f.frameType = type;
  f.pts = pts;
  f.size = static_cast<int32_t>(bytes.size());
  f.payload = const_cast<uint8_t*>(bytes.data());
  return h->publish_video(&h->priv, &f);
}

}  // namespace

TEST(PipelineEndToEnd, PublisherToPicturesOutOfTheSyncBuffer) {
  EncodedVideo video;
  std::string error;
  // One slice per picture: each unit travels as its own frame.
  ASSERT_TRUE(encode_moving_pattern("libx264", kWidth, kHeight, kPictures, kPictures, "threads=1:sliced-threads=0",
                                    &video, &error))
      << error;
  setenv("SDL_AUDIODRIVER", "dummy", 1);  // the play opens an audio device

  session_test::Publisher publisher;
  session_test::SrsEndpoint endpoint(
      [&](const std::string&, const std::string& offer) { return publisher.answer(offer); });
  ZephContext context;
  ZephSynBuffer* syn = new ZephSynBuffer();
  context.streamManager()->setSynBuffer(syn);
  session_test::loopback_settings(&context.settings, 0);
  context.settings.system.localRtcPort = session_test::free_udp_port();
  OutcomeSink sink;
  std::unique_ptr<ZephPlayerHandle> handle(zeph_create_player_handle(&context, &sink));
  const std::string url = "webrtc://127.0.0.1:" + std::to_string(endpoint.port()) + "/live/livestream";
  ASSERT_EQ(handle->play(url.c_str()), 0);
  ASSERT_TRUE(wait_until([&] { return sink.outcomes() == 1; }, 10000));
  ASSERT_EQ(sink.successes.load(), 1);
  endpoint.join();
  ASSERT_TRUE(wait_until([&] { return keys_installed(publisher.session()); }, 10000));

  ZephRtcHandle* pub = publisher.handle;

  // Pictures: the configuration, the key frame; once it is decoded the first
  // take flushes it, then the rest of the stream.
  ZephVideoBuffer* ring = handle->videoBuffer();
  ASSERT_NE(ring, nullptr);
  ASSERT_EQ(publish(pub, video.config, ZEPH_FRAME_CONFIG, 0), 0);
  auto send_picture = [&](const EncodedVideoFrame& f) {
    for (const auto& unit : units_of(f.bytes)) {
      ASSERT_EQ(publish(pub, unit, f.frameType, f.pts * kTicksPerPicture), 0);
    }
  };
  send_picture(video.frames[0]);
  ASSERT_TRUE(wait_until([&] { return ring->size() == 1; }, 5000));
  EXPECT_EQ(ring->width, kWidth);
  EXPECT_EQ(ring->height, kHeight);
  ZephFrame none;
  EXPECT_EQ(syn->takeVideo(&none), nullptr);
  for (int32_t i = 1; i < kPictures; ++i) send_picture(video.frames[static_cast<size_t>(i)]);
  // The last picture is not waited for: the session may hold a frame until
  // the next one begins.
  ASSERT_TRUE(wait_until([&] { return ring->size() >= static_cast<uint32_t>(kPictures - 2); }, 5000))
      << ring->size();

  // Taken as the video output thread would, with the clock held by the test.
  int taken = 0;
  {
    struct HeldClock {
      HeldClock() {
        zeph_clock_fake_set(zeph_now_us(), zeph_time_us());
        zeph_clock_fake_enable(true);
      }
      ~HeldClock() { zeph_clock_fake_enable(false); }
    } held;
    for (int step = 0; step < 2000 && taken < kPictures - 2; ++step) {
      ZephFrame f;
      const uint8_t* p = syn->takeVideo(&f);
      if (!p) {
        zeph_clock_fake_advance_us(1000);
        continue;
      }
      ++taken;
      SCOPED_TRACE(f.pts);
      ASSERT_EQ(f.size, kWidth * kHeight * 3 / 2);
      size_t index = static_cast<size_t>(f.pts / kTicksPerPicture);
      ASSERT_LT(index, video.pictures.size());
      const ZephPlanes& pic = syn->picture;
      EXPECT_EQ(pic.data[0], p);
      const std::vector<uint8_t> got = pack_planes(pic.data, pic.pitch, pic.width, pic.height);
      ASSERT_EQ(got.size(), video.pictures[index].size());
      EXPECT_GT(psnr_8bit(got.data(), video.pictures[index].data(), got.size()), 30.0);
    }
  }
  EXPECT_EQ(taken, kPictures - 2);
  handle->stop();
}
