// The cast statistics record: the latency histogram and its percentiles, the
// match of presented pictures to their frames' arrival, and the counters a
// real play stream bumps for a sequence with loss, repair, duplicates and a
// key frame that abandons an unfinished one.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "rtp/cast_stats.h"
#include "tests/rtp/media_test_support.h"

using namespace media_test;

namespace {

struct PercentileCase {
  const char* name;
  std::vector<std::pair<int32_t, uint64_t>> samples;  // bucket, count
  int32_t p50, p95, p99;
};

TEST(CastStats, PercentilesOverTheHistogram) {
  const PercentileCase cases[] = {
      {"empty", {}, -1, -1, -1},
      {"one sample", {{17, 1}}, 17, 17, 17},
      {"uniform 0..99", {}, 49, 94, 98},
      {"slow tail", {{10, 94}, {40, 5}, {300, 1}}, 10, 40, 40},
      {"tail beyond p99", {{10, 98}, {40, 1}, {300, 1}}, 10, 10, 40},
      {"overflow bucket", {{ZEPH_CAST_LATENCY_BUCKETS - 1, 3}}, 499, 499, 499},
  };
  for (const PercentileCase& c : cases) {
    uint64_t buckets[ZEPH_CAST_LATENCY_BUCKETS] = {};
    if (std::string(c.name) == "uniform 0..99") {
      for (int i = 0; i < 100; ++i) buckets[i] = 1;
    }
    for (auto [b, n] : c.samples) buckets[b] += n;
    EXPECT_EQ(zeph_cast_latency_percentile(buckets, ZEPH_CAST_LATENCY_BUCKETS, 50), c.p50) << c.name;
    EXPECT_EQ(zeph_cast_latency_percentile(buckets, ZEPH_CAST_LATENCY_BUCKETS, 95), c.p95) << c.name;
    EXPECT_EQ(zeph_cast_latency_percentile(buckets, ZEPH_CAST_LATENCY_BUCKETS, 99), c.p99) << c.name;
  }
}

TEST(CastStats, PresentedPicturesAreTimedFromTheirFramesArrival) {
  ZephCastStats stats;
  zeph_cast_stats_reset(&stats, 1000);
  const uint32_t first_cast = stats.cast.load();
  // Timestamps near the 32-bit wrap are matched as they are.
  zeph_cast_stats_frame_arrived(&stats, 0xFFFFF000u, 5'000'000);
  zeph_cast_stats_frame_arrived(&stats, 3000, 5'033'000);
  EXPECT_EQ(zeph_cast_stats_frame_presented(&stats, 3000, 5'053'900), 20);
  EXPECT_EQ(zeph_cast_stats_frame_presented(&stats, 0xFFFFF000u, 5'600'000), 600);
  EXPECT_EQ(zeph_cast_stats_frame_presented(&stats, 777, 5'600'000), -1) << "never arrived: counted, not timed";

  // A frame whose slot has been reused is no longer known.
  for (uint32_t i = 0; i < ZEPH_CAST_ARRIVALS; ++i) zeph_cast_stats_frame_arrived(&stats, 90000 + i * 3000, 6'000'000);
  EXPECT_EQ(zeph_cast_stats_frame_presented(&stats, 3000, 6'010'000), -1);
  EXPECT_EQ(zeph_cast_stats_frame_presented(&stats, 90000, 6'010'000), 10);

  ZephCastStatsView v;
  zeph_cast_stats_read(&stats, 2'001'000, &v);
  EXPECT_EQ(v.frames_presented, 5u);
  EXPECT_EQ(v.latency_samples, 3u);
  EXPECT_EQ(v.latency_p50, 20);
  EXPECT_EQ(v.latency_p99, 499) << "slow ones land in the last bucket";
  EXPECT_DOUBLE_EQ(v.seconds, 2.0);

  zeph_cast_stats_reset(&stats, 3000);
  zeph_cast_stats_read(&stats, 3000, &v);
  EXPECT_EQ(v.cast, first_cast + 1);
  EXPECT_EQ(v.frames_presented, 0u);
  EXPECT_EQ(v.latency_samples, 0u);
  EXPECT_EQ(v.width, -1);
  EXPECT_EQ(zeph_cast_stats_frame_presented(&stats, 90000, 6'010'000), -1) << "arrivals of the last cast are forgotten";
}

Packet pkt(uint16_t seq, uint32_t ts, bool marker, Bytes payload) {
  Packet p;
  p.seq = seq;
  p.ts = ts;
  p.marker = marker;
  p.payload = std::move(payload);
  return p;
}

TEST(CastStats, PlayStreamCountsLossRepairDuplicatesAndFrames) {
  FakeClock clock;
  ZephCastStats stats;
  zeph_cast_stats_reset(&stats, zeph_now_us());
  PlayHarness h(0, 1, 0, -1, &stats);
  ASSERT_NE(h.stream, nullptr);

  Bytes sps = nal264(7, 12, 1);
  sps[1] = 0x42, sps[2] = 0xC0, sps[3] = 0x1F;
  const Bytes pps = nal264(8, 5, 2);
  const Bytes idr = nal264(5, 900, 3);
  const Bytes p = nal264(1, 300, 4);

  // A delta packet before any key frame: a PLI, no frame.
  ASSERT_EQ(h.feed(pkt(8, 500, true, p)), 0);
  // Key frame at 10-11, then deltas 12, (13 lost, comes back later), 14.
  ASSERT_EQ(h.feed(pkt(10, 1000, false, aggregate(false, {sps, pps}))), 0);
  ASSERT_EQ(h.feed(pkt(11, 1000, true, idr)), 0);
  ASSERT_EQ(h.feed(pkt(12, 4000, true, p)), 0);
  clock.advance_ms(5);
  ASSERT_EQ(h.feed(pkt(14, 10000, true, p)), 0);
  clock.advance_ms(30);
  ASSERT_EQ(h.feed(pkt(13, 7000, true, p)), 0);  // the retransmission
  ASSERT_EQ(h.feed(pkt(12, 4000, true, p)), 0);  // a copy
  // A frame left unfinished (15 without its end) when a new key frame starts.
  ASSERT_EQ(h.feed(pkt(15, 13000, false, fragment(false, nal264(1, 3000, 9), 0, 1000, true, false))), 0);
  ASSERT_EQ(h.feed(pkt(20, 16000, false, aggregate(false, {sps, pps}))), 0);
  ASSERT_EQ(h.feed(pkt(21, 16000, true, idr)), 0);

  ZephCastStatsView v;
  zeph_cast_stats_read(&stats, zeph_now_us(), &v);
  EXPECT_EQ(v.packets_received, 10u);
  EXPECT_EQ(v.packets_missing, 1u + 1u + 4u) << "9, 13 and 16-19";
  EXPECT_EQ(v.packets_repaired, 1u);
  EXPECT_EQ(v.packets_duplicate, 1u);
  EXPECT_EQ(v.dropped_superseded, 1u) << "15, left unfinished by the new key frame";
  EXPECT_EQ(v.dropped_undecodable, 0u) << "the delta before the first key frame is refused as a packet";
  size_t frames = 0;
  for (const Delivery& d : h.video) frames += d.frame_type != ZEPH_FRAME_CONFIG;
  EXPECT_EQ(v.frames_complete, frames);
  EXPECT_EQ(frames, 5u) << "two key frames and three deltas";
  EXPECT_EQ(v.frames_assembled, frames);
  EXPECT_EQ(v.key_frame_requests, h.rtcp_of_type(ZEPH_RTCP_PSFB).size());
  EXPECT_GE(v.key_frame_requests, 1u);
  EXPECT_EQ(v.codec, 0);
  // Frame 13 arrived with its retransmission, 30 ms after 14, which waited
  // for it: each is timed from its own packet.
  clock.advance_ms(12);
  EXPECT_EQ(zeph_cast_stats_frame_presented(&stats, 7000, zeph_now_us()), 12);
  EXPECT_EQ(zeph_cast_stats_frame_presented(&stats, 10000, zeph_now_us()), 42);

  char line[768];
  zeph_cast_stats_read(&stats, zeph_now_us(), &v);
  zeph_cast_stats_summary(v, line, sizeof(line));
  const std::string s = line;
  EXPECT_TRUE(std::regex_search(s, std::regex(R"(packets received=10 lost=5 repaired=1 duplicate=1)"))) << s;
  EXPECT_TRUE(std::regex_search(s, std::regex(R"(complete=5 decoded=0 presented=2)"))) << s;
  EXPECT_TRUE(std::regex_search(s, std::regex(R"(superseded=1 queue_full=0 undecodable=0 )"))) << s;
  EXPECT_TRUE(std::regex_search(s, std::regex(R"(latency p50=12 p95=42 p99=42 ms \(2 timed\))"))) << s;
}

}  // namespace
