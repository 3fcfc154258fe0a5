// Real decoding: libavcodec's x264 / x265 encoders produce the stream, the
// receive stage's frame layout is rebuilt from it, and the decoded pictures
// are compared with the source pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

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
    pictures.push_back({p.pts, p.frameType, p.width, p.height, std::vector<uint8_t>(p.payload, p.payload + p.size)});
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

// Decodes `frames` (copied: decode rewrites its input in place).
int32_t feed(ZephVideoDecoderFfmpeg* d, const EncodedVideoFrame& f, ZephVideoPictureSink* sink,
             bool withParameterSets = false) {
  std::vector<uint8_t> work = withParameterSets ? f.withParameterSets : f.bytes;
  return d->decode(work.data(), static_cast<int32_t>(work.size()), f.pts, f.frameType, sink);
}

class VideoDecodeTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(VideoDecodeTest, DecodesFromFirstKeyFrameWithPsnrAbove30) {
  const StreamCase& c = GetParam();
  // 8 pictures, key frames at 0 and 4.
  EncodedVideo video;
  std::string error;
  ASSERT_TRUE(encode_moving_pattern(c.encoder, c.width, c.height, 8, 4, c.params, &video, &error)) << error;
  ASSERT_EQ(video.config[0], c.codec == 0 ? 0x17 : 0x1C);
  ASSERT_EQ(video.frames.size(), 8u);
  ASSERT_EQ(video.frames[4].frameType, 1);

  ZephVideoSettings settings;
  ZephVideoDecoderFfmpeg decoder(c.codec, &settings);
  ASSERT_EQ(decoder.init(), 0);
  Collected sink;
  EXPECT_EQ(feed(&decoder, video.frames[1], &sink), ZEPH_VIDEO_ERR_NOT_READY) << "decoding before set-up";

  int32_t w = 0, h = 0, rate = 0;
  ASSERT_EQ(decoder.parseHeader(video.config.data(), static_cast<int32_t>(video.config.size()), &w, &h, &rate), 0);
  EXPECT_EQ(w, c.width);
  EXPECT_EQ(h, c.height);
  EXPECT_GT(rate, 0);
  EXPECT_EQ(decoder.pictureBytes, c.width * c.height * 3 / 2);

  // Joining mid-stream: the delta frames before the first key frame give nothing.
  for (int i = 1; i < 4; ++i) EXPECT_LT(feed(&decoder, video.frames[i], &sink), 1);
  EXPECT_TRUE(sink.pictures.empty());

  for (int i = 4; i < 8; ++i) EXPECT_LT(feed(&decoder, video.frames[i], &sink), 1) << "frame " << i;
  ASSERT_EQ(sink.pictures.size(), 4u);
  for (size_t k = 0; k < sink.pictures.size(); ++k) {
    const Collected::Picture& p = sink.pictures[k];
    EXPECT_EQ(p.pts, static_cast<int64_t>(4 + k));
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    ASSERT_EQ(p.bytes.size(), static_cast<size_t>(c.width) * c.height * 3 / 2);
    const std::vector<uint8_t>& src = video.pictures[static_cast<size_t>(p.pts)];
    double db = psnr_8bit(p.bytes.data(), src.data(), src.size());
    EXPECT_GE(db, 30.0) << "picture " << p.pts;
    // The chroma planes are packed right behind the luma plane.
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

TEST(VideoDecodeOutput, TenBitOutputCarriesTheSamplesInTwoBytes) {
  EncodedVideo video;
  std::string error;
  ASSERT_TRUE(encode_moving_pattern("libx264", 320, 240, 2, 2, "", &video, &error)) << error;
  ZephVideoSettings settings;
  settings.bitDepth = 10;
  ZephVideoDecoderFfmpeg decoder(0, &settings);
  ASSERT_EQ(decoder.init(), 0);
  int32_t w, h, rate;
  ASSERT_EQ(decoder.parseHeader(video.config.data(), static_cast<int32_t>(video.config.size()), &w, &h, &rate), 0);
  EXPECT_EQ(decoder.pictureBytes, 320 * 240 * 2 * 3 / 2);
  Collected sink;
  EXPECT_LT(feed(&decoder, video.frames[0], &sink), 1);
  ASSERT_EQ(sink.pictures.size(), 1u);
  const std::vector<uint8_t>& out = sink.pictures[0].bytes;
  ASSERT_EQ(out.size(), static_cast<size_t>(320 * 240 * 2 * 3 / 2));
  // Back to 8 bits: little-endian 10-bit samples shifted down by two.
  std::vector<uint8_t> eight(out.size() / 2);
  for (size_t i = 0; i < eight.size(); ++i) {
    uint16_t s = static_cast<uint16_t>(out[2 * i] | (out[2 * i + 1] << 8));
    ASSERT_LT(s, 1024);
    eight[i] = static_cast<uint8_t>(s >> 2);
  }
  EXPECT_GE(psnr_8bit(eight.data(), video.pictures[0].data(), eight.size()), 30.0);
}

TEST(VideoDecodeOutput, PictureOfAnotherSizeIsScaledIntoTheConfiguredOne) {
  // The sender changed its picture size while the output stays at the size
  // of the first configuration: pictures keep that size, and a smaller
  // picture is not read past the end of its planes.
  EncodedVideo small, large;
  std::string error;
  ASSERT_TRUE(encode_moving_pattern("libx264", 320, 240, 2, 2, "", &small, &error)) << error;
  ASSERT_TRUE(encode_moving_pattern("libx264", 640, 480, 2, 2, "", &large, &error)) << error;
  struct Case {
    const EncodedVideo* configured;
    const EncodedVideo* sent;
  } cases[] = {{&small, &large}, {&large, &small}};
  for (const Case& c : cases) {
    ZephVideoSettings settings;
    ZephVideoDecoderFfmpeg decoder(0, &settings);
    ASSERT_EQ(decoder.init(), 0);
    int32_t w, h, rate;
    ASSERT_EQ(decoder.parseHeader(c.configured->config.data(), static_cast<int32_t>(c.configured->config.size()),
                                  &w, &h, &rate),
              0);
    Collected sink;
    EXPECT_LT(feed(&decoder, c.sent->frames[0], &sink, true), 1);  // key frame with its own parameter sets
    EXPECT_LT(feed(&decoder, c.sent->frames[1], &sink), 1);
    ASSERT_EQ(sink.pictures.size(), 2u);
    for (const auto& p : sink.pictures) {
      EXPECT_EQ(p.width, c.configured->width);
      EXPECT_EQ(p.height, c.configured->height);
      EXPECT_EQ(p.bytes.size(), static_cast<size_t>(c.configured->width * c.configured->height * 3 / 2));
    }
  }
}

TEST(VideoDecodeConfig, RecordsBecomeAnnexBParameterSets) {
  const uint8_t sps[] = {0x67, 0x42, 0xC0, 0x1F, 0xAA};
  const uint8_t pps[] = {0x68, 0xCE, 0x3C};
  std::vector<uint8_t> c = {0x17, 0, 0, 0, 0, 0x01, 0x42, 0xC0, 0x1F, 0xFF, 0xE1, 0x00, sizeof(sps)};
  c.insert(c.end(), sps, sps + sizeof(sps));
  c.insert(c.end(), {0x01, 0x00, sizeof(pps)});
  c.insert(c.end(), pps, pps + sizeof(pps));
  uint8_t out[kZephParameterSetBytes];
  int32_t n = 0;
  const uint8_t* spsAt = nullptr;
  int32_t spsBytes = 0;
  ASSERT_EQ(zeph_video_config_to_annexb(c.data(), static_cast<int32_t>(c.size()), 0, out, sizeof(out), &n, &spsAt,
                                        &spsBytes),
            0);
  const std::vector<uint8_t> want = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0xAA, 0, 0, 0, 1, 0x68, 0xCE, 0x3C};
  EXPECT_EQ(std::vector<uint8_t>(out, out + n), want);
  EXPECT_EQ(spsBytes, 5);
  EXPECT_EQ(spsAt, c.data() + 13);

  // Every truncation of the record is refused, none is read past its end.
  for (size_t cut = 0; cut < c.size(); ++cut) {
    std::vector<uint8_t> part(c.begin(), c.begin() + static_cast<long>(cut));
    EXPECT_NE(zeph_video_config_to_annexb(part.empty() ? nullptr : part.data(), static_cast<int32_t>(cut), 0, out,
                                          sizeof(out), &n, &spsAt, &spsBytes),
              0)
        << "cut at " << cut;
  }
  // Parameter sets that do not fit the room given are refused.
  EXPECT_EQ(zeph_video_config_to_annexb(c.data(), static_cast<int32_t>(c.size()), 0, out, 12, &n, nullptr, nullptr),
            ZEPH_VIDEO_ERR_CONFIG);
}

TEST(VideoDecodeConfig, EveryLengthPrefixBecomesAStartCode) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in;
    std::vector<uint8_t> want;
    int32_t units;
  };
  const std::vector<Case> cases = {
      {"two units", {0, 0, 0, 2, 0x65, 0xAA, 0, 0, 0, 1, 0x41}, {0, 0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x41}, 2},
      // A length of 256..511 reads as 00 00 01 xx: it must not stay behind.
      {"long second unit", {}, {}, 2},
      {"length past the end", {0, 0, 0, 1, 0x09, 0, 0, 0, 9, 0x41}, {0, 0, 0, 1, 0x09, 0, 0, 0, 9, 0x41}, 1},
      {"short", {0, 0, 1}, {0, 0, 1}, 0},
  };
  for (Case c : cases) {
    if (c.in.empty()) {
      c.in = {0, 0, 0, 1, 0x09, 0, 0, 1, 0};
      c.in.resize(9 + 256, 0x5A);
      c.want = c.in;
      c.want[5] = 0;
      c.want[6] = 0;
      c.want[7] = 0;
      c.want[8] = 1;
    }
    std::vector<uint8_t> data = c.in;
    EXPECT_EQ(zeph_video_lengths_to_start_codes(data.data(), static_cast<int32_t>(data.size())), c.units) << c.name;
    EXPECT_EQ(data, c.want) << c.name;
  }
}

TEST(VideoDecodeConfig, UnusableConfigurationIsRefused) {
  ZephVideoSettings settings;
  ZephVideoDecoderFfmpeg decoder(0, &settings);
  ASSERT_EQ(decoder.init(), 0);
  // An avcC whose "SPS" is a PPS.
  const uint8_t c[] = {0x17, 0, 0, 0, 0, 1, 0x42, 0, 0x1F, 0xFF, 0xE1, 0, 2, 0x68, 0xCE, 1, 0, 1, 0x68};
  int32_t w = -5, h = -5, rate = 0;
  EXPECT_NE(decoder.parseHeader(c, sizeof(c), &w, &h, &rate), 0);
  EXPECT_FALSE(decoder.initialised());
  uint8_t frame[] = {0, 0, 0, 1, 0x65};
  EXPECT_EQ(decoder.decode(frame, sizeof(frame), 0, 1, nullptr), ZEPH_VIDEO_ERR_NOT_READY);
}

}  // namespace
