// Receiver-report figures (RFC 3550 A.1, A.3, A.8) against hand-computed
// cases, and the RR the play stream writes from them.
#include <gtest/gtest.h>

#include "rtp/receive_statistics.h"
#include "tests/rtp/media_test_support.h"

using namespace media_test;

namespace {

struct Arrival {
  uint16_t seq;
  uint32_t ts;
  int64_t at_us;
  bool timing = true;  // false: a retransmission that filled a NACK hole
};

struct ReportCase {
  const char* name;
  std::vector<Arrival> arrivals;
  uint8_t fraction;
  int32_t cumulative;
  uint32_t highest;
  uint32_t jitter;
};

// Packets every 10 ms of a 90 kHz clock, arriving on time.
std::vector<Arrival> steady(std::initializer_list<uint16_t> seqs) {
  std::vector<Arrival> out;
  for (uint16_t s : seqs) out.push_back({s, s * 900u, 1000000 + s * 10000LL});
  return out;
}

TEST(ReceiveStatistics, FiguresOfHandComputedCases) {
  std::vector<Arrival> jittery;
  // Every other packet 1 ms late: |D| = 90 units for each of the 10 pairs;
  // J = J + (90 - J) / 16 ten times from 0 gives 42 (90 x (1 - (15/16)^10) =
  // 42.8 in real numbers).
  for (uint16_t k = 0; k <= 10; ++k) jittery.push_back({k, k * 900u, 1000000 + k * 10000LL + (k % 2 ? 1000 : 0)});
  std::vector<Arrival> retransmitted = steady({1, 2, 4, 5});
  retransmitted.push_back({3, 3 * 900u, 1200000, false});  // 150 ms late, after a NACK

  const ReportCase cases[] = {
      {"in order", steady({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 0, 0, 10, 0},
      // 10 expected, 8 received: 2 x 256 / 10 = 51.
      {"two lost", steady({1, 2, 3, 5, 6, 8, 9, 10}), 51, 2, 10, 0},
      {"reordered", steady({1, 2, 4, 3, 5}), 0, 0, 5, 0},
      // Duplicates count as received: 3 expected, 6 received.
      {"duplicates", steady({1, 2, 2, 3, 3, 3}), 0, -3, 3, 0},
      {"retransmission", retransmitted, 0, 0, 5, 0},
      {"wrap", steady({65534, 65535, 0, 1}), 0, 0, 65536 + 1, 0},
      // 65533..65537 expected (5), three received: 2 x 256 / 5 = 102.
      {"wrap with loss", steady({65533, 65535, 1}), 102, 2, 65536 + 1, 0},
      {"jitter", jittery, 0, 0, 10, 42},
      // A jump beyond 3000 counts only once confirmed by the next number,
      // then the counts start over from it (A.1).
      {"restart", steady({10, 11, 12, 9000, 9001, 9002}), 0, 0, 9002, 0},
  };
  for (const ReportCase& c : cases) {
    ZephRecvStats stats;
    zeph_recv_stats_init(&stats, 90000);
    for (const Arrival& a : c.arrivals) zeph_recv_stats_on_packet(&stats, a.seq, a.ts, a.at_us, a.timing);
    ZephRecvReport r;
    ASSERT_TRUE(zeph_recv_stats_report(&stats, &r)) << c.name;
    EXPECT_EQ(r.fraction_lost, c.fraction) << c.name;
    EXPECT_EQ(r.cumulative_lost, c.cumulative) << c.name;
    EXPECT_EQ(r.extended_highest, c.highest) << c.name;
    EXPECT_EQ(r.jitter, c.jitter) << c.name;
  }
}

// Fraction lost covers the interval since the previous report; the
// cumulative count goes on.
TEST(ReceiveStatistics, FractionLostIsPerReportInterval) {
  ZephRecvStats stats;
  zeph_recv_stats_init(&stats, 90000);
  ZephRecvReport r;
  EXPECT_FALSE(zeph_recv_stats_report(&stats, &r)) << "nothing heard";
  for (const Arrival& a : steady({1, 2, 3, 4, 6, 7, 8, 9})) zeph_recv_stats_on_packet(&stats, a.seq, a.ts, a.at_us, true);
  ASSERT_TRUE(zeph_recv_stats_report(&stats, &r));
  EXPECT_EQ(r.fraction_lost, 256 / 9);
  EXPECT_EQ(r.cumulative_lost, 1);
  for (const Arrival& a : steady({10, 11, 12, 13})) zeph_recv_stats_on_packet(&stats, a.seq, a.ts, a.at_us, true);
  ASSERT_TRUE(zeph_recv_stats_report(&stats, &r));
  EXPECT_EQ(r.fraction_lost, 0);
  EXPECT_EQ(r.cumulative_lost, 1);
  // A burst: 16 of the 17 numbers since the last report are missing.
  zeph_recv_stats_on_packet(&stats, 30, 30 * 900u, 2000000, true);
  ASSERT_TRUE(zeph_recv_stats_report(&stats, &r));
  EXPECT_EQ(r.fraction_lost, 16 * 256 / 17);
  EXPECT_EQ(r.cumulative_lost, 17);
}

// The RR on the wire: our own SSRC as sender, the figures of the track.
TEST(ReceiveStatistics, RrNamesOurSsrcAndCarriesLossAndJitter) {
  FakeClock clock;
  PlayHarness h(0, 1, 0x0BADCAFE);
  for (uint16_t s : {1, 2, 4, 5}) {
    Packet p;
    p.seq = s;
    p.ts = s * 960u;
    p.marker = true;
    p.payload = {0xF8, 1, 2};
    p.ssrc = kAudioSsrc;
    ASSERT_EQ(h.feed(p, 111), 0);
    clock.advance_ms(s == 2 ? 30 : 20);  // 4 comes 10 ms early (48 kHz clock)
  }
  ASSERT_EQ(zeph_play_send_reports(h.stream), 0);
  auto rrs = h.rtcp_of_type(ZEPH_RTCP_RR);
  ASSERT_EQ(rrs.size(), 1u);
  EXPECT_EQ(rrs[0]->sender_ssrc, 0x0BADCAFEu);
  EXPECT_EQ(rrs[0]->report_block.ssrc, kAudioSsrc);
  EXPECT_EQ(rrs[0]->report_block.fraction_lost, 256 / 5);
  EXPECT_EQ(rrs[0]->report_block.cumulative_lost, 1u);
  EXPECT_EQ(rrs[0]->report_block.highest_sequence, 5u);
  // |D|: 1->2 0; 2->4 sent 1920 units apart, arrived 1440 apart: 480;
  // 4->5 0. J: 0, then 480 / 16 = 30, then 30 - 30 / 16 = 28.
  EXPECT_EQ(rrs[0]->report_block.jitter, 28u);
}

}  // namespace
