// The sender's signaling endpoint and publishing against a real receiving
// session on loopback: the player posts its offer as the receiver does, the
// sender answers with its controlled session, and the pattern and tone that
// arrive are decoded with FFmpeg and libopus and checked.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "rtp/frame.h"
#include "rtc/rtc_handle.h"
#include "tools/sender/cast_session.h"
#include "tools/sender/live_source.h"
#include "tools/sender/signaling_server.h"
#include "tools/sender/test_pattern.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
bool wait_for(F done, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// The receiving side as the receive stage sets it up.
struct Receiver {
  ZephSettings settings;
  ZephRtcHandle* handle = nullptr;
  std::mutex lock;
  std::vector<std::vector<uint8_t>> video;  // as delivered: Annex B access units
  std::vector<std::vector<uint8_t>> audio;

  explicit Receiver(int32_t signaling_port) {
    zeph_settings_init(&settings);
    settings.rtc.dataChannelEnabled = 0;
    snprintf(settings.system.localAddress, sizeof(settings.system.localAddress), "127.0.0.1");
    handle = zeph_rtc_handle_create(&settings);
    ZephStreamConfig* c = &handle->config;
    c->local_port = free_udp_port();
    c->signaling_port = signaling_port;
    snprintf(c->server, sizeof(c->server), "127.0.0.1");
    snprintf(c->app, sizeof(c->app), "live");
    snprintf(c->stream, sizeof(c->stream), "livestream");
    c->receive_user = this;
    c->receive_video = [](void* u, ZephFrame* f) { static_cast<Receiver*>(u)->keep(&Receiver::video, f); };
    c->receive_audio = [](void* u, ZephFrame* f) { static_cast<Receiver*>(u)->keep(&Receiver::audio, f); };
  }
  ~Receiver() { zeph_rtc_handle_destroy(handle); }
  int32_t connect() {
    int32_t rc = handle->init(&handle->priv);
    return rc != 0 ? rc : handle->connect(&handle->priv);
  }
  void keep(std::vector<std::vector<uint8_t>> Receiver::*list, const ZephFrame* f) {
    std::lock_guard<std::mutex> g(lock);
    (this->*list).emplace_back(f->payload, f->payload + f->size);
  }
  size_t count(std::vector<std::vector<uint8_t>> Receiver::*list) {
    std::lock_guard<std::mutex> g(lock);
    return (this->*list).size();
  }
};

// Sender side: endpoint, session and a pacing thread over the live source.
struct Sender {
  LiveSource source;
  std::unique_ptr<CastSession> cast;
  SignalingServer server;
  std::atomic<bool> stop{false};
  std::thread media;

  bool start(const std::string& allowed_peer, int32_t codec = 0, int32_t bit_depth = 8) {
    std::string error;
    if (!source.open(320, 180, 30, false, &error, codec, bit_depth)) {
      ADD_FAILURE() << error;
      return false;
    }
    cast.reset(new CastSession("127.0.0.1", 0, &source));
    cast->set_allowed_peer(allowed_peer);
    if (!server.start(0, [this](const std::string& peer, const std::string& path, const std::string& body) {
          return cast->on_offer(peer, path, body);
        }, &error)) {
      ADD_FAILURE() << error;
      return false;
    }
    media = std::thread([this] {
      while (!stop && !cast->ready()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const auto start = Clock::now();
      MediaItem item;
      std::string error;
      while (!stop && source.next(&item, &error)) {
        const auto due = start + std::chrono::microseconds(item.due_us);
        while (!stop && Clock::now() < due) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        cast->publish(item);
      }
    });
    return true;
  }
  ~Sender() {
    stop = true;
    if (media.joinable()) media.join();
    if (cast) cast->close();
    server.stop();
  }
};

// Sample (x, y) of a plane of 8- or 10-bit samples, on the 8-bit scale.
uint8_t sample8(const AVFrame* pic, int plane, int x, int y) {
  const uint8_t* row = pic->data[plane] + static_cast<ptrdiff_t>(y) * pic->linesize[plane];
  if (pic->format == AV_PIX_FMT_YUV420P10LE) {
    return static_cast<uint8_t>(reinterpret_cast<const uint16_t*>(row)[x] >> 2);
  }
  return row[x];
}

// Decodes what the receiver got; returns the last picture (I420, tight, 8
// bits) and the bits per sample the decoder gave.
bool decode_last_picture(const std::vector<std::vector<uint8_t>>& frames, int* w, int* h, std::vector<uint8_t>* yuv,
                         int* decoded, int32_t codec_id = 0, int* bits = nullptr) {
  const AVCodec* codec = avcodec_find_decoder(codec_id == 1 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (avcodec_open2(ctx, codec, nullptr) < 0) return false;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* pic = av_frame_alloc();
  *decoded = 0;
  for (size_t i = 0; i <= frames.size(); ++i) {
    // Annex B units, as the receiver's decoder takes them; then the end, so
    // that a decoder holding pictures back gives them out.
    std::vector<uint8_t> bytes = i < frames.size() ? frames[i] : std::vector<uint8_t>();
    bytes.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = bytes.data();
    pkt->size = static_cast<int>(bytes.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    if (avcodec_send_packet(ctx, i < frames.size() ? pkt : nullptr) < 0) continue;
    while (avcodec_receive_frame(ctx, pic) == 0) {
      ++*decoded;
      *w = pic->width;
      *h = pic->height;
      if (bits) *bits = pic->format == AV_PIX_FMT_YUV420P10LE ? 10 : pic->format == AV_PIX_FMT_YUV420P ? 8 : 0;
      yuv->assign(static_cast<size_t>(*w) * *h * 3 / 2, 0);
      uint8_t* planes[3] = {yuv->data(), yuv->data() + *w * *h, yuv->data() + *w * *h + (*w / 2) * (*h / 2)};
      for (int plane = 0; plane < 3; ++plane) {
        const int pw = plane ? *w / 2 : *w, ph = plane ? *h / 2 : *h;
        for (int r = 0; r < ph; ++r) {
          for (int x = 0; x < pw; ++x) planes[plane][r * pw + x] = sample8(pic, plane, x, r);
        }
      }
    }
  }
  av_frame_free(&pic);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return *decoded > 0;
}

// Share of the signal's energy at `hz` (Goertzel over the whole block).
double tone_share(const std::vector<int16_t>& mono, double hz, int rate) {
  const double k = 2.0 * std::cos(2.0 * M_PI * hz / rate);
  double s1 = 0, s2 = 0, energy = 0;
  for (int16_t x : mono) {
    const double s0 = x + k * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += static_cast<double>(x) * x;
  }
  const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return energy > 0 ? 2.0 * power / (energy * mono.size()) : 0;
}

}  // namespace

struct CodecCase {
  const char* name;
  int32_t codec;  // 0 H.264, 1 H.265
  int32_t bit_depth;
};

class SenderCodecs : public ::testing::TestWithParam<CodecCase> {};

TEST_P(SenderCodecs, ReceiverGetsPatternToneAndKeyFramesOnPli) {
  const CodecCase c = GetParam();
  Sender sender;
  ASSERT_TRUE(sender.start("127.0.0.1", c.codec, c.bit_depth));
  Receiver receiver(sender.server.port());
  ASSERT_EQ(receiver.connect(), 0);
  EXPECT_EQ(sender.cast->offers(), 1);

  ASSERT_TRUE(wait_for([&] { return receiver.count(&Receiver::video) >= 40 && receiver.count(&Receiver::audio) >= 60; },
                       15000))
      << "video " << receiver.count(&Receiver::video) << " audio " << receiver.count(&Receiver::audio);

  // A PLI from the receiver makes the sender's encoder produce a key frame.
  const int64_t before = sender.cast->key_requests();
  ZephRtcHandle* h = receiver.handle;
  ASSERT_EQ(h->request_key_frame(&h->priv, 0), 0);
  EXPECT_TRUE(wait_for([&] { return sender.cast->key_requests() > before; }, 5000));

  std::vector<std::vector<uint8_t>> video, audio;
  {
    std::lock_guard<std::mutex> g(receiver.lock);
    video = receiver.video;
    audio = receiver.audio;
  }
  // The first thing the receiver gets is a whole key frame with its
  // parameter sets in front: start code, then an SPS (H.264), or a VPS, SPS
  // and PPS before the first slice (H.265).
  ASSERT_FALSE(video.empty());
  ASSERT_GT(video[0].size(), 5u);
  if (c.codec == 0) {
    EXPECT_EQ(video[0][4] & 0x1F, 7);
  } else {
    std::vector<int> types;
    for (const NalUnit& u : annexb_split(video[0].data(), video[0].size())) types.push_back((u[0] >> 1) & 0x3F);
    ASSERT_GE(types.size(), 4u);
    EXPECT_EQ(types[0], 32);
    EXPECT_EQ(types[1], 33);
    EXPECT_EQ(types[2], 34);
    EXPECT_TRUE(types[3] == 19 || types[3] == 20) << "an IDR slice follows, not type " << types[3];
  }

  int w = 0, ht = 0, decoded = 0, bits = 0;
  std::vector<uint8_t> yuv;
  ASSERT_TRUE(decode_last_picture(video, &w, &ht, &yuv, &decoded, c.codec, &bits));
  EXPECT_EQ(w, 320);
  EXPECT_EQ(ht, 180);
  EXPECT_EQ(bits, c.bit_depth);
  // Every unit the receiver handed on decodes: none was cut or merged.
  EXPECT_GE(decoded, 30);
  EXPECT_EQ(static_cast<size_t>(decoded), video.size());
  // Quadrant centres against the pattern's own colours (luma and chroma).
  std::vector<uint8_t> ey(w * ht), eu(w * ht / 4), ev(w * ht / 4);
  test_pattern_fill(w, ht, 0, 30, ey.data(), w, eu.data(), w / 2, ev.data(), w / 2);
  const uint8_t* u = yuv.data() + w * ht;
  const uint8_t* v = u + (w / 2) * (ht / 2);
  const int xs[] = {w / 4, 3 * w / 4}, ys[] = {ht / 5, 4 * ht / 5};
  for (int y : ys) {
    for (int x : xs) {
      EXPECT_NEAR(yuv[y * w + x], ey[y * w + x], 12) << x << "," << y;
      EXPECT_NEAR(u[(y / 2) * (w / 2) + x / 2], eu[(y / 2) * (w / 2) + x / 2], 12) << x << "," << y;
      EXPECT_NEAR(v[(y / 2) * (w / 2) + x / 2], ev[(y / 2) * (w / 2) + x / 2], 12) << x << "," << y;
    }
  }

  // The Opus frames decode to the tone.
  int rc = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 2, &rc);
  ASSERT_EQ(rc, OPUS_OK);
  std::vector<int16_t> mono;
  std::vector<int16_t> pcm(5760 * 2);
  for (const auto& f : audio) {
    int n = opus_decode(dec, f.data(), static_cast<opus_int32>(f.size()), pcm.data(), 5760, 0);
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; ++i) mono.push_back(pcm[2 * i]);
  }
  opus_decoder_destroy(dec);
  ASSERT_GT(mono.size(), 48000u);
  std::vector<int16_t> tail(mono.end() - 48000, mono.end());
  EXPECT_GT(tone_share(tail, kToneHz, 48000), 0.8);
  EXPECT_LT(tone_share(tail, 700.0, 48000), 0.05);
}

INSTANTIATE_TEST_SUITE_P(SenderLoopback, SenderCodecs,
                         ::testing::Values(CodecCase{"h264", 0, 8}, CodecCase{"h265_main", 1, 8},
                                           CodecCase{"h265_main10", 1, 10}),
                         [](const ::testing::TestParamInfo<CodecCase>& i) { return std::string(i.param.name); });

TEST(SenderLoopback, OffersFromOtherHostsAreRefused) {
  Sender sender;
  ASSERT_TRUE(sender.start("192.168.77.1"));
  Receiver receiver(sender.server.port());
  EXPECT_NE(receiver.connect(), 0);
  EXPECT_EQ(sender.cast->offers(), 0);
}

TEST(SenderLoopback, TakenPortIsOneClearError) {
  SignalingServer first, second;
  std::string error;
  ASSERT_TRUE(first.start(0, [](const std::string&, const std::string&, const std::string&) { return std::string(); },
                          &error));
  EXPECT_FALSE(second.start(first.port(),
                            [](const std::string&, const std::string&, const std::string&) { return std::string(); },
                            &error));
  EXPECT_NE(error.find("is in use"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}
