// The session's timing on a steered clock, without sockets or sleeps: when
// the controlling side sends its Binding request (at once, on a doubling
// retransmission timeout, then as keepalives), and what the session poll
// names as its next deadline.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/clock.h"
#include "rtc/session.h"
#include "rtc/stun.h"
#include "rtc/stun_schedule.h"
#include "tests/rtc/negotiation_support.h"

using nego_test::LogCapture;
using nego_test::SessionFixture;

namespace {

constexpr int64_t kMs = 1000;

// Send times (ms after the start) of a schedule that is never answered, over
// the first ten seconds.
std::vector<int64_t> unanswered_sends(int64_t start) {
  ZephStunSchedule s;
  int64_t next = 0;
  EXPECT_FALSE(zeph_stun_schedule_poll(&s, start, &next)) << "idle until the peer is known";
  EXPECT_EQ(next, kZephStunNoDeadline);
  zeph_stun_schedule_start(&s, start);
  next = start;
  std::vector<int64_t> at;
  int64_t now = start;
  while (now < start + 10000 * kMs) {
    // Polling a little before the deadline sends nothing.
    if (next > now + 1) {
      EXPECT_FALSE(zeph_stun_schedule_poll(&s, next - 1, &next));
    }
    if (zeph_stun_schedule_poll(&s, now, &next)) at.push_back((now - start) / kMs);
    now = next;
  }
  return at;
}

TEST(StunSchedule, FirstRequestAtOnceThenDoublingTimeoutThenOncePerSecond) {
  // 100 ms initial timeout doubling to 1.6 s for seven sends, then the
  // keepalive period; the same on both sides of a large clock value.
  const std::vector<int64_t> want = {0, 100, 300, 700, 1500, 3100, 4700, 5700, 6700, 7700, 8700, 9700};
  EXPECT_EQ(unanswered_sends(0), want);
  EXPECT_EQ(unanswered_sends(INT64_C(1) << 50), want);
}

TEST(StunSchedule, SuccessTurnsRetransmissionsIntoKeepalives) {
  ZephStunSchedule s;
  int64_t next = 0;
  zeph_stun_schedule_start(&s, 0);
  ASSERT_TRUE(zeph_stun_schedule_poll(&s, 0, &next));
  EXPECT_EQ(next, 100 * kMs);
  EXPECT_TRUE(zeph_stun_schedule_on_success(&s, 40 * kMs));
  EXPECT_FALSE(zeph_stun_schedule_on_success(&s, 45 * kMs)) << "only the first success passes the check";
  EXPECT_FALSE(zeph_stun_schedule_poll(&s, 100 * kMs, &next)) << "no retransmission after the answer";
  EXPECT_EQ(next, 1040 * kMs);
  EXPECT_TRUE(zeph_stun_schedule_poll(&s, 1040 * kMs, &next));
  EXPECT_EQ(next, 2040 * kMs);
  zeph_stun_schedule_start(&s, 1500 * kMs);  // a second start changes nothing
  EXPECT_FALSE(zeph_stun_schedule_poll(&s, 1500 * kMs, &next));
}

// Records what the session sends, with the (steered) time it was sent.
struct Sent {
  std::vector<uint8_t> bytes;
  int64_t at;
};
std::vector<Sent>& sent() {
  static std::vector<Sent> v;
  return v;
}

int32_t record_send(ZephRtcSession*, const uint8_t* data, int32_t length) {
  sent().push_back({std::vector<uint8_t>(data, data + length), zeph_now_us()});
  return 0;
}

class SessionPoll : public ::testing::Test {
 protected:
  void SetUp() override {
    ZephSessionTransport t{};
    t.send = record_send;
    zeph_rtc_set_transport(&t);
    sent().clear();
    zeph_clock_fake_enable(true);
    zeph_clock_fake_set(5000 * kMs, 1700000000000000LL);
  }
  void TearDown() override {
    zeph_clock_fake_enable(false);
    zeph_rtc_set_transport(nullptr);
  }
  // Runs the session as its driver would: poll, sleep (steered) until the
  // deadline it names, poll again; until `until`.
  static void drive(ZephRtcSession* s, int64_t until) {
    for (;;) {
      int64_t next = zeph_rtc_session_poll(s, zeph_now_us());
      if (next > until) next = until;
      if (next <= zeph_now_us()) break;
      zeph_clock_fake_advance_us(next - zeph_now_us());
    }
  }
};

TEST_F(SessionPoll, BindingRequestAtPeerKnownAndAnAnswerTurnsItIntoKeepalives) {
  SessionFixture f;
  ZephRtcSession* s = f.create();
  ASSERT_NE(s, nullptr);
  snprintf(s->local_ice_ufrag, sizeof(s->local_ice_ufrag), "wxyz");
  snprintf(s->local_ice_pwd, sizeof(s->local_ice_pwd), "localpassword0123456789abcdefghi");
  snprintf(s->remote_ice_ufrag, sizeof(s->remote_ice_ufrag), "ABCD");
  snprintf(s->remote_ice_pwd, sizeof(s->remote_ice_pwd), "remotepassword123456789abcdefghi");
  ASSERT_EQ(zeph_stun_build_request(s), 0);
  ASSERT_EQ(zeph_rtc_session_prepare(s, 0), 0);
  const std::vector<uint8_t> request(s->binding_request, s->binding_request + s->binding_request_length);
  const int64_t t0 = zeph_now_us();

  // Nothing is due before the peer is known, then at once.
  EXPECT_EQ(zeph_rtc_session_poll(s, t0), INT64_MAX);
  EXPECT_TRUE(sent().empty());
  zeph_rtc_session_peer_known(s, t0);
  EXPECT_EQ(zeph_rtc_session_poll(s, t0), t0 + 100 * kMs);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].at, t0);

  // Unanswered for 400 ms: retransmissions at 100 and 300 ms, byte for byte.
  drive(s, t0 + 400 * kMs);
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_EQ(sent()[1].at - t0, 100 * kMs);
  EXPECT_EQ(sent()[2].at - t0, 300 * kMs);
  for (const Sent& x : sent()) EXPECT_EQ(x.bytes, request);

  // The peer's success response: the check has passed, keepalives from now.
  ZephStunMessage m;
  memset(&m, 0, sizeof(m));
  m.message_type = 0x0101;
  memcpy(m.transaction_id, request.data() + 8, 12);
  snprintf(m.local_ufrag, sizeof(m.local_ufrag), "ABCD");
  snprintf(m.remote_ufrag, sizeof(m.remote_ufrag), "wxyz");
  uint8_t response[kZephStunMessageSize];
  int32_t length = 0;
  ASSERT_EQ(zeph_stun_encode_response(&m, s->remote_ice_pwd, response, sizeof(response), &length), 0);
  const int64_t answered = zeph_now_us();
  {
    LogCapture log;  // this session has no DTLS record to start
    zeph_rtc_on_datagram(s, response, length);
  }
  EXPECT_EQ(s->stun_schedule.phase, kZephStunAnswered);
  EXPECT_EQ(s->last_stun_time.load(), answered);
  EXPECT_EQ(zeph_rtc_is_alive(s), 1);

  drive(s, answered + 3500 * kMs);
  ASSERT_EQ(sent().size(), 6u);
  for (size_t i = 3; i < 6; ++i) {
    EXPECT_EQ(sent()[i].at - answered, static_cast<int64_t>(i - 2) * 1000 * kMs) << i;
    EXPECT_EQ(sent()[i].bytes, request);
  }
  // Liveness is the age of the last accepted message.
  EXPECT_EQ(zeph_rtc_is_alive(s), s->alive_window > 3500 * kMs ? 1 : 0);
}

TEST_F(SessionPoll, ControlledSideSendsNoBindingRequests) {
  SessionFixture f;
  ZephRtcSession* s = f.create();
  ASSERT_NE(s, nullptr);
  s->controlled = 1;
  ASSERT_EQ(zeph_stun_build_request(s), 0);
  ASSERT_EQ(zeph_rtc_session_prepare(s, 0), 0);
  zeph_rtc_session_peer_known(s, zeph_now_us());
  drive(s, zeph_now_us() + 5000 * kMs);
  EXPECT_TRUE(sent().empty());
}

}  // namespace
