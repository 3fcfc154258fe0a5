// The publishing side: how NAL units, parameter sets and Opus frames are cut
// into packets, and how the publisher answers NACK, PLI and RR.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "rtp/feedback.h"
#include "rtp/packetizer.h"
#include "tests/rtp/media_test_support.h"
#include "tests/rtp/rtp_test_support.h"

using namespace media_test;

namespace {

// on_congestion asserts the video SSRC on every signal.
constexpr uint32_t kPubVideo = 0x0BADCAFE;
constexpr uint32_t kPubAudio = 0x0BADF00D;

// One packet as the send hook saw it: raw keeps the exact bytes for comparing retransmissions, and
// header and payload keep the decoded form.
struct Sent {
  ZephRtpHeader header;
  Bytes payload;
  Bytes raw;
};

// Owns one publish stream and one packetizer for a codec and records every hook call into public
// vectors; the destructor destroys the packetizer, then the stream.
class Publisher {
 public:
  explicit Publisher(int32_t codec) {
    ZephPublishHooks hooks;
    hooks.user = this;
    hooks.send_rtp = &Publisher::on_send;
    hooks.key_frame_request = &Publisher::on_key;
    hooks.congestion = &Publisher::on_congestion;
    // uid 3 is the value on_key checks on each key-frame request.
    EXPECT_EQ(zeph_publish_stream_create(3, kPubAudio, kPubVideo, &hooks, &stream), 0);
    // The packetizer takes the video SSRC first, the reverse of the stream's audio-then-video
    // order.
    EXPECT_EQ(zeph_packetizer_create(codec, kPubVideo, kPubAudio, nullptr, nullptr, &packetizer), 0);
  }
  ~Publisher() {
    zeph_packetizer_destroy(packetizer);
    zeph_publish_stream_destroy(stream);
  }

  int32_t video(const Bytes& nal, int64_t pts, int32_t type = ZEPH_FRAME_ORDINARY) {
    ZephFrame f;
    f.frameType = type;
    f.pts = pts;
    f.size = static_cast<int32_t>(nal.size());
    f.payload = const_cast<uint8_t*>(nal.data());
    return zeph_publish_video(stream, packetizer, &f);
  }
  // Decodes the bytes as one compound and dispatches it to the publish side only (play is null).
  // The compound is destroyed whether or not decoding succeeded, and the first error is returned.
  int32_t rtcp(Bytes bytes) {
    ZephRtcpCompound c;
    ZephBuffer b = cursor_over(bytes);
    int32_t err = zeph_rtcp_decode_compound(&c, &b);
    if (err == 0) err = zeph_rtcp_dispatch_compound(nullptr, stream, &c, nullptr);
    zeph_rtcp_compound_destroy(&c);
    return err;
  }

  ZephPublishStream* stream = nullptr;
  ZephRtpPacketizer* packetizer = nullptr;
  std::vector<Sent> sent;
  std::vector<uint32_t> key_requests;
  std::vector<int32_t> signals;

 private:
  // Requires at least 20 spare bytes past the packet, then parses it back. extensions is nulled so
  // the kept header holds no pointer into p after zeph_rtp_packet_reset.
  static int32_t on_send(void* user, uint8_t* bytes, int32_t length, int32_t capacity) {
    EXPECT_GE(capacity, length + 20);
    Sent s;
    s.raw.assign(bytes, bytes + length);
    ZephRtpPacket p;
    ZephBuffer b = cursor_over(s.raw);
    EXPECT_EQ(zeph_rtp_decode_packet(&p, &b), 0);
    s.header = p.header;
    s.header.extensions = nullptr;
    s.payload.assign(p.payload, p.payload + p.payload_size);
    zeph_rtp_packet_reset(&p);
    static_cast<Publisher*>(user)->sent.push_back(s);
    return 0;
  }
  // Each request must come with uid 3 and code 0; only the SSRC is kept.
  static void on_key(void* user, int32_t uid, uint32_t ssrc, int32_t code) {
    EXPECT_EQ(uid, 3);
    EXPECT_EQ(code, 0);
    static_cast<Publisher*>(user)->key_requests.push_back(ssrc);
  }
  static void on_congestion(void* user, int32_t, uint32_t ssrc, int32_t signal) {
    EXPECT_EQ(ssrc, kPubVideo);
    static_cast<Publisher*>(user)->signals.push_back(signal);
  }
};

// Each fragments entry is the number of data bytes that packet carries after its FU header bytes.
struct SplitCase {
  std::string name;
  int32_t codec;
  int nal_size;
  std::vector<int> fragments;  // empty: one single-NAL packet
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, NalUnitCutIntoExpectedPackets) {
  const SplitCase& c = GetParam();
  Publisher pub(c.codec);
  bool h265 = c.codec == 1;
  Bytes nal = h265 ? nal265(19, c.nal_size, 3) : nal264(5, c.nal_size, 3);
  ASSERT_EQ(pub.video(nal, 90000), 0);

  if (c.fragments.empty()) {
    ASSERT_EQ(pub.sent.size(), 1u);
    EXPECT_TRUE(pub.sent[0].header.marker);
    EXPECT_EQ(pub.sent[0].payload, nal);
    // A single packet carries the whole unit unchanged, with payload type 126 for H.265 and 125
    // for H.264.
    EXPECT_EQ(pub.sent[0].header.payload_type, h265 ? 126 : 125);
    return;
  }
  ASSERT_EQ(pub.sent.size(), c.fragments.size());
  // header is the FU header size per packet (2 for H.264, 3 for H.265). rebuilt starts from the
  // original NAL header (1 or 2 bytes), which fragments drop, so appending every fragment's data
  // must give back the unit.
  size_t header = h265 ? 3 : 2;
  Bytes rebuilt(nal.begin(), nal.begin() + (h265 ? 2 : 1));
  for (size_t i = 0; i < pub.sent.size(); ++i) {
    const Sent& s = pub.sent[i];
    bool last = i + 1 == pub.sent.size();
    EXPECT_EQ(s.payload.size() - header, static_cast<size_t>(c.fragments[i])) << "fragment " << i;
    // Sequences start at 0 and rise by one per fragment, and every fragment keeps the frame's
    // timestamp 90000.
    EXPECT_EQ(s.header.sequence, i);
    EXPECT_EQ(s.header.timestamp, 90000u);
    EXPECT_EQ(s.header.ssrc, kPubVideo);
    EXPECT_EQ(s.header.marker, last) << "fragment " << i;
    // The last header byte holds S (0x80) and E (0x40): only the first fragment starts and only
    // the last ends.
    uint8_t fu = s.payload[header - 1];
    EXPECT_EQ((fu & 0x80) != 0, i == 0) << "start bit of fragment " << i;
    EXPECT_EQ((fu & 0x40) != 0, last) << "end bit of fragment " << i;
    if (h265) {
      EXPECT_EQ(s.payload[0], 0x62);
      EXPECT_EQ(fu & 0x3F, 19);
    } else {
      EXPECT_EQ(s.payload[0], 0x60 | 28);
      EXPECT_EQ(fu & 0x1F, 5);
    }
    rebuilt.insert(rebuilt.end(), s.payload.begin() + static_cast<long>(header), s.payload.end());
  }
  EXPECT_EQ(rebuilt, nal);
}

// A 2000-byte H.264 unit loses its 1 header byte, leaving 1999 = 1300 + 699; H.265 loses 2,
// leaving 1998 = 1300 + 698. A 2601-byte unit leaves exactly 2600, two full fragments. A 1301- or
// 1302-byte unit leaves 1300, which is split 1299 + 1 so no packet is both start and end.
INSTANTIATE_TEST_SUITE_P(Sizes, Split,
                         ::testing::Values(SplitCase{"H264_1300_Single", 0, 1300, {}},
                                           SplitCase{"H265_1300_Single", 1, 1300, {}},
                                           SplitCase{"H264_2000", 0, 2000, {1300, 699}},
                                           SplitCase{"H265_2000", 1, 2000, {1300, 698}},
                                           SplitCase{"H264_2602", 0, 2602, {1300, 1300, 1}},
                                           SplitCase{"H264_ExactTwoFragments", 0, 2601, {1300, 1300}},
                                           SplitCase{"H265_ExactThreeFragments", 1, 3902, {1300, 1300, 1300}},
                                           SplitCase{"H264_ExactOneFragmentNeverStartAndEnd", 0, 1301, {1299, 1}},
                                           SplitCase{"H265_ExactOneFragmentNeverStartAndEnd", 1, 1302, {1299, 1}}),
                         CaseName());

// The configuration frame goes out as one STAP-A of SPS and PPS without the marker, and the
// packetizer's unit vector is empty afterwards.
TEST(ParameterSets, H264ConfigurationGoesOutAsOneStapA) {
  Publisher pub(0);
  Bytes sps = nal264(7, 20, 1), pps = nal264(8, 6, 2);
  sps[0] = 0x67;
  ASSERT_EQ(pub.video(avc_config(sps, pps), 3000, ZEPH_FRAME_CONFIG), 0);
  ASSERT_EQ(pub.sent.size(), 1u);
  EXPECT_FALSE(pub.sent[0].header.marker);
  EXPECT_EQ(pub.sent[0].header.timestamp, 3000u);
  EXPECT_EQ(pub.sent[0].payload, aggregate(false, {sps, pps}));
  EXPECT_EQ(pub.packetizer->units.count, 0);

  // A frame too short for the lengths it claims sends nothing.
  LogCapture log;
  Bytes cut = avc_config(sps, pps);
  // Cut to 20 bytes, the frame is shorter than its inner lengths claim; the error comes back
  // before anything is sent, so sent stays at 1.
  cut.resize(20);
  EXPECT_EQ(pub.video(cut, 3000, ZEPH_FRAME_CONFIG), kZephErrorBuffer);
  EXPECT_EQ(pub.sent.size(), 1u);
}

TEST(ParameterSets, H265ConfigurationGoesOutAsOneAp) {
  Publisher pub(1);
  Bytes vps = nal265(32, 24, 1), sps = nal265(33, 40, 2), pps = nal265(34, 7, 3);
  Bytes config = {0x1C, 0, 0, 0, 0, 0};
  config.insert(config.end(), 21, 0);
  config.push_back(0x03);
  // Each of the three arrays is a type byte, then 0, 1 and a two-byte length followed by its unit;
  // the units must come back as one AP in the same order.
  for (const auto& [type, unit] : std::vector<std::pair<uint8_t, Bytes>>{{0x20, vps}, {0x21, sps}, {0x22, pps}}) {
    config.insert(config.end(), {type, 0, 1, 0, static_cast<uint8_t>(unit.size())});
    config.insert(config.end(), unit.begin(), unit.end());
  }
  ASSERT_EQ(pub.video(config, 3000, ZEPH_FRAME_CONFIG), 0);
  ASSERT_EQ(pub.sent.size(), 1u);
  EXPECT_EQ(pub.sent[0].payload, aggregate(true, {vps, sps, pps}));
  EXPECT_EQ(pub.sent[0].header.payload_type, 126);
}

TEST(Audio, OneOpusFramePerPacket) {
  Publisher pub(0);
  Bytes opus(160, 0x5A);
  ZephFrame f;
  f.pts = 48000;
  f.size = 160;
  f.payload = opus.data();
  ASSERT_EQ(zeph_publish_audio(pub.stream, pub.packetizer, &f), 0);
  ASSERT_EQ(zeph_publish_audio(pub.stream, pub.packetizer, &f), 0);
  ASSERT_EQ(pub.sent.size(), 2u);
  EXPECT_EQ(pub.sent[1].header.payload_type, 111);
  EXPECT_EQ(pub.sent[1].header.ssrc, kPubAudio);
  // Two identical frames get sequences 0 and then 1 on the audio SSRC.
  EXPECT_EQ(pub.sent[1].header.sequence, 1);
  EXPECT_TRUE(pub.sent[1].header.marker);
  EXPECT_EQ(pub.sent[1].payload, opus);
  EXPECT_EQ(pub.stream->packets_sent.load(), 0u);  // video packets only
}

// The length field is 2 plus one word per (pid, blp) pair; the media SSRC goes big-endian into
// bytes 8 to 11 and each pair follows big-endian.
Bytes nack(uint32_t media, std::vector<std::pair<uint16_t, uint16_t>> pairs) {
  Bytes b = {0x81, 205, 0, static_cast<uint8_t>(2 + pairs.size()), 0x11, 0x11, 0x11, 0x11,
             static_cast<uint8_t>(media >> 24), static_cast<uint8_t>(media >> 16), static_cast<uint8_t>(media >> 8),
             static_cast<uint8_t>(media)};
  for (auto [pid, blp] : pairs) {
    b.insert(b.end(), {static_cast<uint8_t>(pid >> 8), static_cast<uint8_t>(pid), static_cast<uint8_t>(blp >> 8),
                       static_cast<uint8_t>(blp)});
  }
  return b;
}

TEST(Publisher, NackAnsweredFromHistoryOnlyWhileItsSlotHoldsThatPacket) {
  Publisher pub(0);
  // Each of the 1100 frames is one packet, so video sequences 0 to 1099 match indexes into
  // original.
  for (int i = 0; i < 1100; ++i) ASSERT_EQ(pub.video(nal264(1, 100, static_cast<uint8_t>(i)), i * 3000), 0);
  std::vector<Sent> original = pub.sent;
  pub.sent.clear();

  // 1095 and 1097 are held; 95 is 1000 older than 1095 and its slot was reused.
  ASSERT_EQ(pub.rtcp(nack(kPubVideo, {{1095, 0x0002}, {95, 0}})), 0);
  // blp 0x0002 sets bit 1, which also asks for 1095 + 2 = 1097; since 95 + 1000 = 1095, 95's slot
  // now holds another packet and gives nothing, leaving two replies.
  ASSERT_EQ(pub.sent.size(), 2u);
  EXPECT_EQ(pub.sent[0].raw, original[1095].raw);
  EXPECT_EQ(pub.sent[1].raw, original[1097].raw);

  // The audio table answers for the audio SSRC; other SSRCs get nothing.
  ZephFrame f;
  Bytes opus(50, 1);
  f.size = 50;
  f.payload = opus.data();
  ASSERT_EQ(zeph_publish_audio(pub.stream, pub.packetizer, &f), 0);
  Bytes audio_packet = pub.sent.back().raw;
  pub.sent.clear();
  // The audio stream has sent one packet, with sequence 0, so pid 0 on the audio SSRC replays it
  // byte for byte.
  ASSERT_EQ(pub.rtcp(nack(kPubAudio, {{0, 0}})), 0);
  ASSERT_EQ(pub.sent.size(), 1u);
  EXPECT_EQ(pub.sent[0].raw, audio_packet);
  // An unknown SSRC returns success and sends nothing; SSRC 0 also returns success and logs a line
  // with code 0.
  ASSERT_EQ(pub.rtcp(nack(0x12345678, {{1095, 0}})), 0);
  LogCapture log;
  ASSERT_EQ(pub.rtcp(nack(0, {{1095, 0}})), 0);
  EXPECT_EQ(log.last(), zeph_error_line(0, "track response nack  ssrc=0"));
  // Neither of the last two NACKs sent anything, so only the audio replay remains.
  EXPECT_EQ(pub.sent.size(), 1u);
}

TEST(Publisher, EachPliAsksForOneKeyFrameAndUnknownFeedbackFails) {
  Publisher pub(0);
  Bytes pli = {0x81, 206, 0, 2, 0x11, 0x11, 0x11, 0x11, 0x0B, 0xAD, 0xCA, 0xFE};
  // One PLI gives one request and a compound of two gives two, so three in all, each for the video
  // SSRC.
  ASSERT_EQ(pub.rtcp(pli), 0);
  Bytes two = pli;
  two.insert(two.end(), pli.begin(), pli.end());
  ASSERT_EQ(pub.rtcp(two), 0);
  EXPECT_EQ(pub.key_requests, (std::vector<uint32_t>{kPubVideo, kPubVideo, kPubVideo}));

  LogCapture log;
  Bytes afb = pli;
  afb[0] = 0x80 | 15;  // application-layer feedback: filtered before the handler
  EXPECT_EQ(pub.rtcp(afb), 0);
  Bytes fir = pli;
  // Format 4 reaches the handler, which does not take it: dispatch fails with kZephErrorRtcpSize
  // and logs it, and no key frame is requested.
  fir[0] = 0x80 | 4;
  EXPECT_EQ(pub.rtcp(fir), kZephErrorRtcpSize);
  EXPECT_EQ(log.last(), zeph_error_line(kZephErrorRtcpSize, "handle publish rtcp"));
  EXPECT_EQ(pub.key_requests.size(), 3u);
}

// about is the SSRC the block reports on; cumulative_lost fills the low 24 bits under a top byte
// of 10, and lsr and dlsr default to 0.
Bytes rr(uint32_t about, uint32_t cumulative_lost, uint32_t lsr = 0, uint32_t dlsr = 0) {
  Bytes b = {0x81, 201, 0, 7, 0x11, 0x11, 0x11, 0x11};
  for (uint32_t v : {about, (10u << 24) | cumulative_lost, 5000u, 0u, lsr, dlsr}) {
    b.insert(b.end(), {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                       static_cast<uint8_t>(v)});
  }
  return b;
}

// New losses over new packets: 20 of 100 is high, none of the next 100 low,
// and a signal already given is not repeated.
TEST(Publisher, LossCheckSignalsOnNewlyReportedLossesOverPacketsSent) {
  Publisher pub(0);
  // Each 50-byte frame is one packet, so send(n) adds n to the packets the next loss check
  // compares against.
  auto send = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(pub.video(nal264(1, 50, 1), i), 0);
  };
  send(100);
  // Cumulative 20 after 100 packets means 20 new losses over 100 new packets, which is high:
  // signal 1.
  ASSERT_EQ(pub.rtcp(rr(kPubVideo, 20)), 0);
  ASSERT_EQ(zeph_publish_check_loss(pub.stream), 0);
  EXPECT_EQ(pub.signals, (std::vector<int32_t>{1}));
  ASSERT_EQ(zeph_publish_check_loss(pub.stream), 0);  // nothing new
  send(100);
  ASSERT_EQ(pub.rtcp(rr(kPubVideo, 30)), 0);  // 10 of 100: between the thresholds
  ASSERT_EQ(zeph_publish_check_loss(pub.stream), 0);
  EXPECT_EQ(pub.signals, (std::vector<int32_t>{1}));
  send(100);
  ASSERT_EQ(pub.rtcp(rr(kPubVideo, 30)), 0);
  ASSERT_EQ(zeph_publish_check_loss(pub.stream), 0);
  send(100);
  // Round three (no new losses) gave signal 2; this round's single new loss of 100 adds nothing,
  // so 2 is not repeated.
  ASSERT_EQ(pub.rtcp(rr(kPubVideo, 31)), 0);
  ASSERT_EQ(zeph_publish_check_loss(pub.stream), 0);
  EXPECT_EQ(pub.signals, (std::vector<int32_t>{1, 2}));
  // Reports about the audio SSRC do not count for video losses.
  send(100);
  ASSERT_EQ(pub.rtcp(rr(kPubAudio, 500)), 0);
  ASSERT_EQ(zeph_publish_check_loss(pub.stream), 0);
  EXPECT_EQ(pub.signals, (std::vector<int32_t>{1, 2}));
}

TEST(Publisher, RoundTripFromRrWithLsrIsCompactNtpNowMinusLsrMinusDlsr) {
  zeph_clock_fake_enable(true);
  zeph_clock_fake_set(1000000, 1700000000000000LL);  // wall clock: a whole second
  Publisher pub(0);
  // Compact NTP now: Unix seconds plus 2208988800 (1900 to 1970), with the low 16 bits of the
  // seconds shifted up; the fraction is 0 because the fake clock sits on a whole second.
  uint32_t now = static_cast<uint32_t>(((1700000000ull + 2208988800ull) & 0xFFFF) << 16);
  ASSERT_EQ(pub.rtcp(rr(kPubVideo, 0, now - 0xC000, 0x8000)), 0);  // 0.75 s ago, held 0.5 s
  // In units of 1/65536 s, 0xC000 is 0.75 s and 0x8000 is 0.5 s, so RTT = 0.75 - 0.5 = 250 ms.
  EXPECT_EQ(pub.stream->last_rtt_ms, 250);
  // An RR with LSR 0 sets the RTT back to 0 but still counts, giving rr_count 2.
  ASSERT_EQ(pub.rtcp(rr(kPubVideo, 0)), 0);
  EXPECT_EQ(pub.stream->last_rtt_ms, 0);
  EXPECT_EQ(pub.stream->rr_count, 2u);
  zeph_clock_fake_enable(false);
}

}  // namespace
