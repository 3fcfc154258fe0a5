// The receive path of a 1080p H.264 stream (about 8 Mbit/s at 30 frames per
// second, a 250 KB key frame every 60 frames): packets per second through
// zeph_play_on_rtp — SRTP unprotect, the copy into the ring, filing and frame
// assembly — next to libsrtp's unprotect plus one memcpy of the same packets,
// the floor any receive path pays.
#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <cstring>
#include <random>
#include <vector>

#include "rtc/srtp.h"
#include "rtp/packetizer.h"
#include "rtp/play_stream.h"

namespace {

// At 30 frames per second, 120 frames make the four seconds of video.
constexpr uint32_t kVideoSsrc = 0x1080;
constexpr int kFrames = 120;

// One key for each direction, filled deterministically so the packets made once match every
// receive context set up later.
uint8_t g_key_send[kZephSrtpKeyLength];
uint8_t g_key_back[kZephSrtpKeyLength];

// The protected datagrams of four seconds of video, made once.
const std::vector<std::vector<uint8_t>>& stream_packets() {
  static std::vector<std::vector<uint8_t>> packets = [] {
    srtp_init();
    for (int i = 0; i < kZephSrtpKeyLength; ++i) {
      g_key_send[i] = static_cast<uint8_t>(i * 17 + 3);
      g_key_back[i] = static_cast<uint8_t>(i * 5 + 1);
    }
    struct Sink {
      ZephSrtp srtp;
      std::vector<std::vector<uint8_t>> out;
    };
    static Sink sink;
    // The sending context takes the two keys in the opposite order from the receiving contexts
    // below, so that what one protects the other can unprotect.
    zeph_srtp_setup(&sink.srtp, g_key_back, kZephSrtpKeyLength, g_key_send, kZephSrtpKeyLength);
    ZephPublishHooks hooks;
    hooks.user = &sink;
    // Each datagram the publish stream sends is protected in place and kept only if protection
    // succeeded.
    hooks.send_rtp = [](void* user, uint8_t* bytes, int32_t length, int32_t) -> int32_t {
      auto* s = static_cast<Sink*>(user);
      int32_t err = zeph_srtp_protect_rtp(&s->srtp, bytes, &length);
      if (err == 0) s->out.emplace_back(bytes, bytes + length);
      return err;
    };
    ZephPublishStream* publish = nullptr;
    ZephRtpPacketizer* packetizer = nullptr;
    zeph_publish_stream_create(0, 0, kVideoSsrc, &hooks, &publish);
    zeph_packetizer_create(0, kVideoSsrc, 0, nullptr, nullptr, &packetizer);
    // The fixed seed gives the same sizes and bytes on every run.
    std::mt19937 rng(5);
    std::vector<uint8_t> nal;
    // Every 60th frame first sends a config frame and then a 250000-byte unit; the others are
    // 20000 to 39999 bytes.
    for (int n = 0; n < kFrames; ++n) {
      ZephFrame f;
      // 3000 ticks per frame in the 90 kHz RTP clock is 30 frames per second.
      f.pts = n * 3000;
      if (n % 60 == 0) {
        uint8_t config[] = {0x17, 0, 0, 0, 0, 1, 0x64, 0, 0x28, 0xFF, 0xE1, 0, 4, 0x67, 0x64, 0, 0x28, 1, 0, 2, 0x68, 0xEE};
        f.frameType = ZEPH_FRAME_CONFIG;
        f.payload = config;
        f.size = sizeof(config);
        zeph_publish_video(publish, packetizer, &f);
        nal.assign(250000, 0);
        nal[0] = 0x65;
      } else {
        nal.assign(20000 + rng() % 20000, 0);
        nal[0] = 0x41;
      }
      for (size_t i = 1; i < nal.size(); ++i) nal[i] = static_cast<uint8_t>(rng());
      f.frameType = ZEPH_FRAME_ORDINARY;
      f.payload = nal.data();
      f.size = static_cast<int32_t>(nal.size());
      zeph_publish_video(publish, packetizer, &f);
    }
    zeph_packetizer_destroy(packetizer);
    zeph_publish_stream_destroy(publish);
    zeph_srtp_free(&sink.srtp);
    // The returned vector is a copy of the sink's, which becomes the static packet list.
    return sink.out;
  }();
  return packets;
}

void BM_PlayOnRtp(benchmark::State& state) {
  const auto& packets = stream_packets();
  ZephSrtp srtp;
  int64_t frames = 0;
  // Unprotect works in place, so each packet is copied here first and the stored protected packets
  // stay usable on the next pass.
  uint8_t work[ZEPH_PACKET_SLOT_SIZE + 64];
  for (auto _ : state) {
    // A fresh receive context and stream per pass: the replay window would
    // refuse the same packets a second time.
    state.PauseTiming();
    zeph_srtp_setup(&srtp, g_key_send, kZephSrtpKeyLength, g_key_back, kZephSrtpKeyLength);
    ZephTrackSsrcs video;
    video.ssrc = kVideoSsrc;
    ZephPlayConfig config;
    config.video = &video;
    config.video_count = 1;
    config.hooks.user = &srtp;
    config.hooks.unprotect_rtp = [](void* user, uint8_t* bytes, int32_t* length) {
      return zeph_srtp_unprotect_rtp(static_cast<ZephSrtp*>(user), bytes, length);
    };
    config.hooks.receive_user = &frames;
    config.hooks.receive_video = [](void* user, ZephFrame*) { ++*static_cast<int64_t*>(user); };
    ZephPlayStream* play = nullptr;
    // The set-up is outside the timed part, so the time covers only packet handling.
    zeph_play_stream_create(&config, &play);
    state.ResumeTiming();

    for (const auto& p : packets) {
      memcpy(work, p.data(), p.size());
      // A failing packet marks the whole benchmark as errored, but the loop goes on.
      if (zeph_play_on_rtp(play, work, static_cast<int32_t>(p.size())) != 0) state.SkipWithError("play_on_rtp failed");
    }

    state.PauseTiming();
    zeph_play_stream_destroy(play);
    state.ResumeTiming();
  }
  zeph_srtp_free(&srtp);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(packets.size()));
  // frames counts across all passes, so dividing by the iterations gives the frames assembled in
  // one pass.
  state.counters["frames/pass"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PlayOnRtp)->Unit(benchmark::kMillisecond);

void BM_SrtpUnprotectAndMemcpy(benchmark::State& state) {
  const auto& packets = stream_packets();
  ZephSrtp srtp;
  uint8_t work[ZEPH_PACKET_SLOT_SIZE + 64];
  // A ring as large as the receiver's, with slots of the same size, so the copy touches as much
  // memory as zeph_play_on_rtp's does.
  std::vector<uint8_t> ring(static_cast<size_t>(ZEPH_RECEIVE_RING_SLOTS) * ZEPH_PACKET_SLOT_SIZE);
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh context on every pass, for the same replay-window reason as above.
    zeph_srtp_setup(&srtp, g_key_send, kZephSrtpKeyLength, g_key_back, kZephSrtpKeyLength);
    state.ResumeTiming();
    size_t slot = 0;
    for (const auto& p : packets) {
      memcpy(work, p.data(), p.size());
      int32_t length = static_cast<int32_t>(p.size());
      if (zeph_srtp_unprotect_rtp(&srtp, work, &length) != 0) state.SkipWithError("unprotect failed");
      memcpy(ring.data() + slot * ZEPH_PACKET_SLOT_SIZE, work, static_cast<size_t>(length));
      // The slot index wraps to 0 after the last slot.
      slot = slot + 1 == ZEPH_RECEIVE_RING_SLOTS ? 0 : slot + 1;
      // Keeps the compiler from dropping the copies into the ring, whose contents are never read.
      benchmark::ClobberMemory();
    }
  }
  zeph_srtp_free(&srtp);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(packets.size()));
}
BENCHMARK(BM_SrtpUnprotectAndMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
