// Publisher and player in one process, joined by two simulated links over a
// steered clock and protected with the real SRTP contexts: what the
// packetizer sends must come out of the frame assembly byte for byte, and
// with seeded loss in both directions NACK and the send history must repair
// almost everything.
#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <random>

#include "rtc/srtp.h"
#include "rtp/packetizer.h"
#include "tests/rtp/media_test_support.h"

using namespace media_test;

namespace {

// Both SSRCs are also what the player's configuration expects: its audio track and its single
// video entry are set to these same values further down.
constexpr uint32_t kPubAudio = 0x5000A;
constexpr uint32_t kPubVideo = 0x5000B;

// One direction of the network: a fixed delay, packets of one burst paced at
// five per millisecond, and seeded loss.
struct Link {
  // A datagram waits here until the fake clock reaches `at`, its send time plus the link delay
  // plus its place in the burst.
  struct Datagram {
    int64_t at;
    Bytes bytes;
  };
  std::deque<Datagram> queue;
  std::mt19937 rng;
  double loss = 0;
  int64_t delay_us = 10000;
  // `burst_at` is the clock reading of the last push, and `burst` counts the earlier pushes at
  // that same reading. The third packet pushed at one instant gets burst 2 and arrives at now +
  // delay_us + 400 µs. A dropped packet still takes its slot, because the count moves before the
  // loss draw.
  int64_t burst_at = -1;
  int burst = 0;
  // `sent` counts every push, including dropped ones. `lost` counts the dropped ones. The loss
  // test prints both and requires losses on each link.
  int sent = 0;
  int lost = 0;

  explicit Link(uint32_t seed) : rng(seed) {}

  void push(const uint8_t* bytes, int32_t length) {
    ++sent;
    int64_t now = zeph_now_us();
    burst = now == burst_at ? burst + 1 : 0;
    burst_at = now;
    // One draw per push from the seeded generator. The same seed and the same order of pushes drop
    // the same packets on every run.
    if (std::uniform_real_distribution<double>(0, 1)(rng) < loss) {
      ++lost;
      return;
    }
    queue.push_back({now + delay_us + burst * 200, Bytes(bytes, bytes + length)});
  }
  // Hands every datagram due by now to `take`, in order of arrival time.
  template <typename F>
  void deliver(F take) {
    int64_t now = zeph_now_us();
    // Pacing can put a late packet of one burst behind the first packet of a later burst. For
    // example, the tenth packet of a burst is due 1800 µs after its send time plus the delay,
    // while a packet sent 1 ms later is due only 1000 µs after that. The stable sort keeps send
    // order among equal times.
    std::stable_sort(queue.begin(), queue.end(), [](const Datagram& a, const Datagram& b) { return a.at < b.at; });
    // After the sort, the first datagram that is not yet due ends the delivery, since every later
    // one is due later still.
    while (!queue.empty() && queue.front().at <= now) {
      Bytes b = std::move(queue.front().bytes);
      queue.pop_front();
      take(b);
    }
  }
};

class Loop {
 public:
  // The two directions are seeded differently, so their losses do not mirror each other. Both
  // directions share the one loss rate.
  Loop(double loss, uint32_t seed) : to_player(seed), to_publisher(seed * 7 + 1) {
    to_player.loss = to_publisher.loss = loss;
    srtp_init();
    // The two contexts get the same two fixed keys in opposite argument order. This lets each side
    // unprotect what the other protects.
    uint8_t k1[kZephSrtpKeyLength], k2[kZephSrtpKeyLength];
    for (int i = 0; i < kZephSrtpKeyLength; ++i) k1[i] = static_cast<uint8_t>(i * 13 + 1), k2[i] = static_cast<uint8_t>(i * 29 + 7);
    EXPECT_EQ(zeph_srtp_setup(&pub_srtp, k2, sizeof(k2), k1, sizeof(k1)), 0);
    EXPECT_EQ(zeph_srtp_setup(&play_srtp, k1, sizeof(k1), k2, sizeof(k2)), 0);

    ZephPublishHooks ph;
    ph.user = this;
    // Protection works in place and appends a trailer, so the buffer must have room beyond
    // `length`. Only packets that protect successfully go onto the link, and the error code goes
    // back to the publisher.
    ph.send_rtp = [](void* user, uint8_t* bytes, int32_t length, int32_t capacity) -> int32_t {
      auto* self = static_cast<Loop*>(user);
      EXPECT_GE(capacity, length + kZephSrtpTrailerRoom);
      int32_t err = zeph_srtp_protect_rtp(&self->pub_srtp, bytes, &length);
      if (err == 0) self->to_player.push(bytes, length);
      return err;
    };
    EXPECT_EQ(zeph_publish_stream_create(0, kPubAudio, kPubVideo, &ph, &publish), 0);
    // Here the SSRCs are given in video-then-audio order, the reverse of the publish stream's
    // arguments above.
    EXPECT_EQ(zeph_packetizer_create(0, kPubVideo, kPubAudio, nullptr, nullptr, &packetizer), 0);

    ZephTrackSsrcs video;
    video.ssrc = kPubVideo;
    ZephPlayConfig pc;
    pc.audio.ssrc = kPubAudio;
    pc.video = &video;
    pc.video_count = 1;
    pc.hooks.user = this;
    pc.hooks.unprotect_rtp = [](void* user, uint8_t* bytes, int32_t* length) {
      return zeph_srtp_unprotect_rtp(&static_cast<Loop*>(user)->play_srtp, bytes, length);
    };
    // The player's RTCP takes the return path. It is protected with play_srtp here and unprotected
    // with pub_srtp in on_publisher_rtcp.
    pc.hooks.send_rtcp = [](void* user, uint8_t* bytes, int32_t length, int32_t capacity) -> int32_t {
      auto* self = static_cast<Loop*>(user);
      EXPECT_GE(capacity, length + kZephSrtpTrailerRoom);
      int32_t err = zeph_srtp_protect_rtcp(&self->play_srtp, bytes, &length);
      if (err == 0) self->to_publisher.push(bytes, length);
      return err;
    };
    pc.hooks.receive_user = this;
    // Delivered frames are recorded as Delivery values, so they can be compared whole with
    // want_video and want_audio.
    pc.hooks.receive_video = [](void* user, ZephFrame* f) {
      static_cast<Loop*>(user)->video.push_back(
          {f->frameType, f->pts, Bytes(f->payload, f->payload + f->size), f->newParameters});
    };
    pc.hooks.receive_audio = [](void* user, ZephFrame* f) {
      static_cast<Loop*>(user)->audio.push_back({f->frameType, f->pts, Bytes(f->payload, f->payload + f->size)});
    };
    EXPECT_EQ(zeph_play_stream_create(&pc, &play), 0);
  }
  ~Loop() {
    zeph_play_stream_destroy(play);
    zeph_packetizer_destroy(packetizer);
    zeph_publish_stream_destroy(publish);
    zeph_srtp_free(&pub_srtp);
    zeph_srtp_free(&play_srtp);
  }

  // Runs `frames` video frames at 30 per second (a key frame every `gop`,
  // configuration first) and Opus every 20 ms, then `drain_ms` more.
  void run(int frames, int gop, int drain_ms, std::mt19937* content) {
    // 33333 µs per frame is about 30 frames per second. With pts at 90 kHz, each frame adds 3000.
    const int64_t frame_us = 33333;
    const int64_t start = zeph_now_us();
    int next_frame = 0, next_audio = 0;
    int64_t next_report = start + 1000000;
    // Each pass is one millisecond of fake time. It sends what is due, delivers due datagrams in
    // both directions, sends receiver reports and runs the publisher's loss check once a second,
    // then advances the clock by 1 ms.
    for (;;) {
      int64_t now = zeph_now_us();
      while (next_frame < frames && start + next_frame * frame_us <= now) send_video(next_frame++, gop, content);
      while (start + next_audio * 20000 <= now && next_frame < frames) send_audio(next_audio++, content);
      to_player.deliver([&](Bytes& b) {
        int32_t err = zeph_play_on_rtp(play, b.data(), static_cast<int32_t>(b.size()));
        if (err != 0) ++player_errors;
      });
      to_publisher.deliver([&](Bytes& b) { on_publisher_rtcp(b); });
      if (now >= next_report) {
        zeph_play_send_reports(play);
        zeph_publish_check_loss(publish);
        next_report += 1000000;
      }
      // The run ends drain_ms after the last frame's slot, so late repairs can still arrive. With
      // 95 frames and a drain of 200, that is start + 3166635 + 200000 µs.
      if (next_frame >= frames && now > start + frames * frame_us + drain_ms * 1000) break;
      zeph_clock_fake_advance_us(1000);
    }
  }

  // The want_ vectors hold what the publisher was given, in the form the player should deliver it.
  // The video and audio vectors hold what the player actually delivered.
  std::vector<Delivery> want_video, want_audio, video, audio;
  int nack_packets = 0, nacked_numbers = 0, player_errors = 0, publisher_errors = 0;
  Link to_player, to_publisher;
  ZephPlayStream* play = nullptr;
  ZephPublishStream* publish = nullptr;

 private:
  void send_video(int n, int gop, std::mt19937* content) {
    // Frame 2 gets pts 96000. The first frame starts at 90000.
    int64_t pts = 90000 + n * 3000;
    auto body = [&](uint8_t header, int size) {
      Bytes b(static_cast<size_t>(size));
      b[0] = header;
      for (int i = 1; i < size; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>((*content)());
      return b;
    };
    // Frame 0 and every gop-th frame after it are key frames. The configuration frame goes first,
    // then the IDR, both with the same pts. The header bytes are the H.264 NAL headers for SPS
    // (0x67), PPS (0x68) and IDR (0x65). The rest of each body is random.
    if (n % gop == 0) {
      Bytes sps = body(0x67, 14), pps = body(0x68, 4);
      Bytes config = avc_config(sps, pps);
      publish_video(config, pts, ZEPH_FRAME_CONFIG);
      Bytes idr = body(0x65, 70000 + static_cast<int>((*content)() % 20000));  // above 64 KiB
      publish_video(idr, pts, ZEPH_FRAME_ORDINARY);
      // The parameter sets travel in front of the key picture, in one unit.
      want_video.push_back({ZEPH_FRAME_KEY, pts, annexb({sps, pps, idr}), 1});
    } else {
      // Frames 5, 15, 25 and so on are 66000 bytes, which is also above 64 KiB. The other delta
      // frames are 200 to 15199 bytes.
      int size = n % 10 == 5 ? 66000 : 200 + static_cast<int>((*content)() % 15000);
      Bytes p = body(0x41, size);
      publish_video(p, pts, ZEPH_FRAME_ORDINARY);
      want_video.push_back({ZEPH_FRAME_ORDINARY, pts, annexb({p})});
    }
  }
  void publish_video(Bytes& bytes, int64_t pts, int32_t type) {
    ZephFrame f;
    f.frameType = type;
    f.pts = pts;
    f.size = static_cast<int32_t>(bytes.size());
    f.payload = bytes.data();
    EXPECT_EQ(zeph_publish_video(publish, packetizer, &f), 0);
  }
  void send_audio(int n, std::mt19937* content) {
    // Audio payloads are 80 to 199 random bytes. Each 20 ms step adds 960 to pts, which is 48 kHz.
    Bytes opus(80 + (*content)() % 120);
    for (uint8_t& b : opus) b = static_cast<uint8_t>((*content)());
    ZephFrame f;
    f.pts = n * 960;
    f.size = static_cast<int32_t>(opus.size());
    f.payload = opus.data();
    EXPECT_EQ(zeph_publish_audio(publish, packetizer, &f), 0);
    want_audio.push_back({0, f.pts, opus});
  }
  // The publisher's side of RTCP: unprotect, decode, count the RTPFB packets and the sequence
  // numbers they carry, then dispatch to the publish stream. A failure at any step counts as a
  // publisher error, and the compound is destroyed on every path after it was declared.
  void on_publisher_rtcp(Bytes& b) {
    int32_t length = static_cast<int32_t>(b.size());
    if (zeph_srtp_unprotect_rtcp(&pub_srtp, b.data(), &length) != 0) {
      ++publisher_errors;
      return;
    }
    ZephRtcpCompound c;
    ZephBuffer cursor;
    zeph_buffer_init(&cursor, b.data(), length);
    if (zeph_rtcp_decode_compound(&c, &cursor) == 0) {
      for (int32_t i = 0; i < c.count; ++i) {
        if (c.packets[i].packet_type == ZEPH_RTCP_RTPFB) {
          ++nack_packets;
          nacked_numbers += c.packets[i].nack.count;
        }
      }
      if (zeph_rtcp_dispatch_compound(nullptr, publish, &c, nullptr) != 0) ++publisher_errors;
    } else {
      ++publisher_errors;
    }
    zeph_rtcp_compound_destroy(&c);
  }

  ZephSrtp pub_srtp, play_srtp;
  ZephRtpPacketizer* packetizer = nullptr;
};

// With no loss, every frame must match exactly, in order, and no NACK may be sent.
TEST(MediaLoop, FramesArriveByteIdenticalAndInOrderThroughSrtp) {
  FakeClock clock;
  std::mt19937 content(11);
  Loop loop(0.0, 1);
  loop.run(95, 30, 200, &content);
  EXPECT_EQ(loop.player_errors, 0);
  EXPECT_EQ(loop.publisher_errors, 0);
  EXPECT_EQ(loop.nack_packets, 0);
  ASSERT_EQ(loop.video.size(), loop.want_video.size());
  for (size_t i = 0; i < loop.video.size(); ++i) ASSERT_EQ(loop.video[i], loop.want_video[i]) << "video frame " << i;
  EXPECT_EQ(loop.audio, loop.want_audio);
}

// 450 frames with a key frame every 150, so only three IDRs. The 1500 ms drain leaves time for the
// last repairs.
TEST(MediaLoop, FivePercentLossBothWaysIsRepairedByNack) {
  FakeClock clock;
  std::mt19937 content(23);
  Loop loop(0.05, 4242);
  const int frames = 450;
  loop.run(frames, 150, 1500, &content);

  // A frame counts when it arrived whole; the deliveries stay in order.
  std::map<std::pair<int64_t, int32_t>, const Bytes*> got;
  int64_t last_pts = -1;
  bool ordered = true;
  for (const Delivery& d : loop.video) {
    // Frames are keyed by pts and type. A frame counts as complete only if one delivery with that
    // key carries exactly the published bytes. Separately, pts must never go down.
    got[{d.pts, d.frame_type}] = &d.bytes;
    ordered &= d.pts >= last_pts;
    last_pts = d.pts;
  }
  int total = 0, complete = 0;
  for (const Delivery& w : loop.want_video) {
    ++total;
    auto it = got.find({w.pts, w.frame_type});
    complete += it != got.end() && *it->second == w.bytes;
  }
  double share = static_cast<double>(complete) / total;
  printf("media loop, 5%% loss: rtp sent %d lost %d; rtcp sent %d lost %d; nack packets at publisher %d "
         "(%d numbers); video frames complete %d of %d (%.2f%%); audio frames %zu of %zu\n",
         loop.to_player.sent, loop.to_player.lost, loop.to_publisher.sent, loop.to_publisher.lost, loop.nack_packets,
         loop.nacked_numbers, complete, total, 100.0 * share, loop.audio.size(), loop.want_audio.size());
  EXPECT_GT(loop.to_player.lost, 0);
  EXPECT_GT(loop.to_publisher.lost, 0);
  EXPECT_GT(loop.nack_packets, 0);
  EXPECT_TRUE(ordered);
  EXPECT_GE(share, 0.99);
  EXPECT_EQ(loop.publisher_errors, 0);
}

}  // namespace
