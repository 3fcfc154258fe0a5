// Audio output: the block and format rules of the render FIFO, then a real
// play through SDL's disk driver.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "audio_test_util.h"
#include "player/audio_frame_decoder.h"
#include "player/audio_render_data.h"
#include "player/audio_render_sdl.h"

namespace {

// Stands in for the synchronisation buffer: hands out queued frames, one per
// call, while `due` is set. Thread-safe: the device thread pulls.
struct FrameSource {
  // Guards every field, because take runs on the device thread while the test adds frames.
  std::mutex lock;
  std::deque<std::vector<uint8_t>> queue;
  // The frame last handed out; take returns a pointer into it, which stays valid until the next
  // take.
  std::vector<uint8_t> current;
  // When false, take returns nullptr even with frames queued, the state in which nothing is due.
  bool due = true;
  // Counts every call to take, including calls that return nothing.
  int takes = 0;

  void add(std::vector<uint8_t> f) {
    std::lock_guard<std::mutex> g(lock);
    queue.push_back(std::move(f));
  }
  // Static, with a void* user argument, so it can be passed as the source callback. On nullptr it
  // leaves *bytes untouched.
  static const uint8_t* take(void* user, int32_t* bytes) {
    FrameSource* s = static_cast<FrameSource*>(user);
    std::lock_guard<std::mutex> g(s->lock);
    ++s->takes;
    if (!s->due || s->queue.empty()) return nullptr;
    s->current = std::move(s->queue.front());
    s->queue.pop_front();
    *bytes = static_cast<int32_t>(s->current.size());
    return s->current.data();
  }
};

// Interleaved 16-bit samples of value seed × 1000 + i, so each sample differs and frames differ by
// seed; seed 2 starts at 2000. Bytes are copied in native order.
std::vector<uint8_t> ramp_frame(int samples, int channels, int seed) {
  std::vector<int16_t> s(static_cast<size_t>(samples) * channels);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(seed * 1000 + static_cast<int>(i));
  std::vector<uint8_t> b(s.size() * 2);
  memcpy(b.data(), s.data(), b.size());
  return b;
}

// One 20 ms frame at amplitude 10000, with the same value on every channel. *n carries the sample
// index across calls so consecutive frames join without a phase jump; at 48000 stereo a frame is
// 960 samples, or 3840 bytes.
std::vector<uint8_t> sine_frame(int rate, int channels, double hz, long* n) {
  int samples = rate / 50;
  std::vector<int16_t> s(static_cast<size_t>(samples) * channels);
  for (int i = 0; i < samples; ++i, ++*n) {
    for (int c = 0; c < channels; ++c) {
      s[static_cast<size_t>(i) * channels + c] =
          static_cast<int16_t>(10000 * std::sin(2 * M_PI * hz * static_cast<double>(*n) / rate));
    }
  }
  std::vector<uint8_t> b(s.size() * 2);
  memcpy(b.data(), s.data(), b.size());
  return b;
}

const int16_t* samples_of(const uint8_t* p) { return reinterpret_cast<const int16_t*>(p); }

TEST(AudioFormat, FirstCandidateTheDeviceTakesAsItIs) {
  struct Case {
    int32_t nativeRate, nativeChannels, rate, channels;
  } cases[] = {
      {48000, 2, 48000, 2}, {44100, 2, 44100, 2}, {16000, 1, 16000, 1}, {96000, 2, 96000, 2},
      {22050, 2, 48000, 2},  // not a candidate: SDL resamples from 48 kHz stereo
      {48000, 6, 48000, 2},  // surround device: stereo at its rate
  };
  for (const Case& c : cases) {
    int32_t rate = 0, channels = 0;
    zeph_audio_choose_format(c.nativeRate, c.nativeChannels, &rate, &channels);
    EXPECT_EQ(rate, c.rate) << c.nativeRate << "/" << c.nativeChannels;
    EXPECT_EQ(channels, c.channels) << c.nativeRate << "/" << c.nativeChannels;
  }
}

TEST(AudioRenderData, BlockRules) {
  struct Case {
    const char* name;
    int inRate, inChannels, outRate, outChannels;
    int blockBytes;         // blockFrames (rate / 100) x channels x 2
    int heldAfterFirst;     // FIFO bytes after the first block
  };
  // At 48 kHz stereo a block is 480 × 2 × 2 = 1920 bytes, and a 3840-byte frame leaves 1920 held.
  // At 44.1 kHz the block is 441 × 4 = 1764 bytes and the converted frame 3528. Mono in becomes a
  // 3840-byte stereo frame; stereo into a mono device gives 960-byte blocks from a 1920-byte
  // frame.
  const Case cases[] = {
      {"48k stereo device", 48000, 2, 48000, 2, 1920, 3840 - 1920},
      {"44.1k stereo device", 48000, 2, 44100, 2, 1764, 3528 - 1764},
      {"mono input, stereo device", 48000, 1, 48000, 2, 1920, 3840 - 1920},
      {"stereo input, mono device", 48000, 2, 48000, 1, 960, 1920 - 960},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameSource source;
    ZephAudioRenderData data;
    data.setSource(&FrameSource::take, &source);
    data.setInputFormat(c.inRate, c.inChannels);
    data.setOutputFormat(c.outRate, c.outChannels);
    std::vector<uint8_t> first = ramp_frame(c.inRate / 50, c.inChannels, 1);
    source.add(first);
    source.add(ramp_frame(c.inRate / 50, c.inChannels, 2));

    // The FIFO starts empty, so this block pulls exactly one frame, converts it and serves the
    // first part.
    const uint8_t* block = data.renderBlock(c.blockBytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(source.takes, 1);
    EXPECT_EQ(data.fifoLength, c.heldAfterFirst);
    const int16_t* in = samples_of(first.data());
    const int16_t* out = samples_of(block);
    if (c.inChannels == c.outChannels && c.inRate == c.outRate) {
      EXPECT_EQ(memcmp(block, first.data(), static_cast<size_t>(c.blockBytes)), 0) << "first half of the frame";
    } else if (c.inChannels == 1 && c.outChannels == 2) {
      // Mono to stereo copies each input sample to both channels; blockBytes / 4 is the number of
      // stereo frames.
      for (int i = 0; i < c.blockBytes / 4; ++i) {
        ASSERT_EQ(out[2 * i], in[i]);
        ASSERT_EQ(out[2 * i + 1], in[i]);
      }
    } else if (c.inChannels == 2 && c.outChannels == 1) {
      // Stereo to mono averages the pair with an arithmetic shift, so odd sums round down.
      for (int i = 0; i < c.blockBytes / 2; ++i) ASSERT_EQ(out[i], (in[2 * i] + in[2 * i + 1]) >> 1);
    }

    // Nothing due now: the second block is the rest of the first frame.
    source.due = false;
    std::vector<uint8_t> held(data.fifoLength);
    const uint8_t* second = data.renderBlock(c.blockBytes);
    ASSERT_NE(second, nullptr);
    // In every row heldAfterFirst equals one block, so the FIFO is empty after this second block.
    EXPECT_EQ(data.fifoLength, c.heldAfterFirst - c.blockBytes);
    if (c.inChannels == c.outChannels && c.inRate == c.outRate) {
      EXPECT_EQ(memcmp(second, first.data() + c.blockBytes, static_cast<size_t>(c.blockBytes)), 0);
    }
    // And then silence: nothing held, nothing due.
    EXPECT_EQ(data.renderBlock(c.blockBytes), nullptr);
    EXPECT_EQ(data.fifoLength, 0);
  }
}

TEST(AudioRenderData, ResampledFramesAre3528BytesAndKeepTheTone) {
  ZephAudioConverter converter;
  converter.setOutput(44100, 2);
  EXPECT_EQ(converter.outFrameBytes, 3528);
  long n = 0;
  std::vector<int16_t> all;
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> frame = sine_frame(48000, 2, 1000, &n);
    int32_t bytes = 0;
    const uint8_t* out = converter.convert(frame.data(), static_cast<int32_t>(frame.size()), &bytes);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(bytes, 3528) << "frame " << i;
    if (i >= 2) all.insert(all.end(), samples_of(out), samples_of(out) + bytes / 2);
  }
  EXPECT_NEAR(dominant_frequency(all.data(), all.size() / 2, 2, 44100), 1000, 20);
}

TEST(AudioRenderData, EmptySourceGivesSilenceAndKeepsTheFifoEmpty) {
  FrameSource source;
  source.due = false;
  ZephAudioRenderData data;
  data.setSource(&FrameSource::take, &source);
  // With nothing due and nothing held, every block returns nullptr, which the caller turns into
  // silence.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(data.renderBlock(1920), nullptr);
  EXPECT_EQ(data.fifoLength, 0);
  EXPECT_EQ(data.fifoStart, 0);
  // The pull happens even when nothing is due, so the source is asked once per block.
  EXPECT_EQ(source.takes, 10) << "each block asks for one frame";
}

TEST(AudioRenderData, FifoStopsPullingWhenFull) {
  FrameSource source;
  // 40 frames of 3840 bytes, all due, against 64-byte blocks.
  for (int i = 0; i < 40; ++i) source.add(ramp_frame(960, 2, i));
  ZephAudioRenderData data;
  data.setSource(&FrameSource::take, &source);
  // Small blocks drain slower than frames arrive: the FIFO fills, then stops
  // taking frames instead of overflowing.
  for (int i = 0; i < 40; ++i) ASSERT_NE(data.renderBlock(64), nullptr);
  EXPECT_LE(data.fifoLength, ZephAudioRenderData::kFifoBytes);
  // With s blocks that skipped the pull, takes is 40 − s and s frames stay queued, giving 40 − 2s;
  // this is below 40 only if some block stopped pulling.
  EXPECT_LT(source.takes - static_cast<int>(source.queue.size()), 40);
  // The FIFO stopped pulling only when it was within about one frame and two blocks of its limit,
  // not far below it.
  EXPECT_GT(data.fifoLength + 2 * 64, ZephAudioRenderData::kFifoBytes - 3840);
}

// SDL's audio drivers are chosen through the environment; each test sets its own.
class SdlAudio : public ::testing::Test {
 protected:
  // Clears the driver choice so it cannot carry over to later tests in the same process, and
  // removes the disk driver's file if one was made.
  void TearDown() override {
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    if (!path_.empty()) unlink(path_.c_str());
  }
  // mkstemp creates the file so the path exists and is unique; the descriptor is closed because
  // SDL's disk driver writes by name.
  std::string tempFile() {
    char name[] = "/tmp/lumivane_audio_XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path_ = name;
    return path_;
  }
  std::string path_;
};

TEST_F(SdlAudio, NothingDueFillsSilenceInWholeBlocks) {
  // The dummy driver opens a device without sound hardware.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  FrameSource source;
  source.due = false;
  ZephAudioSettings settings;
  ZephSdlAudioRender render(settings, &FrameSource::take, &source);
  ASSERT_EQ(render.init(), 0);
  // One block is 10 ms of device frames.
  EXPECT_EQ(render.blockFrames(), render.deviceRate() / 100);
  // Three blocks at 4 bytes per stereo frame plus a 10-byte tail, prefilled with 0x7F so any byte
  // not written shows up.
  std::vector<uint8_t> out(static_cast<size_t>(render.blockFrames()) * 4 * 3 + 10, 0x7F);
  render.fill(out.data(), static_cast<int32_t>(out.size()));
  for (uint8_t b : out) ASSERT_EQ(b, 0);
  // The 10-byte tail is shorter than a block, so it is zeroed without a fourth pull.
  EXPECT_EQ(source.takes, 3) << "three whole blocks, one pull each";
  EXPECT_EQ(render.renderData.fifoLength, 0);
}

TEST_F(SdlAudio, RenderThreadStopsAtOnceAndWithoutDevice) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  FrameSource source;
  ZephAudioSettings settings;
  {
    // Never initialised: the thread ends by itself with "client is null".
    ZephSdlAudioRender render(settings, &FrameSource::take, &source);
    LogCapture log;
    // start reports success even without an initialised device; the failure shows up only in the
    // log and in the thread ending.
    ASSERT_EQ(render.start(), 0);
    render.waitStopped();
    EXPECT_TRUE(log.contains("client is null"));
    EXPECT_TRUE(log.contains("start render fail"));
  }
  ZephSdlAudioRender render(settings, &FrameSource::take, &source);
  // The fixture's dummy driver is still set, so init opens that device.
  ASSERT_EQ(render.init(), 0);
  // A stop right after the start is not lost.
  ASSERT_EQ(render.start(), 0);
  // A stop issued before the thread has begun running must still end it.
  render.stop();
  render.waitStopped();
  EXPECT_FALSE(render.isRunning());
  // A stop while the device is quiet ends the wait well within its 500 ms bound.
  source.due = false;
  ASSERT_EQ(render.start(), 0);
  auto begin = std::chrono::steady_clock::now();
  render.stop();
  render.waitStopped();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(ZephSdlAudioRender::kStopWaitMs));
}

TEST_F(SdlAudio, DecodedSinePlaysThroughTheDiskDriver) {
  std::string file = tempFile();
  // The disk driver writes the device's raw output samples to the file named in SDL_DISKAUDIOFILE.
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);

  // Opus packets -> the audio decoding step -> the source the device pulls.
  FrameSource source;
  // Forwards each decoded PCM frame into the queue the device pulls from, linking the decoder to
  // the render as in playback.
  struct Feed : ZephAudioPcmSink {
    FrameSource* source;
    void onAudioData(const uint8_t* pcm, int32_t bytes, int64_t) override {
      source->add(std::vector<uint8_t>(pcm, pcm + bytes));
    }
  } feed;
  feed.source = &source;
  ZephAudioSettings settings;
  ZephAudioFrameDecoder decoder(settings);
  auto packets = opus_sine_packets(1000, 30, 960);
  // 30 packets, 0.6 s of tone, are all decoded and queued before the device starts.
  for (auto& p : packets) ASSERT_EQ(decoder.decodeFrame(p.data(), static_cast<int32_t>(p.size()), 0, 0, &feed), 0);

  ZephSdlAudioRender render(settings, &FrameSource::take, &source);
  ASSERT_EQ(render.init(), 0);
  // A 48 kHz stereo device means no conversion, which the byte counts and frequency check below
  // rely on.
  ASSERT_EQ(render.deviceRate(), 48000);
  ASSERT_EQ(render.deviceChannels(), 2);
  ASSERT_EQ(render.start(), 0);
  // 0.4 s of output, waited for with a generous bound.
  const long wanted = 48000 * 4 * 4 / 10;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  long size = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // Opening at the end makes tellg the file size; a file that cannot be opened counts as zero.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    size = in ? static_cast<long>(in.tellg()) : 0;
    if (size >= wanted) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Stopped before the assertion, so the render thread never outlives a failing test.
  render.stop();
  render.waitStopped();
  ASSERT_GE(size, wanted);

  std::ifstream in(file, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An odd trailing byte, if any, is dropped.
  std::vector<int16_t> pcm(raw.size() / 2);
  memcpy(pcm.data(), raw.data(), pcm.size() * 2);
  // Skip the decoder's start-up and any silence before the first frame.
  size_t first = 0;
  while (first < pcm.size() && pcm[first] == 0) ++first;
  // Skips 3840 samples, which is two 20 ms stereo frames of decoder start-up, after the leading
  // zeros.
  first += 2 * 3840 / 2;
  // The estimate needs 0.2 s of stereo, that is 9600 frames or 19200 samples, after that point.
  ASSERT_LT(first + 48000 / 5 * 2, pcm.size());
  EXPECT_NEAR(dominant_frequency(pcm.data() + first, 48000 / 5, 2, 48000), 1000, 20);
}

}  // namespace
