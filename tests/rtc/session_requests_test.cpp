// What a session passes up through its stream configuration beyond frames:
// the publisher's key-frame request on the peer's PLI and its congestion
// signal; and whether the data channel follows rtc.dataChannelEnabled and the
// answer.
#include <gtest/gtest.h>

#include "rtc/datachannel.h"
#include "tests/rtc/session_support.h"
#include "tests/rtc/transport_support.h"

using session_test::Pair;
using session_test::Publisher;
using transport_test::wait_until;

namespace {

constexpr int kHandshakeBoundMs = 10000;

}  // namespace

// The player's key-frame request leaves as one PLI; the publisher turns each
// PLI into one key-frame request (its uid, its video SSRC). Once the player has
// reported on the video, the publisher's loss check signals low loss, once.
TEST(SessionRequests, PliBecomesKeyFrameRequestAndLossCheckSignals) {
  Pair pair;
  ASSERT_EQ(pair.connect(), 0);
  ASSERT_TRUE(wait_until([&] { return pair.keys_both(); }, kHandshakeBoundMs));
  ZephRtcHandle* h = pair.player->handle;
  ZephRtcSession* publisher = pair.publisher.session();
  // A playing session asks for a key frame once SRTP is ready, without
  // waiting for the sender's next one; then at each request of the player.
  ASSERT_TRUE(wait_until([&] { return pair.publisher.requests_with(kZephRequestKeyFrame).size() >= 1; }));
  EXPECT_EQ(h->request_key_frame(&h->priv, 1), 0);  // the flag alone asks for nothing
  ASSERT_EQ(h->request_key_frame(&h->priv, 0), 0);
  ASSERT_TRUE(wait_until([&] { return pair.publisher.requests_with(kZephRequestKeyFrame).size() >= 2; }));
  ASSERT_EQ(h->request_key_frame(&h->priv, 0), 0);
  ASSERT_TRUE(wait_until([&] { return pair.publisher.requests_with(kZephRequestKeyFrame).size() >= 3; }));
  std::vector<Publisher::Request> requests = pair.publisher.requests_with(kZephRequestKeyFrame);
  EXPECT_EQ(requests.size(), 3u);
  for (const Publisher::Request& r : requests) {
    EXPECT_EQ(r.uid, 7);
    EXPECT_EQ(static_cast<uint32_t>(r.ssrc), publisher->video_ssrc);
  }

  // Video the player receives whole: configuration, key frame, delta frame.
  // Its receiver reports on the video then carry no losses.
  ZephRtcHandle* pub = pair.publisher.handle;
  const std::vector<uint8_t> sps = {0x67, 0x42, 0xE0, 0x1F, 0x8C, 0x8D, 0x40, 0x50, 0x1E, 0x90, 0x0F, 0x08, 0x84, 0x6A};
  const std::vector<uint8_t> pps = {0x68, 0xCE, 0x3C, 0x80};
  std::vector<uint8_t> config = {0x17, 0x00, 0x00, 0x00, 0x00, 0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1,
                                 0x00, static_cast<uint8_t>(sps.size())};
  config.insert(config.end(), sps.begin(), sps.end());
  config.insert(config.end(), {0x01, 0x00, static_cast<uint8_t>(pps.size())});
  config.insert(config.end(), pps.begin(), pps.end());
  std::vector<uint8_t> idr(3000, 0x5A);
  idr[0] = 0x65;
  std::vector<uint8_t> delta = {0x41, 0x9A, 0x02, 0x11};
  struct Unit {
    std::vector<uint8_t>* bytes;
    int32_t type;
    int64_t pts;
  } units[] = {{&config, ZEPH_FRAME_CONFIG, 3000}, {&idr, ZEPH_FRAME_KEY, 3000}, {&delta, ZEPH_FRAME_ORDINARY, 6000}};
  for (const Unit& u : units) {
    ZephFrame f;
    f.frameType = u.type;
    f.size = static_cast<int32_t>(u.bytes->size());
    f.pts = u.pts;
    f.payload = u.bytes->data();
    ASSERT_EQ(pub->publish_video(&pub->priv, &f), 0);
  }
  ASSERT_TRUE(wait_until([&] { return pair.player->count(&session_test::Player::video) >= 2; }));
  ASSERT_TRUE(wait_until([&] { return !pair.publisher.requests_with(kZephRequestLossLow).empty(); }, 6000));
  std::vector<Publisher::Request> low = pair.publisher.requests_with(kZephRequestLossLow);
  EXPECT_EQ(low.size(), 1u);
  EXPECT_EQ(static_cast<uint32_t>(low[0].ssrc), publisher->video_ssrc);
  EXPECT_EQ(low[0].uid, 7);
  EXPECT_TRUE(pair.publisher.requests_with(kZephRequestLossHigh).empty());
}

// With rtc.dataChannelEnabled 0 the offer has no application section. An
// answer without one creates no association; an answer that has one anyway
// (the peer has data channels on) does create it, at connect.
TEST(SessionDataChannelSwitch, OfferWithoutApplicationSectionAndAnswerDecides) {
  struct Case {
    const char* name;
    int32_t peer_data_channel;
    bool created;
  } cases[] = {
      {"answer without application section", 0, false},
      {"answer with application section", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair(nullptr, 0, c.peer_data_channel);
    ASSERT_EQ(pair.connect(), 0);
    EXPECT_EQ(pair.offer.find("m=application"), std::string::npos);
    EXPECT_NE(pair.offer.find("m=video"), std::string::npos);
    ZephRtcSession* player = pair.player->session();
    EXPECT_EQ(player->has_datachannel, c.created ? 1 : 0);
    EXPECT_EQ(player->data_channel != nullptr, c.created);
    ASSERT_TRUE(wait_until([&] { return pair.keys_both(); }, kHandshakeBoundMs));
    EXPECT_EQ(player->data_channel != nullptr, c.created);
    if (c.created) {
      EXPECT_NE(player->data_channel->association, nullptr);
    }
    // The peer saw no application section in the offer: it has no channel.
    EXPECT_EQ(pair.publisher.session()->data_channel, nullptr);
    ZephRtcHandle* h = pair.player->handle;
    EXPECT_EQ(h->disconnect(&h->priv), 0);
  }
}
