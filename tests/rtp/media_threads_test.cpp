// The cross-thread paths: the report timer reads the track windows and SR
// fields while the receive thread writes them, a key-frame request comes from
// the decoding side, and NACK answers read the send history while the
// publishing thread writes it. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "rtp/packetizer.h"
#include "tests/rtp/media_test_support.h"

using namespace media_test;

namespace {

// Shared by the test thread and the background thread through the hook's user pointer; packets
// changes only inside count_send under lock, so the read after join sees every increment.
struct Counter {
  std::mutex lock;  // what the session's SRTP send lock does for real
  int packets = 0;
};

// Serves as both the send_rtcp and the send_rtp hook: it ignores the bytes, length and capacity,
// counts each call and always returns 0.
int32_t count_send(void* user, uint8_t*, int32_t, int32_t) {
  auto* c = static_cast<Counter*>(user);
  std::lock_guard<std::mutex> guard(c->lock);
  ++c->packets;
  return 0;
}

TEST(MediaThreads, ReportsAndKeyFrameRequestsWhilePacketsArrive) {
  Counter sent;
  ZephTrackSsrcs video;
  video.ssrc = kVideoSsrc;
  ZephPlayConfig config;
  config.audio.ssrc = kAudioSsrc;
  config.video = &video;
  config.video_count = 1;
  config.hooks.user = &sent;
  config.hooks.send_rtcp = &count_send;
  ZephPlayStream* play = nullptr;
  ASSERT_EQ(zeph_play_stream_create(&config, &play), 0);

  std::atomic<bool> done{false};
  // Loops report sending and key-frame requests until done is set, so both overlap the whole
  // receive loop below and read track state while this thread's caller writes it.
  std::thread timer([&] {
    while (!done.load()) {
      zeph_play_send_reports(play);
      zeph_play_request_key_frame(play);
    }
  });
  // The same compound is decoded and dispatched once per received packet, so SR fields are
  // rewritten while the timer thread reads them.
  Bytes sr = {0x80, 200, 0, 6, 0x11, 0x11, 0x11, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
  for (int i = 0; i < 3000; ++i) {
    Packet p;
    p.seq = static_cast<uint16_t>(i * 3);  // gaps keep the NACK path busy
    p.ts = static_cast<uint32_t>(i) * 3000;
    p.marker = true;
    // Every 50th packet carries an aggregate of three units and the rest carry one unit each; the
    // SSRC alternates so both tracks are written.
    p.payload = i % 50 == 0 ? aggregate(false, {nal264(7, 8, 1), nal264(8, 4, 2), nal264(5, 40, 3)}) : nal264(1, 60, 4);
    p.ssrc = i % 2 ? kVideoSsrc : kAudioSsrc;
    Bytes b = rtp_bytes(p);
    zeph_play_on_rtp(play, b.data(), static_cast<int32_t>(b.size()));
    ZephRtcpCompound c;
    ZephBuffer cursor;
    zeph_buffer_init(&cursor, sr.data(), static_cast<int32_t>(sr.size()));
    ASSERT_EQ(zeph_rtcp_decode_compound(&c, &cursor), 0);
    ASSERT_EQ(zeph_rtcp_dispatch_compound(play, nullptr, &c, nullptr), 0);
    zeph_rtcp_compound_destroy(&c);
  }
  // done is set only after the loop, and join comes before sent.packets is read, so no
  // timer-thread call is still running.
  done.store(true);
  timer.join();
  // Only some RTCP has to have gone out, because how many timer rounds run depends on scheduling.
  EXPECT_GT(sent.packets, 0);
  zeph_play_stream_destroy(play);
}

TEST(MediaThreads, NackAnswersWhilePublishing) {
  Counter sent;
  ZephPublishHooks hooks;
  hooks.user = &sent;
  hooks.send_rtp = &count_send;
  ZephPublishStream* publish = nullptr;
  ZephRtpPacketizer* packetizer = nullptr;
  ASSERT_EQ(zeph_publish_stream_create(0, 0xA, 0xB, &hooks, &publish), 0);
  ASSERT_EQ(zeph_packetizer_create(0, 0xB, 0xA, nullptr, nullptr, &packetizer), 0);

  std::atomic<bool> done{false};
  std::thread receive([&] {
    // The NACK is rebuilt in place each round: bytes 12 and 13 take pid high byte first, sweeping
    // 0 to 1989 in steps of 17 and then starting over until done.
    Bytes nack = {0x81, 205, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0xB, 0, 0, 0xFF, 0xFF};
    while (!done.load()) {
      for (uint16_t pid = 0; pid < 2000 && !done.load(); pid += 17) {
        nack[12] = static_cast<uint8_t>(pid >> 8);
        nack[13] = static_cast<uint8_t>(pid);
        ZephRtcpCompound c;
        ZephBuffer cursor;
        zeph_buffer_init(&cursor, nack.data(), static_cast<int32_t>(nack.size()));
        // Dispatch runs only when decoding succeeded and its result is not checked; destroy runs
        // either way.
        if (zeph_rtcp_decode_compound(&c, &cursor) == 0) zeph_rtcp_dispatch_compound(nullptr, publish, &c, nullptr);
        zeph_rtcp_compound_destroy(&c);
        zeph_publish_check_loss(publish);
      }
    }
  });
  Bytes nal = nal264(1, 3000, 9);
  for (int i = 0; i < 700; ++i) {
    ZephFrame f;
    f.pts = i * 3000;
    f.size = static_cast<int32_t>(nal.size());
    f.payload = nal.data();
    ASSERT_EQ(zeph_publish_video(publish, packetizer, &f), 0);
  }
  done.store(true);
  receive.join();
  // Each 3000-byte frame goes out in at least three packets, so 700 x 3 = 2100 is the floor, and
  // NACK answers only add to it.
  EXPECT_GE(sent.packets, 2100);
  zeph_packetizer_destroy(packetizer);
  zeph_publish_stream_destroy(publish);
}

}  // namespace
