// Real decoding: libavcodec's x264 / x265 encoders produce the stream, the
// receive stage's frame layout is rebuilt from it, and the decoded pictures
// are compared with the source pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "player/media_rings.h"
#include "player/video_decoder_ffmpeg.h"
#include "base/log.h"
#include "video_encode_fixture.h"

namespace {

struct Collected : ZephVideoPictureSink {
  struct Picture {
    int64_t pts;
    int32_t frameType;
    int32_t width, height;
    std::vector<uint8_t> bytes;
  };
  std::vector<Picture> pictures;
  void onVideoData(const ZephVideoPicture& p) override {
    pictures.push_back({p.pts, p.frameType, p.width, p.height, pack_planes(p.plane, p.pitch, p.width, p.height)});
  }
};

struct StreamCase {
  const char* encoder;
  int32_t codec;
  int32_t width, height;
  const char* params;
};

std::string case_name(const ::testing::TestParamInfo<StreamCase>& info) {
  std::string n = std::string(info.param.encoder) + "_" + std::to_string(info.param.width) + "x" +
                  std::to_string(info.param.height);
  if (*info.param.params) n += "_slices";
  return n;
}

// Decodes one access unit from a copy with the decoder's input padding.
int32_t feed(ZephVideoDecoderFfmpeg* d, const EncodedVideoFrame& f, ZephVideoPictureSink* sink) {
  std::vector<uint8_t> work = f.unit;
  work.resize(work.size() + kZephVideoInputPadding, 0);
  return d->decode(work.data(), static_cast<int32_t>(f.unit.size()), f.pts, f.frameType, sink);
}

size_t planar_bytes(int32_t w, int32_t h) {
  return static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
}

class VideoDecodeTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(VideoDecodeTest, DecodesFromFirstKeyFrameWithPsnrAbove30) {
  const StreamCase& c = GetParam();
  // 8 pictures, key frames at 0 and 4.
  EncodedVideo video;
  std::string error;
  ASSERT_TRUE(encode_moving_pattern(c.encoder, c.width, c.height, 8, 4, c.params, &video, &error)) << error;
  ASSERT_EQ(video.frames.size(), 8u);
  ASSERT_EQ(video.frames[4].frameType, 1);

  ZephVideoSettings settings;
  ZephVideoDecoderFfmpeg decoder(c.codec, &settings);
  Collected sink;
  EXPECT_EQ(feed(&decoder, video.frames[1], &sink), ZEPH_VIDEO_ERR_NOT_READY) << "decoding before init";
  ASSERT_EQ(decoder.init(), 0);

  // Joining mid-stream: the delta frames before the first key frame give nothing.
  for (int i = 1; i < 4; ++i) EXPECT_LT(feed(&decoder, video.frames[i], &sink), 1);
  EXPECT_TRUE(sink.pictures.empty());

  for (int i = 4; i < 8; ++i) EXPECT_LT(feed(&decoder, video.frames[i], &sink), 1) << "frame " << i;
  ASSERT_EQ(sink.pictures.size(), 4u);
  EXPECT_EQ(decoder.width, c.width);
  EXPECT_EQ(decoder.height, c.height);
  for (size_t k = 0; k < sink.pictures.size(); ++k) {
    const Collected::Picture& p = sink.pictures[k];
    EXPECT_EQ(p.pts, static_cast<int64_t>(4 + k));
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    ASSERT_EQ(p.bytes.size(), planar_bytes(c.width, c.height));
    const std::vector<uint8_t>& src = video.pictures[static_cast<size_t>(p.pts)];
    double db = psnr_8bit(p.bytes.data(), src.data(), src.size());
    EXPECT_GE(db, 30.0) << "picture " << p.pts;
    // The chroma planes as well.
    size_t luma = static_cast<size_t>(c.width) * c.height;
    EXPECT_GE(psnr_8bit(p.bytes.data() + luma, src.data() + luma, luma / 2), 30.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, VideoDecodeTest,
                         ::testing::Values(StreamCase{"libx264", 0, 1280, 720, "slices=4"},
                                           StreamCase{"libx264", 0, 1920, 1080, ""},
                                           StreamCase{"libx265", 1, 1280, 720, ""},
                                           StreamCase{"libx265", 1, 1920, 1080, ""}),
                         case_name);

// A sender turns its picture mid-stream (new parameter sets and a key frame
// on the same track), and back; the depth may change too. Every picture
// comes out at its own size, 8-bit, matching its source — never scaled into
// the geometry of the pictures before it. The bit-depth setting does not
// change what is shown.
TEST(VideoDecodeOutput, NewSizeOrDepthFromKeyFrameKeepsEachPictureItsOwn) {
  struct Stream {
    const char* encoder;
    int32_t codec;
    bool tenBit;
  };
  for (const Stream& s : {Stream{"libx264", 0, false}, Stream{"libx265", 1, false}, Stream{"libx265", 1, true}}) {
    SCOPED_TRACE(std::string(s.encoder) + (s.tenBit ? " 10-bit" : ""));
    EncodedVideo wide, tall, small8;
    std::string error;
    ASSERT_TRUE(encode_moving_pattern(s.encoder, 320, 180, 3, 3, "", &wide, &error, s.tenBit)) << error;
    ASSERT_TRUE(encode_moving_pattern(s.encoder, 180, 320, 3, 3, "", &tall, &error, s.tenBit)) << error;
    ASSERT_TRUE(encode_moving_pattern(s.encoder, 160, 96, 2, 2, "", &small8, &error)) << error;
    for (int32_t depthSetting : {8, 10}) {
      ZephVideoSettings settings;
      settings.bitDepth = depthSetting;
      ZephVideoDecoderFfmpeg decoder(s.codec, &settings);
      ASSERT_EQ(decoder.init(), 0);
      Collected sink;
      const std::vector<const EncodedVideo*> order = {&wide, &tall, &wide, &small8};
      std::vector<const EncodedVideo*> want;
      for (const EncodedVideo* v : order) {
        for (const EncodedVideoFrame& f : v->frames) {
          EXPECT_LT(feed(&decoder, f, &sink), 1);
          want.push_back(v);
        }
      }
      ASSERT_EQ(sink.pictures.size(), want.size());
      for (size_t k = 0; k < want.size(); ++k) {
        const Collected::Picture& p = sink.pictures[k];
        ASSERT_EQ(p.width, want[k]->width) << "picture " << k;
        ASSERT_EQ(p.height, want[k]->height) << "picture " << k;
        ASSERT_EQ(p.bytes.size(), planar_bytes(p.width, p.height));
        const std::vector<uint8_t>& src = want[k]->pictures[static_cast<size_t>(p.pts)];
        EXPECT_GE(psnr_8bit(p.bytes.data(), src.data(), src.size()), 30.0) << "picture " << k;
      }
    }
  }
}

// The decoder's pictures go to the picture ring by reference. A ring full of
// them must still hold each picture as it was decoded while the decoder goes
// on (its frames and the 10-bit conversion come from pools that must not hand
// a held buffer out again), and no picture byte is copied into the ring.
TEST(VideoDecodeOutput, PicturesKeptByReferenceOutliveLaterDecodes) {
  struct Stream {
    const char* encoder;
    int32_t codec;
    bool tenBit;
  };
  struct ToRing : ZephVideoPictureSink {
    ZephVideoBuffer* ring;
    int refused = 0;
    void onVideoData(const ZephVideoPicture& p) override {
      if (ring->width != p.width || ring->height != p.height) ring->initialise(p.width, p.height, 1);
      ZephFrame header;
      header.pts = p.pts;
      if (!ring->putFrame(&header, p.frame)) ++refused;
    }
  };
  for (const Stream& s : {Stream{"libx264", 0, false}, Stream{"libx265", 1, true}}) {
    SCOPED_TRACE(std::string(s.encoder) + (s.tenBit ? " 10-bit" : ""));
    const int32_t n = static_cast<int32_t>(ZephVideoBuffer::kCapacity);
    EncodedVideo video;
    std::string error;
    ASSERT_TRUE(encode_moving_pattern(s.encoder, 320, 180, n + 2, n + 2, "", &video, &error, s.tenBit)) << error;
    ZephVideoSettings settings;
    ZephVideoDecoderFfmpeg decoder(s.codec, &settings);
    ASSERT_EQ(decoder.init(), 0);
    ZephVideoBuffer ring(1);
    ToRing sink;
    sink.ring = &ring;
    for (const EncodedVideoFrame& f : video.frames) EXPECT_LT(feed(&decoder, f, &sink), 1);
    EXPECT_EQ(ring.size(), ZephVideoBuffer::kCapacity);
    EXPECT_EQ(sink.refused, 2) << "a full ring refuses the pictures beyond it";
    EXPECT_EQ(ring.bytesCopiedIn(), 0u);
    ZephFrame f;
    ZephPlanes planes;
    for (int32_t k = 0; k < n; ++k) {
      ASSERT_TRUE(ring.takePicture(&f, &planes)) << "picture " << k;
      EXPECT_EQ(f.pts, k);
      EXPECT_EQ(f.size, static_cast<int32_t>(planar_bytes(320, 180)));
      ASSERT_EQ(planes.width, 320);
      ASSERT_EQ(planes.height, 180);
      const std::vector<uint8_t> got = pack_planes(planes.data, planes.pitch, planes.width, planes.height);
      const std::vector<uint8_t>& src = video.pictures[static_cast<size_t>(k)];
      EXPECT_GE(psnr_8bit(got.data(), src.data(), src.size()), 30.0) << "picture " << k;
    }
    EXPECT_FALSE(ring.takePicture(&f, &planes));
  }
}

}  // namespace
