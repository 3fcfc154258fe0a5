// Receiver feedback with a steered clock: NACK timing and limits, the receive
// window, RR/XR contents, SR and XR handling.
#include <gtest/gtest.h>

#include "tests/rtp/media_test_support.h"
#include "base/utils.h"
#include "tests/rtp/rtp_test_support.h"

using namespace media_test;

namespace {

Packet audio(uint16_t seq) {
  Packet p;
  p.seq = seq;
  p.ts = seq * 960u;
  p.marker = true;
  p.payload = {0xF8, 0x01, 0x02};
  p.ssrc = kAudioSsrc;
  return p;
}

using Lost = std::vector<uint16_t>;

TEST(Nack, GapIsRequestedAtFirstCheckTenMillisecondsLaterAndRepairLeavesTheRest) {
  FakeClock clock;
  PlayHarness h;
  for (uint16_t s : {1, 2, 5}) ASSERT_EQ(h.feed(audio(s), 111), 0);
  EXPECT_TRUE(h.nacks().empty());  // 3 and 4 are younger than 10 ms
  EXPECT_TRUE(zeph_nack_queue_contains(&h.stream->audio_track.nack, 3));
  EXPECT_TRUE(zeph_nack_queue_contains(&h.stream->audio_track.nack, 4));

  clock.advance_ms(10);
  ASSERT_EQ(h.feed(audio(6), 111), 0);
  EXPECT_TRUE(h.nacks().empty());  // old enough, but the last check was 10 ms ago
  clock.advance_ms(5);
  ASSERT_EQ(h.feed(audio(7), 111), 0);
  ASSERT_EQ(h.nacks(), (std::vector<Lost>{{3, 4}}));
  const ZephRtcpPacket* nack = h.rtcp_of_type(ZEPH_RTCP_RTPFB)[0];
  EXPECT_EQ(nack->sender_ssrc, kAudioSsrc);
  EXPECT_EQ(nack->nack.media_ssrc, kAudioSsrc);

  // The retransmitted 3 fills its hole; the window stays where it is.
  ASSERT_EQ(h.feed(audio(3), 111), 0);
  EXPECT_EQ(h.stream->audio_track.window.end, 8);
  EXPECT_FALSE(zeph_nack_queue_contains(&h.stream->audio_track.nack, 3));
  clock.advance_ms(17);  // 50 ms rtt: 16.7 ms between requests of one entry
  ASSERT_EQ(h.feed(audio(8), 111), 0);
  EXPECT_EQ(h.nacks(), (std::vector<Lost>{{3, 4}, {4}}));
}

struct IntervalCase {
  std::string name;
  int64_t rtt_us;
  int64_t interval_ms;
};

void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }

class NackInterval : public ::testing::TestWithParam<IntervalCase> {};

// An entry asked for at t is due again at t + interval and not a millisecond sooner.
TEST_P(NackInterval, EntryDueAgainAfterInterval) {
  ZephNackQueue q;
  ASSERT_EQ(zeph_nack_queue_init(&q, ZEPH_NACK_VIDEO_MAX_QUEUE), 0);
  q.rtt = GetParam().rtt_us;
  EXPECT_EQ(zeph_nack_request_interval(&q), GetParam().interval_ms * 1000);

  const int64_t t0 = 5000000;
  ASSERT_EQ(zeph_nack_queue_add_range(&q, 100, 101, t0), 0);
  bool dropped;
  uint16_t begin;
  ASSERT_TRUE(zeph_nack_queue_collect(&q, t0 + 10000, &dropped, &begin));
  ASSERT_EQ(q.request.nack.count, 1);
  const int64_t first = t0 + 10000;
  q.last_check = 0;  // time the entry, not the queue's own check spacing
  ASSERT_TRUE(zeph_nack_queue_collect(&q, first + GetParam().interval_ms * 1000 - 1000, &dropped, &begin));
  EXPECT_EQ(q.request.nack.count, 0);
  q.last_check = 0;
  ASSERT_TRUE(zeph_nack_queue_collect(&q, first + GetParam().interval_ms * 1000, &dropped, &begin));
  EXPECT_EQ(q.request.nack.count, 1);
  zeph_nack_queue_destroy(&q);
}

INSTANTIATE_TEST_SUITE_P(Rtt, NackInterval,
                         ::testing::Values(IntervalCase{"Rtt60", 60000, 20}, IntervalCase{"Rtt30", 30000, 30},
                                           IntervalCase{"Rtt5", 5000, 15}),
                         CaseName());

// Checked every 15 ms for two seconds: a fast rtt runs into the 11-request
// limit, a slow one into the 1-second age limit; both then drop the entry and
// move the window's begin past it.
TEST(Nack, RequestLimitsAndDropMovesWindowBegin) {
  for (int64_t rtt : {50000, 500000}) {
    FakeClock clock;
    PlayHarness h;
    h.stream->audio_track.nack.rtt = rtt;
    ASSERT_EQ(h.feed(audio(10), 111), 0);
    ASSERT_EQ(h.feed(audio(12), 111), 0);  // 11 missing
    const int64_t queued = zeph_now_us();
    int requests = 0;
    int64_t last_request = 0;
    uint16_t seq = 13;
    for (int i = 0; i < 133; ++i) {
      clock.advance_ms(15);
      size_t before = h.nacks().size();
      ASSERT_EQ(h.feed(audio(seq++), 111), 0);
      if (h.nacks().size() > before) {
        ++requests;
        last_request = zeph_now_us();
      }
    }
    if (rtt == 50000) {
      EXPECT_EQ(requests, 11) << "rtt " << rtt;
    } else {
      EXPECT_LT(requests, 11) << "rtt " << rtt;
    }
    EXPECT_LE(last_request - queued, 1000000) << "rtt " << rtt;
    EXPECT_EQ(h.stream->audio_track.nack.count, 0);
    EXPECT_EQ(h.stream->audio_track.window.begin, 12);
  }
}

// The play stream's poll alone, with no further packet, repairs a gap: each
// NACK goes out at the deadline the previous poll named, never sooner than
// the spacing allows, until the request limit drops the entries; the receiver
// reports come once a second, a late wake sends one, not a backlog.
TEST(PlayStreamPoll, DeadlinesCarryTheNackRequestsAndTheReports) {
  FakeClock clock;
  PlayHarness h;
  const int64_t t0 = zeph_now_us();
  EXPECT_EQ(zeph_play_stream_poll(h.stream, t0), t0 + ZEPH_PLAY_REPORT_INTERVAL_US);
  for (uint16_t s : {1, 2, 5}) ASSERT_EQ(h.feed(audio(s), 111), 0);  // 3 and 4 missing
  ASSERT_TRUE(h.nacks().empty());

  std::vector<int64_t> nack_at;
  int64_t now = t0;
  for (int wakes = 0; wakes < 100 && now < t0 + 900000; ++wakes) {
    const int64_t next = zeph_play_stream_poll(h.stream, now);
    ASSERT_GT(next, now);
    // Nothing is due a microsecond before the named deadline.
    const size_t before = h.nacks().size();
    zeph_clock_fake_advance_us(next - now - 1);
    zeph_play_stream_poll(h.stream, next - 1);
    EXPECT_EQ(h.nacks().size(), before);
    zeph_clock_fake_advance_us(1);
    now = next;
    zeph_play_stream_poll(h.stream, now);
    if (h.nacks().size() > before) nack_at.push_back(now - t0);
    if (h.stream->audio_track.nack.count == 0) break;
  }
  // 11 requests of {3, 4}, 16.7 ms apart at the initial 50 ms rtt, the first
  // at the first check 15 ms after the gap was seen.
  ASSERT_EQ(nack_at.size(), 11u);
  EXPECT_EQ(nack_at[0], 15000);
  for (size_t i = 1; i < nack_at.size(); ++i) EXPECT_EQ(nack_at[i] - nack_at[i - 1], 16666) << i;
  EXPECT_EQ(h.nacks().front(), (Lost{3, 4}));
  EXPECT_EQ(h.stream->audio_track.nack.count, 0);
  EXPECT_TRUE(h.rtcp_of_type(ZEPH_RTCP_RR).empty());

  // The queue is empty: the next deadline is the report.
  EXPECT_EQ(zeph_play_stream_poll(h.stream, zeph_now_us()), t0 + ZEPH_PLAY_REPORT_INTERVAL_US);
  zeph_clock_fake_advance_us(t0 + ZEPH_PLAY_REPORT_INTERVAL_US - zeph_now_us());
  EXPECT_EQ(zeph_play_stream_poll(h.stream, zeph_now_us()), zeph_now_us() + ZEPH_PLAY_REPORT_INTERVAL_US);
  EXPECT_EQ(h.rtcp_of_type(ZEPH_RTCP_RR).size(), 1u);
  EXPECT_EQ(h.rtcp_of_type(ZEPH_RTCP_XR).size(), 1u);
  clock.advance_ms(3500);  // a wake three and a half intervals late
  zeph_play_stream_poll(h.stream, zeph_now_us());
  EXPECT_EQ(h.rtcp_of_type(ZEPH_RTCP_RR).size(), 2u);
}

TEST(Nack, JumpOf700ResetsWindowAndQueue) {
  FakeClock clock;
  PlayHarness h;
  Packet p;
  p.payload = {0x41, 1};
  p.marker = true;
  p.seq = 100;
  ASSERT_EQ(h.feed(p), 0);
  p.seq = 800;  // 699 missing: over the video limit of 666
  ASSERT_EQ(h.feed(p), 0);
  EXPECT_EQ(h.stream->video_track.nack.count, 0);
  EXPECT_FALSE(h.stream->video_track.window.initialized);
  p.seq = 801;
  ASSERT_EQ(h.feed(p), 0);
  EXPECT_TRUE(h.stream->video_track.window.initialized);
  EXPECT_EQ(h.stream->video_track.window.begin, 801);
  EXPECT_EQ(h.stream->video_track.window.end, 802);
  EXPECT_EQ(h.stream->video_track.nack.count, 0);
  EXPECT_TRUE(h.nacks().empty());
}

TEST(Nack, PacketBeforeBeginQueuesRangeUpToOldBegin) {
  FakeClock clock;
  PlayHarness h;
  ASSERT_EQ(h.feed(audio(10), 111), 0);
  ASSERT_EQ(h.feed(audio(11), 111), 0);
  ASSERT_EQ(h.feed(audio(5), 111), 0);
  EXPECT_EQ(h.stream->audio_track.window.begin, 5);
  EXPECT_EQ(h.stream->audio_track.nack.count, 4);
  for (uint16_t s = 6; s < 10; ++s) EXPECT_TRUE(zeph_nack_queue_contains(&h.stream->audio_track.nack, s)) << s;
}

// The window's wrap count from both sides of 65535, read back through the RR.
TEST(ReceiveWindow, ExtendedHighestSequenceAcrossTheWrap) {
  struct Case {
    std::vector<uint16_t> seqs;
    uint32_t highest;
  };
  for (const Case& c : std::vector<Case>{{{65535, 2}, 65536 + 2},
                                         {{65534, 65535}, 65535},
                                         {{65535}, 65535},
                                         {{65530, 3, 65533}, 65536 + 3},
                                         {{1, 2, 3}, 3}}) {
    FakeClock clock;
    PlayHarness h;
    for (uint16_t s : c.seqs) ASSERT_EQ(h.feed(audio(s), 111), 0);
    ASSERT_EQ(zeph_play_send_reports(h.stream), 0);
    auto rrs = h.rtcp_of_type(ZEPH_RTCP_RR);
    ASSERT_EQ(rrs.size(), 1u) << "only the audio track has heard anything";
    EXPECT_EQ(rrs[0]->report_block.highest_sequence, c.highest) << c.seqs.front();
  }
}

TEST(Reports, RrCarriesLsrAndDlsrOfLastSrAndXrTheMonotonicClock) {
  FakeClock clock(7500000);  // 7.5 s on the monotonic clock
  PlayHarness h(0, 1, 0x5E5E5E5E);
  ASSERT_EQ(h.feed(audio(40), 111), 0);
  ASSERT_EQ(zeph_play_send_reports(h.stream), 0);
  auto rrs = h.rtcp_of_type(ZEPH_RTCP_RR);
  ASSERT_EQ(rrs.size(), 1u);
  EXPECT_EQ(rrs[0]->sender_ssrc, 0x5E5E5E5Eu);  // ours
  EXPECT_EQ(rrs[0]->report_block.ssrc, kAudioSsrc);
  EXPECT_EQ(rrs[0]->report_block.lsr, 0u);
  EXPECT_EQ(rrs[0]->report_block.dlsr, 0u);
  auto xrs = h.rtcp_of_type(ZEPH_RTCP_XR);
  ASSERT_EQ(xrs.size(), 1u);
  const uint8_t* block = xrs[0]->data + 8;
  EXPECT_EQ(block[0], 4);                             // RRTR
  EXPECT_EQ(zeph_read_be32(block + 4), 7u);           // seconds
  EXPECT_EQ(zeph_read_be32(block + 8), 0x80000000u);  // half a second

  // An SR from the audio retransmission SSRC counts for the audio track.
  Bytes sr = {0x80, 200, 0, 6, 0xA1, 0xA1, 0xA1, 0xA1, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
              0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
  ZephRtcpCompound c;
  ZephBuffer b = cursor_over(sr);
  ASSERT_EQ(zeph_rtcp_decode_compound(&c, &b), 0);
  ASSERT_EQ(zeph_rtcp_dispatch_compound(h.stream, nullptr, &c, nullptr), 0);
  zeph_rtcp_compound_destroy(&c);
  clock.advance_ms(1500);
  ASSERT_EQ(zeph_play_send_reports(h.stream), 0);
  rrs = h.rtcp_of_type(ZEPH_RTCP_RR);
  ASSERT_EQ(rrs.size(), 2u);
  EXPECT_EQ(rrs[1]->report_block.lsr, 0x56789ABCu);
  EXPECT_EQ(rrs[1]->report_block.dlsr, 65536u + 32768u);
}

TEST(Reports, SendFailureIsLoggedAndAudioRrSkipped) {
  LogCapture log;
  FakeClock clock;
  PlayHarness h;
  Packet v;
  v.seq = 1, v.marker = true, v.payload = {0x41, 0};
  ASSERT_EQ(h.feed(v), 0);
  ASSERT_EQ(h.feed(audio(1), 111), 0);
  size_t sent = h.rtcp.size();
  h.send_result = 5014;
  EXPECT_EQ(zeph_play_send_reports(h.stream), 5014);
  EXPECT_EQ(h.rtcp.size(), sent + 2);  // the video RR and the video XR only
  bool rr = false, xr = false;
  for (const std::string& line : log.lines()) {
    rr |= line.find("RTCP Error:RR err") != std::string::npos;
    xr |= line.find("RTCP Error:XR err") != std::string::npos;
  }
  EXPECT_TRUE(rr);
  EXPECT_TRUE(xr);
}

Bytes xr_dlrr(uint32_t ssrc, uint32_t lrr, uint32_t dlrr) {
  Bytes b = {0x80, 207, 0, 5, 0x55, 0x55, 0x55, 0x55, 5, 0, 0, 3};
  for (uint32_t v : {ssrc, lrr, dlrr}) {
    b.insert(b.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                       static_cast<uint8_t>(v)});
  }
  return b;
}

int32_t dispatch(PlayHarness& h, Bytes bytes) {
  ZephRtcpCompound c;
  ZephBuffer b = cursor_over(bytes);
  int32_t err = zeph_rtcp_decode_compound(&c, &b);
  if (err == 0) err = zeph_rtcp_dispatch_compound(h.stream, nullptr, &c, nullptr);
  zeph_rtcp_compound_destroy(&c);
  return err;
}

TEST(Rtt, DlrrAnswerSetsRttOfItsTrackSmoothedAndCapped) {
  FakeClock clock(100000000);
  PlayHarness h;
  EXPECT_EQ(zeph_dlrr_rtt_ms(0x00030000, 0x00010000, 0x00008000), 1500);
  EXPECT_EQ(zeph_dlrr_rtt_ms(0x00010400, 0x00010000, 0), 15);  // 1024/65536 s

  uint32_t now = zeph_compact_ntp_now();
  ASSERT_EQ(dispatch(h, xr_dlrr(kVideoRtx, now - 0x20000, 0x8000)), 0);  // 2 s - 0.5 s
  EXPECT_EQ(h.stream->video_track.nack.last_rtt_sample, 1500000);
  EXPECT_EQ(h.stream->video_track.nack.rtt, 340000);  // 0.8 x 50 ms + 0.2 x 1.5 s
  ASSERT_EQ(dispatch(h, xr_dlrr(kVideoSsrc, now - 0x18000, 0)), 0);
  EXPECT_EQ(h.stream->video_track.nack.rtt, ZEPH_NACK_MAX_RTT_US);
  EXPECT_EQ(h.stream->audio_track.nack.rtt, ZEPH_NACK_INITIAL_RTT_US);

  // A smaller sample is taken as it is; LRR 0 times nothing.
  ASSERT_EQ(dispatch(h, xr_dlrr(kAudioSsrc, now - 0x0CCD, 0)), 0);
  EXPECT_EQ(h.stream->audio_track.nack.rtt, 50000);
  ASSERT_EQ(dispatch(h, xr_dlrr(kAudioSsrc, now - 0x0666, 0)), 0);
  EXPECT_EQ(h.stream->audio_track.nack.rtt, 24000);
  ASSERT_EQ(dispatch(h, xr_dlrr(kAudioSsrc, 0, 0)), 0);
  EXPECT_EQ(h.stream->audio_track.nack.rtt, 24000);
}

TEST(Rtt, MalformedXrOrCompoundChangesNothing) {
  LogCapture log;
  FakeClock clock(100000000);
  PlayHarness h;
  uint32_t now = zeph_compact_ntp_now();
  Bytes bad_block = xr_dlrr(kVideoSsrc, now - 0x18000, 0);
  bad_block[11] = 9;  // block claims 40 bytes in a 24-byte packet
  EXPECT_EQ(dispatch(h, bad_block), kZephErrorRtcpXr);
  EXPECT_EQ(log.last(), zeph_error_line(kZephErrorRtcpXr, "handle play rtcp"));

  // SR followed by a truncated XR: the compound fails to decode as a whole,
  // so the session dispatches nothing of it.
  Bytes compound = {0x80, 200, 0, 6, 0x11, 0x11, 0x11, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
  Bytes xr = xr_dlrr(kVideoSsrc, now - 0x18000, 0);
  compound.insert(compound.end(), xr.begin(), xr.end() - 4);
  EXPECT_NE(dispatch(h, compound), 0);
  EXPECT_EQ(h.stream->video_track.nack.rtt, ZEPH_NACK_INITIAL_RTT_US);
  EXPECT_EQ(h.stream->video_track.sr_received_at, 0);
}

}  // namespace
