// Key-frame requests on the steered clock: the requester's reasons, its rate
// limit and the wait that a key frame ends; and frame assembly holding delta
// frames back after a loss NACK gave up on, up to the next key frame.
#include <gtest/gtest.h>

#include "rtp/key_frame_requester.h"
#include "tests/rtp/media_test_support.h"

using namespace media_test;

namespace {

const Bytes kSps = [] {
  Bytes b = nal264(7, 12, 1);
  b[1] = 0x42, b[2] = 0xC0, b[3] = 0x1F;
  return b;
}();
const Bytes kPps = nal264(8, 5, 2);
const Bytes kIdr = nal264(5, 300, 3);
const Bytes kP = nal264(1, 200, 4);

Packet pkt(uint16_t seq, uint32_t ts, bool marker, Bytes payload, uint32_t ssrc = kVideoSsrc) {
  Packet p;
  p.seq = seq;
  p.ts = ts;
  p.marker = marker;
  p.payload = std::move(payload);
  p.ssrc = ssrc;
  return p;
}

// One key frame in two packets (STAP-A of the parameter sets, the IDR).
void feed_key(PlayHarness& h, uint16_t seq, uint32_t ts) {
  ASSERT_EQ(h.feed(pkt(seq, ts, false, aggregate(false, {kSps, kPps}))), 0);
  ASSERT_EQ(h.feed(pkt(static_cast<uint16_t>(seq + 1), ts, true, kIdr)), 0);
}

size_t plis(PlayHarness& h) { return h.rtcp_of_type(ZEPH_RTCP_PSFB).size(); }

int64_t poll_now(PlayHarness& h) { return zeph_play_stream_poll(h.stream, zeph_now_us()); }

// The requester alone: each row is one event at a time on the clock and
// whether a PLI goes out.
TEST(KeyFrameRequester, ReasonsRateLimitAndTheWaitAKeyFrameEnds) {
  enum Op { kWant, kPoll, kKey };
  struct Row {
    int64_t at_ms;
    Op op;
    ZephKeyFrameReason reason;
    bool send;
    int64_t next_ms;  // poll only: the deadline it returns (-1: none)
  };
  const Row rows[] = {
      {0, kPoll, ZEPH_KEY_REASON_START, false, -1},   // nothing wanted
      {10, kWant, ZEPH_KEY_REASON_START, true, 0},    // the first request goes at once
      {20, kWant, ZEPH_KEY_REASON_GAP, false, 0},     // inside 500 ms: counted, not sent
      {300, kPoll, ZEPH_KEY_REASON_START, false, 510},
      {509, kPoll, ZEPH_KEY_REASON_START, false, 510},
      {510, kPoll, ZEPH_KEY_REASON_START, true, 1010},  // still waiting: the retry
      {700, kWant, ZEPH_KEY_REASON_DECODER, false, 0},
      {800, kKey, ZEPH_KEY_REASON_START, false, 0},    // the wait ends
      {1200, kPoll, ZEPH_KEY_REASON_START, false, -1},  // no more retries
      {1300, kWant, ZEPH_KEY_REASON_CHANGE, true, 0},  // 790 ms after the last: at once
      {1400, kWant, ZEPH_KEY_REASON_GAP, false, 0},
      {1800, kPoll, ZEPH_KEY_REASON_START, true, 2300},
  };
  ZephKeyFrameRequester r;
  int64_t sent = 0;
  for (const Row& row : rows) {
    const int64_t now = 5000000 + row.at_ms * 1000;
    bool send = false;
    if (row.op == kWant) {
      send = zeph_key_request_want(&r, row.reason, now);
    } else if (row.op == kPoll) {
      int64_t next = 0;
      send = zeph_key_request_poll(&r, now, &next);
      EXPECT_EQ(next, row.next_ms < 0 ? INT64_MAX : 5000000 + row.next_ms * 1000) << "at " << row.at_ms;
    } else {
      zeph_key_request_on_key_frame(&r);
    }
    EXPECT_EQ(send, row.send) << "at " << row.at_ms;
    sent += send;
  }
  ZephKeyFrameStats s = zeph_key_request_stats(&r);
  EXPECT_EQ(s.requests, sent);
  EXPECT_EQ(s.requests, 4);
  EXPECT_EQ(s.reasons[ZEPH_KEY_REASON_START], 1);
  EXPECT_EQ(s.reasons[ZEPH_KEY_REASON_GAP], 2);
  EXPECT_EQ(s.reasons[ZEPH_KEY_REASON_DECODER], 1);
  EXPECT_EQ(s.reasons[ZEPH_KEY_REASON_CHANGE], 1);
  EXPECT_EQ(s.key_frames, 1);
}

// Stream start: one PLI for the first packet (to every remote video entry),
// none for the packets after it, a retry from the poll every 500 ms, and
// nothing once the key frame is in. Delta frames before it go nowhere.
TEST(KeyFrameRequests, StreamStartAsksOnceThenEvery500MsUntilTheKeyFrame) {
  FakeClock clock;
  PlayHarness h(0, 2);
  for (uint16_t s = 1; s <= 30; ++s) {
    ASSERT_EQ(h.feed(pkt(s, s * 3000u, true, kP)), 0);
    clock.advance_ms(10);
  }
  auto sent = h.rtcp_of_type(ZEPH_RTCP_PSFB);
  ASSERT_EQ(sent.size(), 2u) << "one request, to both remote video entries";
  EXPECT_EQ(sent[0]->psfb.media_ssrc, kVideoSsrc);
  EXPECT_EQ(sent[1]->psfb.media_ssrc, kVideoSsrc2);
  EXPECT_TRUE(h.video.empty()) << "delta frames without a key frame are held back";

  clock.advance_ms(200);  // 500 ms after the first request
  EXPECT_EQ(poll_now(h), zeph_now_us() + ZEPH_KEY_REQUEST_INTERVAL_US);
  EXPECT_EQ(plis(h), 4u);
  clock.advance_ms(499);
  poll_now(h);
  EXPECT_EQ(plis(h), 4u);

  feed_key(h, 31, 200000);
  ASSERT_EQ(h.feed(pkt(33, 203000, true, kP)), 0);
  ASSERT_EQ(h.video.size(), 2u);  // the key frame (with its parameter sets), the delta after it
  EXPECT_EQ(h.video[0].frame_type, 1);
  EXPECT_EQ(h.video[0].new_parameters, 1);
  EXPECT_EQ(h.video[1].frame_type, 0);
  clock.advance_ms(2000);
  poll_now(h);
  int64_t retry_at = 0;
  EXPECT_FALSE(zeph_key_request_poll(&h.stream->video_track.key_request, zeph_now_us(), &retry_at));
  EXPECT_EQ(retry_at, INT64_MAX) << "no retry waits once the key frame came";
  EXPECT_EQ(plis(h), 4u);
  ZephKeyFrameStats s = zeph_key_request_stats(&h.stream->video_track.key_request);
  EXPECT_EQ(s.reasons[ZEPH_KEY_REASON_START], 1);
  EXPECT_EQ(s.requests, 2);
  EXPECT_EQ(s.key_frames, 1);
}

// A lost packet that NACK gives up on (too old, or asked for too often): the
// frames behind it are not delivered, one PLI goes out, and assembly starts
// again at the next key frame.
TEST(KeyFrameRequests, AfterNackGivesUpAssemblySkipsToTheNextKeyFrame) {
  struct Case {
    const char* name;
    int64_t rtt_ms;         // NACK spacing: 50 ms gives up on age, 15 ms on the retry count
    int64_t step_ms;        // between packets
  };
  for (const Case& c : {Case{"too old", 500, 40}, Case{"retries used up", 5, 20}}) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    PlayHarness h;
    zeph_nack_queue_update_rtt(&h.stream->video_track.nack, c.rtt_ms);
    feed_key(h, 100, 1000);
    uint16_t seq = 102;
    uint32_t ts = 1000;
    ASSERT_EQ(h.feed(pkt(seq++, ts += 3000, true, kP)), 0);  // delivered
    ASSERT_EQ(h.video.size(), 2u);
    ++seq;  // lost for good
    const size_t before = plis(h);
    int guard = 0;
    while (plis(h) == before && guard++ < 200) {
      clock.advance_ms(c.step_ms);
      ASSERT_EQ(h.feed(pkt(seq++, ts += 3000, true, kP)), 0);
    }
    ASSERT_EQ(plis(h), before + 1) << "one request when NACK gives up";
    EXPECT_EQ(h.video.size(), 2u) << "nothing behind the gap was delivered";
    ZephKeyFrameStats s = zeph_key_request_stats(&h.stream->video_track.key_request);
    EXPECT_EQ(s.reasons[ZEPH_KEY_REASON_GAP], 1);

    // Deltas keep coming until the key frame: none reaches the decoder.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(h.feed(pkt(seq++, ts += 3000, true, kP)), 0);
    EXPECT_EQ(h.video.size(), 2u);
    feed_key(h, seq, ts += 3000);
    seq = static_cast<uint16_t>(seq + 2);
    ASSERT_EQ(h.feed(pkt(seq++, ts += 3000, true, kP)), 0);
    ASSERT_EQ(h.video.size(), 4u);
    EXPECT_EQ(h.video[2].frame_type, 1);
    EXPECT_EQ(h.video[3].frame_type, 0);
    EXPECT_FALSE(zeph_key_request_waiting(&h.stream->video_track.key_request));
    EXPECT_EQ(plis(h), before + 1) << "repeated within 500 ms at most";
  }
}

// Too many packets missing at once for the NACK queue: the same give-up.
TEST(KeyFrameRequests, NackQueueOverflowGivesUp) {
  FakeClock clock;
  PlayHarness h;
  feed_key(h, 100, 1000);
  const size_t before = plis(h);
  ASSERT_EQ(h.feed(pkt(900, 9000, true, kP)), 0);  // 797 missing: more than the queue holds
  EXPECT_EQ(plis(h), before + 1);
  EXPECT_EQ(h.video.size(), 1u);
  EXPECT_EQ(zeph_key_request_stats(&h.stream->video_track.key_request).reasons[ZEPH_KEY_REASON_GAP], 1);
}

// The decoder's reports and a change of source or parameter sets.
TEST(KeyFrameRequests, DecoderFailuresAndChangesAreRateLimitedAndCounted) {
  FakeClock clock;
  PlayHarness h(0, 2);
  feed_key(h, 10, 1000);
  const size_t before = plis(h);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(zeph_play_request_key_frame(h.stream), 0);
    clock.advance_ms(100);
  }
  EXPECT_EQ(plis(h), before + 2) << "one request (to both entries): the rest fell inside 500 ms";
  // Decoder failures do not hold delta frames back.
  ASSERT_EQ(h.feed(pkt(12, 4000, true, kP)), 0);
  EXPECT_EQ(h.video.size(), 2u);

  // The second remote video source continues without a key frame.
  clock.advance_ms(600);
  ASSERT_EQ(h.feed(pkt(500, 9000, true, kP, kVideoSsrc2)), 0);
  EXPECT_EQ(plis(h), before + 4);  // to both entries
  EXPECT_EQ(h.video.size(), 2u);
  // New parameter sets alone, without an IDR, once a key frame is known.
  feed_key(h, 501, 12000);
  clock.advance_ms(600);
  Bytes sps2 = kSps;
  sps2[5] ^= 0xFF;
  ASSERT_EQ(h.feed(pkt(503, 15000, true, aggregate(false, {sps2, kPps}), kVideoSsrc2)), 0);
  EXPECT_EQ(plis(h), before + 6);
  ZephKeyFrameStats s = zeph_key_request_stats(&h.stream->video_track.key_request);
  EXPECT_EQ(s.reasons[ZEPH_KEY_REASON_DECODER], 5);
  EXPECT_EQ(s.reasons[ZEPH_KEY_REASON_CHANGE], 2);
  EXPECT_EQ(s.requests, 3);
}

}  // namespace

namespace {

// Video that resumes after an outage longer than the NACK window: nothing is
// queued for repair (it would replay stale pictures); one PLI goes out at once.
TEST(KeyFrameRequests, ResumingAfterAnOutageAsksForAKeyFrameInsteadOfRepairing) {
  FakeClock clock;
  PlayHarness h;
  feed_key(h, 100, 1000);
  ASSERT_EQ(h.feed(pkt(102, 4000, true, kP)), 0);
  const size_t before = plis(h);
  clock.advance_ms(2000);
  ASSERT_EQ(h.feed(pkt(162, 4000 + 2 * 90000, true, kP)), 0);  // 59 packets, 2 s of media, lost
  EXPECT_EQ(plis(h), before + 1);
  EXPECT_EQ(h.stream->video_track.nack.count, 0);
  EXPECT_EQ(h.video.size(), 2u);
  EXPECT_EQ(zeph_key_request_stats(&h.stream->video_track.key_request).reasons[ZEPH_KEY_REASON_GAP], 1);
  // A short gap is still NACK's to repair.
  feed_key(h, 163, 200000);
  ASSERT_EQ(h.feed(pkt(167, 209000, true, kP)), 0);
  EXPECT_EQ(h.stream->video_track.nack.count, 2);
  EXPECT_EQ(plis(h), before + 1);
}

}  // namespace
