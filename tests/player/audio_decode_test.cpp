// Opus decoding and the audio decoding thread's per-frame rules.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audio_test_util.h"
#include "player/audio_frame_decoder.h"
#include "player/audio_rechunker.h"
#include "player/opus_decoder.h"

namespace {

// Keeps its own copy of each delivered buffer, one entry per onAudioData call, and ignores the
// timestamp.
struct PcmCollector : ZephAudioPcmSink {
  std::vector<std::vector<uint8_t>> frames;
  void onAudioData(const uint8_t* pcm, int32_t bytes, int64_t) override { frames.emplace_back(pcm, pcm + bytes); }
};

TEST(OpusDecode, TwentyMsPacketsBecome3840BytesOfTheSameTone) {
  // At 48 kHz, 960 samples are 20 ms, which is 960 × 2 channels × 2 bytes = 3840 bytes of PCM per
  // packet.
  auto packets = opus_sine_packets(1000, 12, 960);
  ASSERT_EQ(packets.size(), 12u);
  ZephAudioSettings settings;
  ZephAudioFrameDecoder decoder(settings);
  PcmCollector out;
  for (size_t i = 0; i < packets.size(); ++i) {
    ASSERT_EQ(decoder.decodeFrame(packets[i].data(), static_cast<int32_t>(packets[i].size()), 0,
                                  static_cast<int64_t>(i * 960), &out),
              0);
  }
  ASSERT_EQ(out.frames.size(), 12u);
  std::vector<int16_t> pcm;
  for (size_t i = 0; i < out.frames.size(); ++i) {
    EXPECT_EQ(out.frames[i].size(), 3840u);
    if (i < 2) continue;  // the codec's start-up
    const int16_t* s = reinterpret_cast<const int16_t*>(out.frames[i].data());
    pcm.insert(pcm.end(), s, s + out.frames[i].size() / 2);
  }
  // The samples are interleaved stereo, so the frame count is size / 2 with a stride of 2.
  // Starting one sample later reads the right channel, and one frame fewer keeps that read in
  // range.
  EXPECT_NEAR(dominant_frequency(pcm.data(), pcm.size() / 2, 2, 48000), 1000, 20);
  EXPECT_NEAR(dominant_frequency(pcm.data() + 1, pcm.size() / 2 - 1, 2, 48000), 1000, 20);  // right channel
}

TEST(OpusDecode, TenMsPacketIsRejected) {
  // 480 samples at 48 kHz is a 10 ms packet.
  auto packets = opus_sine_packets(1000, 1, 480);
  ASSERT_EQ(packets.size(), 1u);
  ZephAudioSettings settings;
  ZephAudioFrameDecoder decoder(settings);
  PcmCollector out;
  LogCapture log;
  EXPECT_EQ(decoder.decodeFrame(packets[0].data(), static_cast<int32_t>(packets[0].size()), 0, 0, &out),
            ZEPH_AUDIO_ERR_DECODE);
  EXPECT_TRUE(out.frames.empty());
  EXPECT_TRUE(log.contains("decode audio fail..")) << (log.lines.empty() ? "" : log.lines[0]);
  EXPECT_FALSE(decoder.soundless()) << "a bad packet loses that frame only";

  // The decoder itself answers 32 and leaves the output alone.
  ZephAudioParam param;
  ZephAudioDecoderOpus opus(param);
  ASSERT_EQ(opus.init(), 0);
  const uint8_t* pcm = nullptr;
  int32_t bytes = -1;
  // The output pointer and byte count are left as they were, as the -1 shows.
  EXPECT_EQ(opus.decode(packets[0].data(), static_cast<int32_t>(packets[0].size()), &pcm, &bytes), 32);
  EXPECT_EQ(bytes, -1);
}

TEST(OpusDecode, DecoderThatCannotBeCreatedLeavesTheStreamSoundless) {
  auto packets = opus_sine_packets(1000, 3, 960);
  ZephAudioSettings settings;
  ZephAudioFrameDecoder decoder(settings);
  ZephAudioParam rtmp;  // libopus has no 44.1 kHz mode
  rtmp.sampleRate = 44100;
  decoder.setMediaConfig(rtmp);
  // A 44.1 kHz media config switches the decoder to resampling, which it reports through
  // resample441.
  EXPECT_TRUE(decoder.resample441());
  PcmCollector out;
  LogCapture log;
  EXPECT_EQ(decoder.decodeFrame(packets[0].data(), static_cast<int32_t>(packets[0].size()), 0, 0, &out),
            ZEPH_AUDIO_ERR_CREATE);
  EXPECT_TRUE(log.contains("failed to create an decoder"));
  // A failed creation marks the stream soundless, unlike the bad-packet case above.
  EXPECT_TRUE(decoder.soundless());
  size_t logged = log.lines.size();
  // Later frames are refused without another attempt or log line.
  EXPECT_EQ(decoder.decodeFrame(packets[1].data(), static_cast<int32_t>(packets[1].size()), 0, 960, &out),
            ZEPH_AUDIO_ERR_CREATE);
  // The log size is unchanged, so no second creation attempt was logged.
  EXPECT_EQ(log.lines.size(), logged);
  EXPECT_TRUE(out.frames.empty());

  ZephAudioParam zero;
  // Three channels is enough to make init fail.
  zero.channels = 3;
  ZephAudioDecoderOpus opus(zero);
  EXPECT_EQ(opus.init(), ZEPH_AUDIO_ERR_CREATE);
  const uint8_t* pcm = nullptr;
  int32_t bytes = 0;
  // Decoding after a failed init reports that no decoder exists, rather than a decode error.
  EXPECT_EQ(opus.decode(packets[0].data(), 10, &pcm, &bytes), ZEPH_AUDIO_ERR_NO_DECODER);
}

TEST(OpusDecode, FrameLargerThanTheWorkingBufferIsDropped) {
  ZephAudioSettings settings;
  ZephAudioFrameDecoder decoder(settings);
  // One byte more than the decoder's working buffer holds.
  std::vector<uint8_t> big(ZephAudioFrameDecoder::kWorkBytes + 1, 0x11);
  PcmCollector out;
  LogCapture log;
  // The level is set to ZEPH_LOG_WARNING around the call so the size message is logged, then set
  // back to ZEPH_LOG_ERROR for later tests.
  zeph_set_log_level(ZEPH_LOG_WARNING);
  EXPECT_NE(decoder.decodeFrame(big.data(), static_cast<int32_t>(big.size()), 0, 0, &out), 0);
  zeph_set_log_level(ZEPH_LOG_ERROR);
  EXPECT_TRUE(log.contains("exceeds 608"));
  EXPECT_TRUE(out.frames.empty());
  // The stream goes on.
  auto packets = opus_sine_packets(1000, 1, 960);
  EXPECT_EQ(decoder.decodeFrame(packets[0].data(), static_cast<int32_t>(packets[0].size()), 0, 0, &out), 0);
  EXPECT_EQ(out.frames.size(), 1u);
}

TEST(AudioRechunk, Frames4096BytesComeOutAs3528WithTheRemainderCarried) {
  // 3528 bytes is 20 ms at 44.1 kHz: 882 stereo frames × 4 bytes.
  ZephAudioRechunker chunker(3528);
  PcmCollector out;
  std::vector<uint8_t> in;
  // After push k the total is 4096(k+1), giving floor(4096(k+1) / 3528) frames in all. For k = 5:
  // 24576 / 3528 gives 6. For k = 6: 28672 / 3528 gives 8, so that push emits two.
  const int32_t pushed[] = {1, 1, 1, 1, 1, 1, 2};  // frames out per 4096-byte push (cumulative 4096k / 3528)
  for (int k = 0; k < 7; ++k) {
    std::vector<uint8_t> frame(4096);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(k * 31 + i * 7);
    in.insert(in.end(), frame.begin(), frame.end());
    EXPECT_EQ(chunker.push(frame.data(), 4096, k, &out), pushed[k]) << k;
    // After the seventh push 28672 − 8 × 3528 = 448 bytes are held.
    EXPECT_EQ(chunker.held(), static_cast<int32_t>(in.size() - out.frames.size() * 3528)) << k;
  }
  std::vector<uint8_t> joined;
  for (const auto& f : out.frames) {
    ASSERT_EQ(f.size(), 3528u);
    joined.insert(joined.end(), f.begin(), f.end());
  }
  // The emitted chunks joined equal a prefix of the input, so nothing was lost or reordered.
  EXPECT_TRUE(std::equal(joined.begin(), joined.end(), in.begin()));
}

}  // namespace
