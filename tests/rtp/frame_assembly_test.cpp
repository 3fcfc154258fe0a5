// Frame assembly through zeph_play_on_rtp: packet sequences against the
// frames the video callback receives, for H.264 and H.265.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "rtp/packetizer.h"
#include "tests/rtp/media_test_support.h"
#include "tests/rtp/rtp_test_support.h"

using namespace media_test;

namespace {

// H.264 parameter sets and units used by the cases.
const Bytes kSps = [] {
  Bytes b = nal264(7, 12, 1);
  b[1] = 0x42, b[2] = 0xC0, b[3] = 0x1F;  // profile, compatibility, level
  return b;
}();
const Bytes kPps = nal264(8, 5, 2);
const Bytes kIdr = nal264(5, 900, 3);
const Bytes kP1 = nal264(1, 2500, 4);
const Bytes kP2 = nal264(1, 300, 5);
const Bytes kP3 = nal264(1, 200, 6);

struct Step {
  Packet packet;
  // Frames the callback has received in all once this packet is in.
  size_t delivered_after;
};

struct AssemblyCase {
  std::string name;
  std::vector<Step> steps;
  std::vector<Delivery> want;
};

Packet pkt(uint16_t seq, uint32_t ts, bool marker, Bytes payload, uint32_t ssrc = kVideoSsrc) {
  Packet p;
  p.seq = seq;
  p.ts = ts;
  p.marker = marker;
  p.payload = std::move(payload);
  p.ssrc = ssrc;
  return p;
}

// STAP-A(SPS, PPS) + IDR at seq 10-11, ts 1000: one key unit, its
// parameter sets in front, flagged new.
std::vector<Step> key_frame() {
  return {{pkt(10, 1000, false, aggregate(false, {kSps, kPps})), 0}, {pkt(11, 1000, true, kIdr), 1}};
}
std::vector<Delivery> key_deliveries() { return {{1, 1000, annexb({kSps, kPps, kIdr}), 1}}; }

std::vector<Step> join(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
std::vector<Delivery> join(std::vector<Delivery> a, const std::vector<Delivery>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The same SPS at another size: a turned picture.
const Bytes kSpsTurned = [] {
  Bytes b = kSps;
  b[6] ^= 0x5A;
  return b;
}();

std::vector<AssemblyCase> h264_cases() {
  std::vector<AssemblyCase> cases;
  cases.push_back({"KeyFrameStapThenFragmentedIdr",
                   {{pkt(20, 500, false, aggregate(false, {kSps, kPps})), 0},
                    {pkt(21, 500, false, fragment(false, kIdr, 0, 500, true, false)), 0},
                    {pkt(22, 500, true, fragment(false, kIdr, 500, 399, false, true)), 1}},
                   {{1, 500, annexb({kSps, kPps, kIdr}), 1}}});
  cases.push_back({"InOrderPFrame",
                   join(key_frame(), {{pkt(12, 4000, false, fragment(false, kP1, 0, 1300, true, false)), 1},
                                      {pkt(13, 4000, true, fragment(false, kP1, 1300, 1199, false, true)), 2}}),
                   join(key_deliveries(), {{0, 4000, annexb({kP1})}})});
  cases.push_back({"HeldFrameReleasedWithQueuedFramesInOrder",
                   join(key_frame(), {{pkt(12, 4000, false, fragment(false, kP1, 0, 1000, true, false)), 1},
                                      {pkt(14, 4000, true, fragment(false, kP1, 2000, 499, false, true)), 1},
                                      {pkt(15, 7000, true, kP2), 1},
                                      {pkt(16, 10000, true, kP3), 1},
                                      {pkt(13, 4000, false, fragment(false, kP1, 1000, 1000, false, false)), 4}}),
                   join(key_deliveries(),
                        {{0, 4000, annexb({kP1})}, {0, 7000, annexb({kP2})}, {0, 10000, annexb({kP3})}})});
  cases.push_back({"FrameWithoutMarkerReleasedByNextTimestamp",
                   join(key_frame(), {{pkt(12, 4000, false, kP2), 1}, {pkt(13, 7000, true, kP3), 3}}),
                   join(key_deliveries(), {{0, 4000, annexb({kP2})}, {0, 7000, annexb({kP3})}})});
  // The second key frame repeats the sets: not flagged again.
  cases.push_back({"WaitingFrameDiscardedByNextKeyFrame",
                   join(key_frame(), {{pkt(12, 4000, false, kP2), 1},
                                      {pkt(13, 7000, false, aggregate(false, {kSps, kPps})), 1},
                                      {pkt(14, 7000, true, kIdr), 2}}),
                   join(key_deliveries(), {{1, 7000, annexb({kSps, kPps, kIdr}), 0}})});
  // The sender turns: new sets on the same track are flagged with their key
  // frame, and turning back is a change again.
  cases.push_back({"ChangedParameterSetsFlaggedWithTheirKeyFrame",
                   join(key_frame(), {{pkt(12, 4000, false, aggregate(false, {kSpsTurned, kPps})), 1},
                                      {pkt(13, 4000, true, kIdr), 2},
                                      {pkt(14, 7000, true, kP2), 3},
                                      {pkt(15, 10000, false, aggregate(false, {kSps, kPps})), 3},
                                      {pkt(16, 10000, true, kIdr), 4}}),
                   join(key_deliveries(), {{1, 4000, annexb({kSpsTurned, kPps, kIdr}), 1},
                                           {0, 7000, annexb({kP2})},
                                           {1, 10000, annexb({kSps, kPps, kIdr}), 1}})});
  cases.push_back({"FragmentStartWithoutEndBlocks",
                   join(key_frame(), {{pkt(12, 4000, false, fragment(false, kP1, 0, 1000, true, false)), 1},
                                      {pkt(13, 7000, true, kP2), 1},
                                      {pkt(14, 10000, true, kP3), 1}}),
                   key_deliveries()});
  Packet padding_only = pkt(13, 4000, true, {});
  padding_only.padding = 4;
  cases.push_back({"PaddingOnlyPacketAddsNothing",
                   join(key_frame(), {{pkt(12, 4000, false, kP2), 1}, {padding_only, 2}}),
                   join(key_deliveries(), {{0, 4000, annexb({kP2})}})});
  cases.push_back({"RetransmissionGroupSsrcFiledAsPrimary",
                   join(key_frame(), {{pkt(12, 4000, true, kP2, kVideoRtx), 2}, {pkt(13, 7000, true, kP3, kVideoFec), 3}}),
                   join(key_deliveries(), {{0, 4000, annexb({kP2})}, {0, 7000, annexb({kP3})}})});
  cases.push_back({"KeyFrameInOnePacketDeliveredAtOnce",
                   {{pkt(30, 900, true, aggregate(false, {kSps, kPps, kP2 /* not a key unit */, kIdr})), 1}},
                   {{1, 900, annexb({kSps, kPps, kP2, kIdr}), 1}}});
  cases.push_back({"KeyMarkedFrameWithoutKeyUnitIsOrdinary",
                   {{pkt(30, 900, true, aggregate(false, {kSps, kPps})), 1}},
                   {{0, 900, annexb({kSps, kPps})}}});
  cases.push_back({"PacketsBeforeFirstKeyAreNotDelivered",
                   join({{pkt(5, 100, true, kP2), 0}, {pkt(6, 200, true, kP3), 0}}, key_frame()),
                   key_deliveries()});
  cases.push_back({"SequenceWrapInsideFrame",
                   {{pkt(65534, 50, false, aggregate(false, {kSps, kPps})), 0},
                    {pkt(65535, 50, false, fragment(false, kIdr, 0, 450, true, false)), 0},
                    {pkt(0, 50, true, fragment(false, kIdr, 450, 449, false, true)), 1},
                    {pkt(1, 3050, true, kP2), 2}},
                   {{1, 50, annexb({kSps, kPps, kIdr}), 1}, {0, 3050, annexb({kP2})}}});
  // A retransmitted packet of the previous key frame arrives after the next
  // key frame has begun: it must not restart assembly at the old frame.
  cases.push_back({"LateKeyPacketOfEarlierFrameIgnored",
                   join(key_frame(), {{pkt(20, 7000, false, aggregate(false, {kSps, kPps})), 1},
                                      {pkt(11, 1000, true, kIdr), 1},
                                      {pkt(21, 7000, true, kIdr), 2}}),
                   join(key_deliveries(), {{1, 7000, annexb({kSps, kPps, kIdr})}})});
  // A second copy of a delivered key packet must not stall the frames after it.
  cases.push_back({"LateDuplicateOfDeliveredKeyFrameIgnored",
                   join(key_frame(), {{pkt(12, 4000, true, kP2), 2},
                                      {pkt(11, 1000, true, kIdr), 2},
                                      {pkt(13, 7000, true, kP3), 3}}),
                   join(key_deliveries(), {{0, 4000, annexb({kP2})}, {0, 7000, annexb({kP3})}})});
  // Senders that mark every NAL unit: each packet is a whole frame and must go
  // up as soon as it is in, the last of a burst included. The key picture
  // came without sets of its own: still the first set-up.
  cases.push_back({"EveryNalMarkedParameterSetsThenBurstOfPFrames",
                   {{pkt(10, 1000, true, kSps), 1},
                    {pkt(11, 1000, true, kPps), 2},
                    {pkt(12, 1000, true, kIdr), 3},
                    {pkt(13, 4000, true, kP2), 4},
                    {pkt(14, 7000, true, kP3), 5},
                    {pkt(15, 10000, true, kP2), 6}},
                   {{0, 1000, annexb({kSps})},
                    {0, 1000, annexb({kPps})},
                    {1, 1000, annexb({kIdr}), 1},
                    {0, 4000, annexb({kP2})},
                    {0, 7000, annexb({kP3})},
                    {0, 10000, annexb({kP2})}}});
  cases.push_back({"SingleNalKeyFrameMarkedOnIdrThenBurstOfPFrames",
                   {{pkt(10, 1000, false, kSps), 0},
                    {pkt(11, 1000, false, kPps), 0},
                    {pkt(12, 1000, true, kIdr), 1},
                    {pkt(13, 4000, true, kP2), 2},
                    {pkt(14, 7000, true, kP3), 3}},
                   {{1, 1000, annexb({kSps, kPps, kIdr}), 1},
                    {0, 4000, annexb({kP2})},
                    {0, 7000, annexb({kP3})}}});
  cases.push_back({"BurstOfSingleNalPFramesAfterStapKeyFrame",
                   join(key_frame(), {{pkt(12, 4000, true, kP2), 2},
                                      {pkt(13, 7000, true, kP3), 3},
                                      {pkt(14, 10000, true, kP2), 4}}),
                   join(key_deliveries(),
                        {{0, 4000, annexb({kP2})}, {0, 7000, annexb({kP3})}, {0, 10000, annexb({kP2})}})});
  return cases;
}

void PrintTo(const AssemblyCase& c, std::ostream* os) { *os << c.name; }

class H264Assembly : public ::testing::TestWithParam<AssemblyCase> {};

TEST_P(H264Assembly, DeliversExpectedFrames) {
  const AssemblyCase& c = GetParam();
  PlayHarness h(0);
  ASSERT_NE(h.stream, nullptr);
  for (size_t i = 0; i < c.steps.size(); ++i) {
    ASSERT_EQ(h.feed(c.steps[i].packet), 0) << "packet " << i;
    EXPECT_EQ(h.video.size(), c.steps[i].delivered_after) << "after packet " << i << " (seq " << c.steps[i].packet.seq << ")";
  }
  EXPECT_EQ(h.video, c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, H264Assembly, ::testing::ValuesIn(h264_cases()), CaseName());

// HEVC configuration frame as a publisher hands it to the packetizer.
Bytes hevc_config(const Bytes& vps, const Bytes& sps, const Bytes& pps) {
  Bytes config = {0x1C, 0, 0, 0, 0, 0x00};
  config.insert(config.end(), sps.begin() + 1, sps.begin() + 13);
  config.insert(config.end(), 9, 0x00);
  config.push_back(0x03);
  for (const auto& [type, unit] : std::vector<std::pair<uint8_t, Bytes>>{{0x20, vps}, {0x21, sps}, {0x22, pps}}) {
    config.insert(config.end(), {type, 0x00, 0x01, static_cast<uint8_t>(unit.size() >> 8), static_cast<uint8_t>(unit.size())});
    config.insert(config.end(), unit.begin(), unit.end());
  }
  return config;
}

// H.265: AP(VPS, SPS, PPS) + FU(IDR) gives one key unit with its sets in
// front; a fragmented unit gets its two-byte header back.
TEST(H265Assembly, ApAndFragmentedIrapGiveOneKeyUnit) {
  PlayHarness h(1);
  const Bytes vps = nal265(32, 20, 1);
  const Bytes sps = nal265(33, 30, 2);
  const Bytes pps = nal265(34, 8, 3);
  const Bytes idr = nal265(19, 2000, 4);
  const Bytes p = nal265(1, 1500, 5);

  ASSERT_EQ(h.feed(pkt(40, 900, false, aggregate(true, {vps, sps, pps}))), 0);
  ASSERT_EQ(h.feed(pkt(41, 900, false, fragment(true, idr, 0, 1300, true, false))), 0);
  EXPECT_TRUE(h.video.empty());
  ASSERT_EQ(h.feed(pkt(42, 900, true, fragment(true, idr, 1300, 698, false, true))), 0);
  ASSERT_EQ(h.feed(pkt(43, 4000, false, fragment(true, p, 0, 1000, true, false))), 0);
  ASSERT_EQ(h.feed(pkt(44, 4000, true, fragment(true, p, 1000, 498, false, true))), 0);

  std::vector<Delivery> want = {{1, 900, annexb({vps, sps, pps, idr}), 1}, {0, 4000, annexb({p})}};
  EXPECT_EQ(h.video, want);
}

// In H.265 an IRAP slice on its own is not a key packet (only VPS/SPS/PPS
// are), so it does not start a key frame.
TEST(H265Assembly, SingleIrapSliceDoesNotStartKeyFrame) {
  PlayHarness h(1);
  ASSERT_EQ(h.feed(pkt(40, 900, true, nal265(19, 100, 1))), 0);
  EXPECT_TRUE(h.video.empty());
  ASSERT_EQ(h.feed(pkt(50, 1900, true, aggregate(true, {nal265(32, 10, 1), nal265(33, 20, 2), nal265(34, 5, 3), nal265(20, 50, 4)}))), 0);
  ASSERT_EQ(h.video.size(), 1u);
  EXPECT_EQ(h.video[0].frame_type, 1);
  EXPECT_EQ(h.video[0].new_parameters, 1);
  EXPECT_EQ(h.video[0].bytes, annexb({nal265(32, 10, 1), nal265(33, 20, 2), nal265(34, 5, 3), nal265(20, 50, 4)}));
}

// The publishing packetizer's own output, one frame at a time: once the last
// packet of a frame is in, that frame has been delivered — single-NAL frames
// (marker on their one packet) as well as fragmented ones.
class PacketizerToAssembly : public ::testing::TestWithParam<int32_t> {
 protected:
  static int32_t on_send(void* user, uint8_t* bytes, int32_t length, int32_t) {
    static_cast<PacketizerToAssembly*>(user)->wire.emplace_back(bytes, bytes + length);
    return 0;
  }
  void SetUp() override {
    ZephPublishHooks hooks;
    hooks.user = this;
    hooks.send_rtp = &PacketizerToAssembly::on_send;
    ASSERT_EQ(zeph_publish_stream_create(7, kAudioSsrc, kVideoSsrc, &hooks, &publish), 0);
    ASSERT_EQ(zeph_packetizer_create(GetParam(), kVideoSsrc, kAudioSsrc, nullptr, nullptr, &packetizer), 0);
  }
  void TearDown() override {
    zeph_packetizer_destroy(packetizer);
    zeph_publish_stream_destroy(publish);
  }
  // Publishes one frame and feeds its packets to the player.
  void send(PlayHarness* h, const Bytes& bytes, int64_t pts, int32_t type) {
    ZephFrame f;
    f.frameType = type;
    f.pts = pts;
    f.size = static_cast<int32_t>(bytes.size());
    f.payload = const_cast<uint8_t*>(bytes.data());
    ASSERT_EQ(zeph_publish_video(publish, packetizer, &f), 0);
    ASSERT_FALSE(wire.empty());
    for (Bytes& b : wire) ASSERT_EQ(zeph_play_on_rtp(h->stream, b.data(), static_cast<int32_t>(b.size())), 0);
    wire.clear();
  }

  ZephPublishStream* publish = nullptr;
  ZephRtpPacketizer* packetizer = nullptr;
  std::vector<Bytes> wire;
};

TEST_P(PacketizerToAssembly, EveryFrameDeliveredWithItsLastPacket) {
  const bool h265 = GetParam() == 1;
  PlayHarness h(GetParam());
  auto unit = [&](uint8_t type, int size, uint8_t seed) { return h265 ? nal265(type, size, seed) : nal264(type, size, seed); };
  Bytes config;
  std::vector<Bytes> sets;
  if (h265) {
    sets = {unit(32, 20, 1), unit(33, 30, 2), unit(34, 8, 3)};
    config = hevc_config(sets[0], sets[1], sets[2]);
  } else {
    sets = {kSps, kPps};
    config = avc_config(kSps, kPps);
  }
  const uint8_t key_type = h265 ? 19 : 5;
  const uint8_t delta_type = 1;
  struct Frame {
    int64_t pts;
    Bytes nal;
    int32_t type;  // as delivered
  };
  // Key frames small enough for one packet and large enough to be cut, then
  // deltas of both kinds, ending on a burst of single-packet ones.
  const std::vector<Frame> frames = {
      {3000, unit(key_type, 900, 3), ZEPH_FRAME_KEY},   {6000, unit(delta_type, 200, 4), ZEPH_FRAME_ORDINARY},
      {9000, unit(delta_type, 3000, 5), ZEPH_FRAME_ORDINARY}, {12000, unit(key_type, 4000, 6), ZEPH_FRAME_KEY},
      {15000, unit(delta_type, 1300, 7), ZEPH_FRAME_ORDINARY}, {18000, unit(delta_type, 100, 8), ZEPH_FRAME_ORDINARY},
      {21000, unit(delta_type, 60, 9), ZEPH_FRAME_ORDINARY},
  };
  std::vector<Delivery> want;
  bool first_key = true;
  for (const Frame& f : frames) {
    std::vector<Bytes> units;
    if (f.type == ZEPH_FRAME_KEY) {
      send(&h, config, f.pts, ZEPH_FRAME_CONFIG);
      EXPECT_EQ(h.video, want) << "parameter sets of pts " << f.pts << " went up before their key frame";
      units = sets;
    }
    units.push_back(f.nal);
    send(&h, f.nal, f.pts, ZEPH_FRAME_ORDINARY);
    want.push_back({f.type, f.pts, annexb(units), f.type == ZEPH_FRAME_KEY && first_key ? 1 : 0});
    if (f.type == ZEPH_FRAME_KEY) first_key = false;
    ASSERT_EQ(h.video, want) << "after the last packet of pts " << f.pts;
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, PacketizerToAssembly, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int32_t>& i) { return i.param == 1 ? "H265" : "H264"; });

// A frame above 1 MiB is dropped with a log line; the next frame still comes.
TEST(FrameAssemblyLimits, OversizeFrameDroppedAndAssemblyContinues) {
  LogCapture log;
  PlayHarness h(0);
  for (const Step& s : key_frame()) ASSERT_EQ(h.feed(s.packet), 0);
  const int fragments = 800;  // 800 x 1400 bytes > 1,048,576
  const Bytes big = nal264(1, fragments * 1400 + 1, 9);
  uint16_t seq = 12;
  for (int i = 0; i < fragments; ++i, ++seq) {
    ASSERT_EQ(h.feed(pkt(seq, 4000, i == fragments - 1, fragment(false, big, static_cast<size_t>(i) * 1400, 1400, i == 0, i == fragments - 1))), 0);
  }
  ASSERT_EQ(h.feed(pkt(seq, 7000, true, kP2)), 0);
  std::vector<Delivery> want = join(key_deliveries(), {{0, 7000, annexb({kP2})}});
  EXPECT_EQ(h.video, want);
  bool logged = false;
  for (const std::string& line : log.lines()) logged |= line.find("frame size is too large.size=") != std::string::npos;
  EXPECT_TRUE(logged);
}

// Many one-byte units in aggregation packets expand by 5/3 when written out:
// the 1.5 MiB buffer must not be overrun, the frame is dropped instead.
TEST(FrameAssemblyLimits, ExpandingAggregatesCannotOverrunTheOutputBuffer) {
  LogCapture log;
  PlayHarness h(0);
  for (const Step& s : key_frame()) ASSERT_EQ(h.feed(s.packet), 0);
  std::vector<Bytes> tiny(480, Bytes{0x61});
  Bytes stap = aggregate(false, tiny);
  uint16_t seq = 12;
  for (int i = 0; i < 1000; ++i, ++seq) ASSERT_EQ(h.feed(pkt(seq, 4000, i == 999, stap)), 0);
  ASSERT_EQ(h.feed(pkt(seq, 7000, true, kP2)), 0);
  EXPECT_EQ(h.video, join(key_deliveries(), {{0, 7000, annexb({kP2})}}));
}

// The receiver may offer the buffer a video unit is assembled in (its ring
// slot): the unit is written there, bounded by the room offered; a frame that
// does not fit is dropped as too large. Without an offer assembly writes into
// its own buffer.
TEST(FrameAssemblyLimits, UnitAssembledInTheBufferTheReceiverOffers) {
  LogCapture log;
  static std::vector<uint8_t> offered;
  static bool offer = true;
  PlayHarness h(0);
  ASSERT_NE(h.stream, nullptr);
  h.stream->hooks.reserve_video = [](void*, int32_t* room) -> uint8_t* {
    if (!offer) return nullptr;
    *room = static_cast<int32_t>(offered.size());
    return offered.data();
  };
  offered.assign(4096, 0);
  for (const Step& s : key_frame()) ASSERT_EQ(h.feed(s.packet), 0);
  ASSERT_EQ(h.video, key_deliveries());
  const Bytes& unit = h.video[0].bytes;
  EXPECT_TRUE(std::equal(unit.begin(), unit.end(), offered.begin()));

  offered.assign(4, 0);
  ASSERT_EQ(h.feed(pkt(12, 4000, true, kP2)), 0);
  EXPECT_EQ(h.video.size(), 1u) << "a frame larger than the room offered";
  offer = false;
  offered.assign(4, 0);
  ASSERT_EQ(h.feed(pkt(13, 7000, true, kP3)), 0);
  EXPECT_EQ(h.video, join(key_deliveries(), {{0, 7000, annexb({kP3})}}));
  EXPECT_EQ(offered, std::vector<uint8_t>(4, 0));
}

TEST(FrameAssemblyLimits, FrameOf1024PacketsWithoutEndOverflows) {
  LogCapture log;
  PlayHarness h(0);
  for (const Step& s : key_frame()) ASSERT_EQ(h.feed(s.packet), 0);
  // 1023 packets of one frame, none with the marker, then the gap before them closes.
  for (uint16_t seq = 13; seq < 13 + 1023; ++seq) ASSERT_EQ(h.feed(pkt(seq, 4000, false, kP3)), 0);
  EXPECT_EQ(h.feed(pkt(12, 4000, false, kP3)), kZephErrorBuffer);
  EXPECT_EQ(h.video.size(), 1u);
}

TEST(PlayStream, AudioGoesUpAsOnePayloadPerPacket) {
  PlayHarness h(0);
  Packet a = pkt(3, 960, true, {1, 2, 3, 4, 5}, kAudioSsrc);
  ASSERT_EQ(h.feed(a, 111), 0);
  a.seq = 4, a.ts = 1920, a.ssrc = kAudioRtx, a.payload = {9};
  ASSERT_EQ(h.feed(a, 111), 0);
  std::vector<Delivery> want = {{0, 960, {1, 2, 3, 4, 5}}, {0, 1920, {9}}};
  EXPECT_EQ(h.audio, want);
  EXPECT_TRUE(h.video.empty());
}

TEST(PlayStream, UnknownSsrcAndBadPacketsAreRefused) {
  LogCapture log;
  PlayHarness h(0);
  EXPECT_EQ(h.feed(pkt(1, 1, true, kP2, 0x99999999)), kZephErrorRtpInvalid);
  EXPECT_EQ(log.last(), zeph_error_line(kZephErrorRtpInvalid, "unknown ssrc=2576980377,sn=1,size=300"));
  Bytes oversize(1600, 0);
  oversize[0] = 0x80;
  EXPECT_EQ(zeph_play_on_rtp(h.stream, oversize.data(), static_cast<int32_t>(oversize.size())), kZephErrorBuffer);
  Packet bad = pkt(2, 1, true, {1});
  bad.padding = 0;
  Bytes b = rtp_bytes(bad);
  b[0] |= 0x20;  // padding bit with a last byte larger than what follows the header
  b.back() = 200;
  EXPECT_EQ(zeph_play_on_rtp(h.stream, b.data(), static_cast<int32_t>(b.size())), kZephErrorBuffer);
  EXPECT_EQ(log.last(), zeph_error_line(kZephErrorBuffer, "decode rtp packet"));
}

TEST(PlayStream, ReplayedDatagramDroppedSilentlyOtherUnprotectFailuresLogged) {
  LogCapture log;
  struct Hook {
    static int32_t unprotect(void* user, uint8_t*, int32_t* length) {
      *length -= 10;  // the tag
      return *static_cast<int32_t*>(user);
    }
  };
  int32_t answer = ZEPH_UNPROTECT_REPLAY;
  ZephTrackSsrcs video;
  video.ssrc = kVideoSsrc;
  ZephPlayConfig config;
  config.video = &video;
  config.video_count = 1;
  config.hooks.user = &answer;
  config.hooks.unprotect_rtp = &Hook::unprotect;
  ZephPlayStream* s = nullptr;
  ASSERT_EQ(zeph_play_stream_create(&config, &s), 0);
  Bytes b = rtp_bytes(pkt(77, 1234, true, Bytes(30, 1)));
  EXPECT_EQ(zeph_play_on_rtp(s, b.data(), static_cast<int32_t>(b.size())), 0);
  EXPECT_TRUE(log.lines().empty());
  answer = 5015;
  EXPECT_EQ(zeph_play_on_rtp(s, b.data(), static_cast<int32_t>(b.size())), 5015);
  EXPECT_EQ(log.last(), zeph_error_line(5015, "marker=1, pt=125, seq=77, ts=1234, ssrc=286331153, pad=0, payload=30B"));
  answer = 0;
  EXPECT_EQ(zeph_play_on_rtp(s, b.data(), static_cast<int32_t>(b.size())), 0);
  EXPECT_EQ(s->packet.payload_size, 20);
  zeph_play_stream_destroy(s);
}

}  // namespace
