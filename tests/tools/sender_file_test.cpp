// Casting a media file: a clip made with the ffmpeg tool (H.264, or H.265 Main
// 10 video, AAC audio) comes out of the file source as Annex-B access units
// starting with a key frame that carries its parameter sets, not encoded
// again, and as Opus frames of the tone,
// timed as in the file; files the receiver cannot play are refused.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "tools/sender/file_source.h"
#include "tools/sender/h265_units.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace fs = std::filesystem;

namespace {

// Fixture that gives each test its own temporary directory for ffmpeg output and deletes it
// afterwards; a test is skipped when no ffmpeg program is on the PATH.
class FileSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `command -v` exits non-zero when ffmpeg is absent, and GTEST_SKIP in SetUp skips the test
    // body; TearDown still runs, with dir_ still empty.
    if (system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs the ffmpeg tool";
    // mkdtemp overwrites the trailing XXXXXX in place, so the template must be a writable array
    // and not a string literal.
    char tmpl[] = "/tmp/lumivane-send-file-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // dir_ is empty when SetUp skipped or mkdtemp failed, and then there is nothing to remove.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // Makes a 2-second clip with the given codecs.
  std::string Make(const std::string& name, const std::string& codecs) {
    const std::string path = dir_ + "/" + name;
    // Two lavfi inputs, a 320x180 picture at 25 fps and a 1 kHz sine at 44.1 kHz, both cut to 2 s;
    // `codecs` picks the encoders, the extension of `name` picks the container, and -y overwrites
    // an earlier file.
    const std::string cmd = "ffmpeg -v error -f lavfi -i testsrc=size=320x180:rate=25 -f lavfi -i "
                            "sine=frequency=1000:sample_rate=44100 -t 2 " + codecs + " -y " + path;
    // EXPECT rather than ASSERT, because ASSERT cannot return a value; when ffmpeg fails the path
    // is still returned, so the later open fails and reports it.
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return path;
  }
  std::string dir_;
};

// The pixel format FFmpeg decodes the first access unit to.
AVPixelFormat decoded_format(int32_t codec, const std::vector<NalUnit>& units) {
  // Rebuilds one Annex-B buffer by putting a 4-byte start code in front of each unit.
  std::vector<uint8_t> bytes;
  for (const NalUnit& u : units) {
    bytes.insert(bytes.end(), {0, 0, 0, 1});
    bytes.insert(bytes.end(), u.begin(), u.end());
  }
  const size_t size = bytes.size();
  // FFmpeg needs zeroed padding after packet data; the packet size given below excludes it.
  bytes.resize(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  // Codec 1 means H.265 and any other value H.264, matching the values video_codec() is checked
  // against.
  const AVCodec* dec = avcodec_find_decoder(codec == 1 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(dec);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* pic = av_frame_alloc();
  AVPixelFormat got = AV_PIX_FMT_NONE;
  pkt->data = bytes.data();
  pkt->size = static_cast<int>(size);
  // After the unit comes a null packet that flushes the decoder, so a decoder that holds pictures
  // back still gives out the first one; the first step that fails ends the chain and leaves
  // AV_PIX_FMT_NONE.
  if (avcodec_open2(ctx, dec, nullptr) == 0 && avcodec_send_packet(ctx, pkt) == 0 &&
      avcodec_send_packet(ctx, nullptr) == 0 && avcodec_receive_frame(ctx, pic) == 0) {
    got = static_cast<AVPixelFormat>(pic->format);
  }
  av_frame_free(&pic);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return got;
}

// One clip to cast: file name, ffmpeg video flags, the expected video_codec() and the pixel format
// its first access unit decodes to.
struct FileCase {
  const char* name;
  const char* video_options;
  int32_t codec;
  AVPixelFormat format;
};

}  // namespace

TEST_F(FileSourceTest, Mp4BecomesAccessUnitsAndOpusTone) {
  // Both encoders get a key frame every 25 pictures and no B-frames, so a 50-picture clip has
  // exactly two keys, at 0 and 25, and presentation order equals decode order.
  const FileCase cases[] = {
      {"h264.mp4", "-c:v libx264 -pix_fmt yuv420p -g 25 -bf 0", 0, AV_PIX_FMT_YUV420P},
      {"h265_main10.mp4",
       "-c:v libx265 -pix_fmt yuv420p10le -x265-params keyint=25:bframes=0:open-gop=0:log-level=error", 1,
       AV_PIX_FMT_YUV420P10LE},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Make(c.name, std::string(c.video_options) + " -c:a aac");
    FileSource source;
    std::string error;
    ASSERT_TRUE(source.open(path, &error)) << error;
    EXPECT_EQ(source.video_codec(), c.codec);
    MediaItem item;
    int video = 0, keys = 0;
    int64_t last_video_due = -1, last_audio_due = -1;
    bool first_video_is_key_with_sets = false;
    int rc = 0;
    // A 48 kHz stereo decoder; pcm holds 5760 samples per channel, which is 120 ms, the longest
    // Opus frame.
    OpusDecoder* dec = opus_decoder_create(48000, 2, &rc);
    ASSERT_EQ(rc, OPUS_OK);
    std::vector<double> mono;
    std::vector<int16_t> pcm(5760 * 2);
    while (source.next(&item, &error)) {
      if (item.video) {
        if (video == 0) {
          std::vector<PublishedUnit> plan = video_publish_plan(c.codec, item.units);
          // In the publishing plan, frame_type 9 at the front marks the parameter-set
          // configuration ahead of the picture.
          first_video_is_key_with_sets = item.key && !plan.empty() && plan[0].frame_type == 9;
          // The file's own pictures: a Main 10 stream stays 10-bit.
          EXPECT_EQ(decoded_format(c.codec, item.units), c.format);
        }
        ++video;
        keys += item.key;
        // Due times must rise strictly within each stream; the two streams are tracked separately
        // because they interleave.
        EXPECT_GT(item.due_us, last_video_due);
        // The RTP clock runs at 90 kHz, so due_us * 90000 / 1000000 reduces to due_us * 9 / 100;
        // picture 1 at 40000 us gives 3600.
        EXPECT_EQ(item.rtp_time, static_cast<uint32_t>(item.due_us * 9 / 100));
        last_video_due = item.due_us;
      } else {
        EXPECT_GT(item.due_us, last_audio_due);
        last_audio_due = item.due_us;
        int n = opus_decode(dec, item.opus.data(), static_cast<opus_int32>(item.opus.size()), pcm.data(), 5760, 0);
        // Every frame must be 20 ms: 960 samples per channel at 48 kHz.
        ASSERT_EQ(n, 960);
        // Keeps only the left channel of the interleaved stereo.
        for (int i = 0; i < n; ++i) mono.push_back(pcm[2 * i]);
      }
    }
    opus_decoder_destroy(dec);
    EXPECT_TRUE(error.empty()) << error;
    // 2 s at 25 fps gives 50 pictures, and a GOP of 25 gives 2 keys.
    EXPECT_EQ(video, 50);
    EXPECT_EQ(keys, 2);
    EXPECT_TRUE(first_video_is_key_with_sets);
    // The last picture, index 49, is due at 49 * 40 ms = 1960000 us; audio gets 40 ms of slack,
    // two Opus frames.
    EXPECT_NEAR(last_video_due, 1960000, 1000);
    EXPECT_NEAR(last_audio_due, 1960000, 40000);
    // The middle second holds the 1 kHz tone after resampling to 48 kHz.
    ASSERT_GT(mono.size(), 72000u);
    std::vector<double> mid(mono.begin() + 24000, mono.begin() + 72000);
    // Goertzel coefficient 2cos(2πf/fs) for 1 kHz at 48 kHz; 48000 samples hold exactly 1000
    // cycles, so the tone sits in the bin.
    const double k = 2.0 * std::cos(2.0 * M_PI * 1000.0 / 48000);
    double s1 = 0, s2 = 0, energy = 0;
    for (double v : mid) {
      const double s0 = v + k * s1 - s2;
      s2 = s1;
      s1 = s0;
      energy += v * v;
    }
    // The Goertzel power is s1² + s2² − k·s1·s2; for a pure sine of amplitude A over N samples it
    // is about (AN/2)² against an energy of A²N/2, so this ratio is near 1, and above 0.8 means
    // most energy is at 1 kHz.
    EXPECT_GT(2.0 * (s1 * s1 + s2 * s2 - k * s1 * s2) / (energy * mid.size()), 0.8);
  }
}

// Each case must fail to open, with an error holding the given words: a stream in another codec,
// and a path that does not exist.
TEST_F(FileSourceTest, RefusesWhatTheReceiverCannotPlay) {
  struct Case {
    std::string path;
    const char* says;
  } cases[] = {
      {Make("clip.avi", "-c:v mpeg4 -c:a mp2"), "not H.264 or H.265"},
      {dir_ + "/missing.mp4", "bad file"},
  };
  for (const Case& c : cases) {
    FileSource source;
    std::string error;
    // The path is printed so a failing case can be told apart.
    EXPECT_FALSE(source.open(c.path, &error)) << c.path;
    // Matched as a substring, so the message may say more around it.
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}
