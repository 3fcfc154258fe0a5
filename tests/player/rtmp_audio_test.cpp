// The rtmp audio decoders over their run-time loaded libraries: real libspeex,
// libfaad (the stand-in of this machine, or the system's when installed), the
// missing-library and missing-function paths, and the conversion to 44.1 kHz
// stereo frames of 3528 bytes.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <speex/speex_resampler.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_test_util.h"
#include "player/aac_decoder.h"
#include "player/opus_decoder.h"
#include "player/rtmp_audio_decoder.h"
#include "player/speex_decoder.h"
#include "rtmp_test_support.h"

namespace {

// Keeps the byte count of every onPcm call and only the last rate and channel count, and appends
// the data as 16-bit samples; bytes / 2 drops an odd trailing byte.
struct PcmCollector : ZephRtmpPcmSink {
  std::vector<int16_t> pcm;
  std::vector<int32_t> sizes;
  int32_t rate = 0, channels = 0;
  void onPcm(const uint8_t* data, int32_t bytes, int32_t r, int32_t c) override {
    sizes.push_back(bytes);
    rate = r;
    channels = c;
    // Reads the bytes as native-endian int16_t samples, so the checks below see interleaved
    // samples when there is more than one channel.
    const int16_t* s = reinterpret_cast<const int16_t*>(data);
    pcm.insert(pcm.end(), s, s + bytes / 2);
  }
};

// Does the same job as PcmCollector for the rtmp decoder's sink; its int64_t argument is ignored.
struct FrameCollector : ZephAudioPcmSink {
  std::vector<int16_t> pcm;
  std::vector<int32_t> sizes;
  void onAudioData(const uint8_t* data, int32_t bytes, int64_t) override {
    sizes.push_back(bytes);
    const int16_t* s = reinterpret_cast<const int16_t*>(data);
    pcm.insert(pcm.end(), s, s + bytes / 2);
  }
};

// The frames an rtmp source delivers for AAC: the AudioSpecificConfig behind
// packet type 0, then each raw frame behind packet type 1.
std::vector<std::vector<uint8_t>> aac_rtmp_frames(const EncodedAudio& enc) {
  std::vector<std::vector<uint8_t>> out;
  // The leading 0 is the packet type of the configuration, so two bytes of extradata give a
  // three-byte first frame.
  std::vector<uint8_t> config{0};
  config.insert(config.end(), enc.extradata.begin(), enc.extradata.end());
  out.push_back(config);
  for (const auto& p : enc.packets) {
    std::vector<uint8_t> f{1};
    f.insert(f.end(), p.begin(), p.end());
    out.push_back(f);
  }
  return out;
}

ZephAudioParam param_for(int32_t codec) {
  ZephAudioParam p;
  p.codec = codec;
  p.sampleRate = 44100;
  p.channels = 2;
  return p;
}

// dlopen with a bare name searches the system's library paths; the handle is closed at once, so
// only the yes or no is kept.
bool system_has(const char* name) {
  void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (h) dlclose(h);
  return h != nullptr;
}

TEST(RtmpAdts, HeaderFields) {
  uint8_t h[7];
  ASSERT_EQ(zeph_aac_adts_header(2, 4, 2, 100, h), 0);  // LC, 44.1 kHz, stereo
  EXPECT_EQ(std::vector<uint8_t>(h, h + 7), (std::vector<uint8_t>{0xff, 0xf1, 0x50, 0x80, 0x0d, 0x7f, 0xfc}));
  ASSERT_EQ(zeph_aac_adts_header(5, 3, 1, 0, h), 0);  // HE-AAC goes as its LC core; 48 kHz mono
  EXPECT_EQ(h[2], 0x4c);
  EXPECT_EQ(h[3], 0x40);
  // The ADTS length field counts the 7 header bytes and has 13 bits, so a payload of 0x1fff bytes
  // cannot be described and the call returns -1.
  EXPECT_EQ(zeph_aac_adts_header(2, 4, 2, 0x1fff, h), -1);
}

// A one-second 1000 Hz tone at 16 kHz mono; 640 bytes are 320 samples of 2 bytes, which is 20 ms
// at 16 kHz.
TEST(RtmpSpeex, RealLibraryDecodes640ByteFramesOfTheTone) {
  EncodedAudio enc = encode_sine("libspeex", 16000, 1, 1000, 1.0);
  if (enc.packets.empty()) GTEST_SKIP() << "libavcodec has no libspeex encoder";
  ZephAudioDecoderSpeex dec(param_for(2));
  ASSERT_EQ(dec.init(), 0);
  PcmCollector out;
  for (const auto& p : enc.packets) ASSERT_EQ(dec.decode(p.data(), static_cast<int32_t>(p.size()), &out), 0);
  // The check is at least one output per packet, not exactly one, since a packet may yield several
  // frames.
  ASSERT_GE(out.sizes.size(), enc.packets.size());
  for (int32_t s : out.sizes) EXPECT_EQ(s, 640);
  EXPECT_EQ(out.rate, 16000);
  EXPECT_EQ(out.channels, 1);
  // Skips the first 3200 samples (200 ms at 16 kHz) so the decoder's start-up does not skew the
  // frequency estimate, which must land within 20 Hz.
  EXPECT_NEAR(dominant_frequency(out.pcm.data() + 3200, out.pcm.size() - 3200, 1, 16000), 1000, 20);

  const uint8_t junk[] = {0xff};  // too few bits for a frame
  EXPECT_EQ(dec.decode(junk, 1, &out), ZEPH_AUDIO_ERR_DECODE);
}

// 3528 bytes are 882 stereo sample pairs of 2 bytes each, which is 20 ms at 44100 Hz, so 16 kHz
// mono comes out resampled and doubled to two channels.
TEST(RtmpSpeex, ConvertedTo441StereoFramesOf3528Bytes) {
  EncodedAudio enc = encode_sine("libspeex", 16000, 1, 1000, 1.0);
  if (enc.packets.empty()) GTEST_SKIP() << "libavcodec has no libspeex encoder";
  ZephAudioDecoderRtmp dec(param_for(2));
  ASSERT_EQ(dec.init(), 0);
  FrameCollector out;
  for (const auto& p : enc.packets) ASSERT_EQ(dec.decode(p.data(), static_cast<int32_t>(p.size()), 0, &out), 0);
  // One second of audio: about 50 frames of 20 ms.
  EXPECT_GE(out.sizes.size(), 45u);
  for (int32_t s : out.sizes) EXPECT_EQ(s, 3528);
  // The samples are interleaved, so halving their count gives the number of stereo frames.
  size_t frames = out.pcm.size() / 2;
  // 8820 samples are 4410 stereo frames (100 ms) skipped; starting at 8821 shifts by one sample
  // onto the second channel, so both channels must carry the tone.
  EXPECT_NEAR(dominant_frequency(out.pcm.data() + 8820, frames - 4410, 2, 44100), 1000, 20);
  EXPECT_NEAR(dominant_frequency(out.pcm.data() + 8821, frames - 4410, 2, 44100), 1000, 20);
}

class RtmpAac : public ::testing::Test {
 protected:
  void SetUp() override {
    // One second of 44.1 kHz stereo AAC, the same format the rtmp decoder emits, so no resampling
    // takes place.
    enc_ = encode_sine("aac", 44100, 2, 1000, 1.0);
    ASSERT_FALSE(enc_.packets.empty());
    ASSERT_GE(enc_.extradata.size(), 2u);
  }
  EncodedAudio enc_;
};

// The decoder loads its library from the working directory dir; 4096 bytes are 1024 samples per
// channel times 2 channels times 2 bytes.
void expect_aac_tone(const char* dir) {
  EncodedAudio enc = encode_sine("aac", 44100, 2, 1000, 1.0);
  WorkingDirectory cwd(dir);
  ASSERT_TRUE(cwd.ok());
  ZephAudioDecoderAac dec(param_for(0));
  ASSERT_EQ(dec.init(), 0);
  PcmCollector out;
  auto frames = aac_rtmp_frames(enc);
  for (const auto& f : frames) ASSERT_EQ(dec.decode(f.data(), static_cast<int32_t>(f.size()), &out), 0);
  EXPECT_EQ(dec.objectType, 2);
  EXPECT_EQ(dec.frequencyIndex, 4);
  EXPECT_EQ(dec.channelConfig, 2);
  // Allows up to two fewer outputs than packets.
  ASSERT_GE(out.sizes.size(), enc.packets.size() - 2);
  for (int32_t s : out.sizes) EXPECT_EQ(s, 4096);
  EXPECT_EQ(out.rate, 44100);
  EXPECT_EQ(out.channels, 2);
  // 8192 interleaved samples are 4096 stereo frames skipped before the frequency is measured.
  EXPECT_NEAR(dominant_frequency(out.pcm.data() + 8192, out.pcm.size() / 2 - 4096, 2, 44100), 1000, 20);
}

TEST_F(RtmpAac, LoadedFromTheWorkingDirectoryDecodes4096ByteFrames) { expect_aac_tone(RTMP_FAAD_DIR); }

TEST_F(RtmpAac, SystemLibraryWhenInstalled) {
  if (!system_has(ZephAudioDecoderAac::kLibraryName)) GTEST_SKIP() << "libfaad2 is not installed";
  // The working directory "/" does not hold libfaad.so.2, so the library that loads must come from
  // the system.
  expect_aac_tone("/");
}

TEST_F(RtmpAac, ThroughTheRtmpDecoderComesOutIn3528ByteFrames) {
  WorkingDirectory cwd(RTMP_FAAD_DIR);
  ASSERT_TRUE(cwd.ok());
  ZephAudioDecoderRtmp dec(param_for(0));
  ASSERT_EQ(dec.init(), 0);
  FrameCollector out;
  int32_t bytesIn = 0;
  for (const auto& f : aac_rtmp_frames(enc_)) {
    ASSERT_EQ(dec.decode(f.data(), static_cast<int32_t>(f.size()), 0, &out), 0);
    // outputBytes after each decode adds up to the PCM the AAC decoder produced, for comparison
    // with what left in 3528-byte frames.
    bytesIn += dec.codec()->outputBytes;
  }
  ASSERT_GE(out.sizes.size(), 40u);
  for (int32_t s : out.sizes) EXPECT_EQ(s, 3528);
  // What stays held back must be less than one output frame plus one 4096-byte AAC frame, so the
  // decoded audio does not pile up.
  EXPECT_LT(bytesIn - static_cast<int32_t>(out.sizes.size()) * 3528, 3528 + 4096);  // only the remainder held
  EXPECT_NEAR(dominant_frequency(out.pcm.data() + 8820, out.pcm.size() / 2 - 4410, 2, 44100), 1000, 20);
}

TEST_F(RtmpAac, MissingLibraryLeavesThePlaySilent) {
  // This case runs only where no system copy exists, so moving to "/" leaves the library unfound.
  if (system_has(ZephAudioDecoderAac::kLibraryName)) GTEST_SKIP() << "libfaad2 is installed";
  WorkingDirectory cwd("/");
  ASSERT_TRUE(cwd.ok());
  LogCapture log;
  ZephAudioDecoderRtmp dec(param_for(0));
  EXPECT_EQ(dec.init(), ZEPH_AUDIO_ERR_CREATE);
  EXPECT_TRUE(log.contains("Failed loading shared obj libfaad.so.2"));
  FrameCollector out;
  auto frames = aac_rtmp_frames(enc_);
  // frames[1] is the first raw frame; once init has failed, decode returns
  // ZEPH_AUDIO_ERR_NO_DECODER and delivers nothing.
  EXPECT_EQ(dec.decode(frames[1].data(), static_cast<int32_t>(frames[1].size()), 0, &out),
            ZEPH_AUDIO_ERR_NO_DECODER);
  EXPECT_TRUE(out.sizes.empty());
}

TEST(RtmpDynLib, MissingFunctionIsNamedAndRefused) {
  // A library by the right name without the Speex decoder functions (the
  // speexdsp library the player links), in the working directory.
  Dl_info info{};
  // dladdr gives the file of the library that defines speex_resampler_init, so the copy below has
  // the expected name but lacks the decoder functions.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&speex_resampler_init), &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  std::string dir = std::string(RTMP_FAAD_DIR) + "/wrong";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(info.dli_fname, dir + "/libspeex.so.1",
                             std::filesystem::copy_options::overwrite_existing);
  WorkingDirectory cwd(dir);
  ASSERT_TRUE(cwd.ok());
  LogCapture log;
  ZephAudioDecoderSpeex dec(param_for(2));
  EXPECT_EQ(dec.init(), ZEPH_AUDIO_ERR_CREATE);
  // Both missing functions are logged, so loading goes on past the first failure before init is
  // refused.
  EXPECT_TRUE(log.contains("Failed loading function speex_lib_get_mode"));
  EXPECT_TRUE(log.contains("Failed loading function speex_decode_int"));
  EXPECT_FALSE(dec.initialised);
}

TEST(RtmpDynLib, NamesWithADirectoryAreRefused) {
  ZephDynLib lib;
  LogCapture log;
  // A name with a directory part is refused, and loadFunction on the unloaded library gives
  // nullptr and logs the name.
  EXPECT_EQ(lib.loadLibrary("../libfaad.so.2"), -1);
  EXPECT_FALSE(lib.loaded());
  EXPECT_EQ(lib.loadFunction("NeAACDecOpen"), nullptr);
  EXPECT_TRUE(log.contains("Failed loading function NeAACDecOpen"));
}

TEST(RtmpAudio, UnknownCodecHasNoDecoder) {
  // The other tests here use codecs 0 and 2; 3 has no decoder, so init fails.
  ZephAudioDecoderRtmp dec(param_for(3));
  EXPECT_EQ(dec.init(), ZEPH_AUDIO_ERR_CREATE);
}

}  // namespace
