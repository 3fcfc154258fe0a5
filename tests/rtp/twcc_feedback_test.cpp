// Transport-wide feedback: bytes of hand-built cases, the timing rules, the
// play stream's recording of the extension, and hostile sequences staying
// bounded. A reader written from the draft's text checks what goes out.
#include <gtest/gtest.h>

#include "rtp/packetizer.h"
#include "rtp/publish_stream.h"
#include "rtp/twcc_feedback.h"
#include "tests/rtp/media_test_support.h"
#include "tests/rtp/twcc_reader.h"

using namespace media_test;

namespace {

constexpr uint32_t kOurs = 0x0A0B0C0D;

struct Arrival {
  uint16_t seq;
  int64_t at_us;
};

Bytes write_one(ZephTwccRecorder* r, int64_t now, bool* more = nullptr) {
  Bytes out(ZEPH_TWCC_MAX_PACKET);
  ZephBuffer b;
  zeph_buffer_init(&b, out.data(), static_cast<int32_t>(out.size()));
  bool m = false;
  EXPECT_EQ(zeph_twcc_write_feedback(r, now, &b, &m), 0);
  if (more) *more = m;
  out.resize(static_cast<size_t>(zeph_buffer_used(&b)));
  return out;
}

struct BytesCase {
  const char* name;
  std::vector<Arrival> arrivals;
  Bytes want;
};

TEST(TwccFeedback, BytesOfHandBuiltCases) {
  const BytesCase cases[] = {
      {"one run",
       // 641 ms: reference 10 x 64 ms, first delta 1 ms; then 1 ms apart.
       {{100, 641000}, {101, 642000}, {102, 643000}, {103, 644000}, {104, 645000}},
       {
           0xAF, 205, 0x00, 0x06,   // V=2 P FMT=15, RTPFB, length 6
           0x0A, 0x0B, 0x0C, 0x0D,  // sender SSRC: ours
           0x11, 0x11, 0x11, 0x11,  // media SSRC
           0x00, 100, 0x00, 0x05,   // base 100, 5 statuses
           0x00, 0x00, 0x0A, 0x00,  // reference 10, feedback count 0
           0x20, 0x05,              // run length: 5 x "small delta"
           0x04, 0x04, 0x04, 0x04, 0x04,  // deltas of 4 x 250 us
           0x01,                    // padding (count)
       }},
      {"two-bit vector with a large delta and losses",
       // 2, 3 lost; 5 arrives 100 ms after 4 (400 ticks: two bytes).
       {{0, 128000}, {1, 128250}, {4, 128500}, {5, 228500}, {6, 228750}},
       {
           0x8F, 205, 0x00, 0x06,   // no padding needed
           0x0A, 0x0B, 0x0C, 0x0D,
           0x11, 0x11, 0x11, 0x11,
           0x00, 0x00, 0x00, 0x07,  // base 0, 7 statuses
           0x00, 0x00, 0x02, 0x00,  // reference 2 (128 ms)
           0xD4, 0x19,              // 1 1 | 01 01 00 00 01 10 01
           0x00, 0x01, 0x01,        // small deltas of 0, 1, 1
           0x01, 0x90,              // large delta 400
           0x01,
       }},
      {"one-bit vector",
       // Every other number arrives, 2 ms apart: 13 statuses, the chunk's last bit lies past them.
       {{0, 128000}, {2, 130000}, {4, 132000}, {6, 134000}, {8, 136000}, {10, 138000}, {12, 140000}},
       {
           0xAF, 205, 0x00, 0x07,
           0x0A, 0x0B, 0x0C, 0x0D,
           0x11, 0x11, 0x11, 0x11,
           0x00, 0x00, 0x00, 0x0D,  // 13 statuses
           0x00, 0x00, 0x02, 0x00,
           0xAA, 0xAA,              // 1 0 | 1010101010101 0 (the last bit past the count)
           0x00, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08,
           0x00, 0x00, 0x03,        // padding
       }},
      {"negative delta",
       // 11 arrives 1 ms before 10: -4 ticks as two signed bytes.
       {{10, 130000}, {11, 129000}},
       {
           0xAF, 205, 0x00, 0x06,
           0x0A, 0x0B, 0x0C, 0x0D,
           0x11, 0x11, 0x11, 0x11,
           0x00, 0x0A, 0x00, 0x02,
           0x00, 0x00, 0x02, 0x00,
           0xD8, 0x00,              // 1 1 | 01 10
           0x08, 0xFF, 0xFC,
           0x00, 0x00, 0x03,
       }},
      {"16-bit wrap",
       {{65534, 128000}, {65535, 128250}, {0, 128500}, {1, 128750}},
       {
           0xAF, 205, 0x00, 0x06,
           0x0A, 0x0B, 0x0C, 0x0D,
           0x11, 0x11, 0x11, 0x11,
           0xFF, 0xFE, 0x00, 0x04,  // base 65534, 4 statuses across the wrap
           0x00, 0x00, 0x02, 0x00,
           0x20, 0x04,
           0x00, 0x01, 0x01, 0x01,
           0x00, 0x02,
       }},
  };
  for (const BytesCase& c : cases) {
    ZephTwccRecorder r;
    ASSERT_EQ(zeph_twcc_recorder_init(&r, kOurs, kVideoSsrc), 0);
    for (const Arrival& a : c.arrivals) zeph_twcc_record(&r, a.seq, a.at_us);
    bool more = true;
    EXPECT_EQ(write_one(&r, 300000, &more), c.want) << c.name;
    EXPECT_FALSE(more) << c.name;
    twcc_test::Feedback fb;
    ASSERT_TRUE(twcc_test::read_feedback(c.want.data(), c.want.size(), &fb)) << c.name;
    for (const Arrival& a : c.arrivals) {
      bool found = false;
      for (const twcc_test::Status& s : fb.statuses) found |= s.received && s.sequence == a.seq && s.arrival_us == a.at_us;
      EXPECT_TRUE(found) << c.name << " seq " << a.seq;
    }
    zeph_twcc_recorder_destroy(&r);
  }
}

// Consecutive packets continue the numbering and the count; numbers lost
// between them are reported from the base on; a late packet of a number
// already reported is not reported again.
TEST(TwccFeedback, ConsecutiveFeedbackContinuesWhereTheLastEnded) {
  ZephTwccRecorder r;
  ASSERT_EQ(zeph_twcc_recorder_init(&r, kOurs, kVideoSsrc), 0);
  zeph_twcc_record(&r, 65530, 1000000);
  zeph_twcc_record(&r, 65531, 1001000);
  Bytes first = write_one(&r, 1002000);
  zeph_twcc_record(&r, 65529, 1003000);  // before the first feedback's base
  zeph_twcc_record(&r, 65531, 1003000);  // reported already
  zeph_twcc_record(&r, 2, 1010000);
  Bytes second = write_one(&r, 1011000);
  twcc_test::Feedback a, b;
  ASSERT_TRUE(twcc_test::read_feedback(first.data(), first.size(), &a));
  ASSERT_TRUE(twcc_test::read_feedback(second.data(), second.size(), &b));
  EXPECT_EQ(a.feedback_count, 0);
  EXPECT_EQ(b.feedback_count, 1);
  EXPECT_EQ(b.base, 65532);
  ASSERT_EQ(b.statuses.size(), 7u);  // 65532..2
  for (size_t i = 0; i + 1 < b.statuses.size(); ++i) EXPECT_FALSE(b.statuses[i].received);
  EXPECT_TRUE(b.statuses.back().received);
  EXPECT_EQ(b.statuses.back().arrival_us, 1010000);
  EXPECT_TRUE(write_one(&r, 1020000).empty());
  zeph_twcc_recorder_destroy(&r);
}

TEST(TwccFeedback, DueEvery75MsWhilePacketsWaitAndAtOnceAfter100) {
  ZephTwccRecorder r;
  ASSERT_EQ(zeph_twcc_recorder_init(&r, kOurs, kVideoSsrc), 0);
  int64_t next = 0;
  EXPECT_FALSE(zeph_twcc_due(&r, 0, &next));
  EXPECT_EQ(next, INT64_MAX);
  zeph_twcc_record(&r, 1, 1000000);
  ASSERT_TRUE(zeph_twcc_due(&r, 1000000, &next));  // nothing sent yet
  write_one(&r, 1000000);
  zeph_twcc_record(&r, 2, 1010000);
  EXPECT_FALSE(zeph_twcc_due(&r, 1074999, &next));
  EXPECT_EQ(next, 1075000);
  EXPECT_TRUE(zeph_twcc_due(&r, 1075000, &next));
  write_one(&r, 1075000);
  for (uint16_t s = 3; s < 102; ++s) EXPECT_FALSE(zeph_twcc_record(&r, s, 1080000 + s)) << s;
  EXPECT_TRUE(zeph_twcc_record(&r, 102, 1080500)) << "the 100th waiting packet";
  EXPECT_TRUE(zeph_twcc_due(&r, 1080500, &next));
  zeph_twcc_recorder_destroy(&r);
}

// Hostile sequences: the same number forever, numbers running backwards,
// jumps across the whole 16-bit space. Memory is the fixed window; every
// packet written stays within its size and reads back cleanly.
TEST(TwccFeedback, HostileSequencesStayBounded) {
  struct Case {
    const char* name;
    uint16_t (*seq)(int i);
  };
  const Case cases[] = {
      {"same number", [](int) { return static_cast<uint16_t>(7); }},
      {"backwards", [](int i) { return static_cast<uint16_t>(60000 - i); }},
      {"jumps", [](int i) { return static_cast<uint16_t>(i * 20011); }},
      {"half-space swings", [](int i) { return static_cast<uint16_t>((i % 2) * 32768 + i); }},
  };
  for (const Case& c : cases) {
    ZephTwccRecorder r;
    ASSERT_EQ(zeph_twcc_recorder_init(&r, kOurs, kVideoSsrc), 0);
    int64_t now = 1000000;
    size_t packets = 0;
    for (int i = 0; i < 20000; ++i) {
      now += 997;  // also crosses the 16-bit delta range over time
      bool at_once = zeph_twcc_record(&r, c.seq(i), now);
      int64_t next = 0;
      if (!at_once && !zeph_twcc_due(&r, now, &next)) continue;
      bool more = true;
      for (int round = 0; more && round < 64; ++round) {
        Bytes out = write_one(&r, now, &more);
        if (out.empty()) break;
        ASSERT_LE(out.size(), static_cast<size_t>(ZEPH_TWCC_MAX_PACKET)) << c.name;
        twcc_test::Feedback fb;
        ASSERT_TRUE(twcc_test::read_feedback(out.data(), out.size(), &fb)) << c.name << " at " << i;
        ++packets;
      }
      EXPECT_LE(r.pending, ZEPH_TWCC_WINDOW) << c.name;
    }
    EXPECT_GT(packets, 0u) << c.name;
    zeph_twcc_recorder_destroy(&r);
  }
}

// An RTP datagram with a one-byte extension block carrying the transport-wide
// sequence number under `id`.
Bytes with_twcc(Packet p, uint8_t id, uint16_t transport_seq, uint8_t pt) {
  Bytes plain = rtp_bytes(p, pt);
  Bytes b(plain.begin(), plain.begin() + 12);
  b[0] |= 0x10;
  Bytes ext = {0xBE, 0xDE, 0x00, 0x01, static_cast<uint8_t>(id << 4 | 1), static_cast<uint8_t>(transport_seq >> 8),
               static_cast<uint8_t>(transport_seq), 0x00};
  b.insert(b.end(), ext.begin(), ext.end());
  b.insert(b.end(), plain.begin() + 12, plain.end());
  return b;
}

TEST(TwccFeedback, PlayStreamRecordsAudioAndVideoAndFeedsBackOnlyWhenNegotiated) {
  for (int32_t id : {5, -1}) {
    FakeClock clock;
    PlayHarness h(0, 1, kOurs, id);
    uint16_t transport = 65500;
    for (uint16_t i = 0; i < 99; ++i) {
      Packet p;
      p.seq = static_cast<uint16_t>(1000 + i);
      p.ts = i * 960u;
      p.marker = true;
      p.payload = i % 2 ? Bytes{0xF8, 1, 2} : nal264(1, 40, 1);
      p.ssrc = i % 2 ? kAudioSsrc : kVideoSsrc;
      if (i == 40) ++transport;  // one lost on the way
      Bytes b = with_twcc(p, 5, transport++, i % 2 ? 111 : 125);
      ASSERT_EQ(zeph_play_on_rtp(h.stream, b.data(), static_cast<int32_t>(b.size())), 0);
      clock.advance_ms(1);
    }
    auto feedback = [&] {
      std::vector<twcc_test::Feedback> out;
      for (const ZephRtcpPacket* p : h.rtcp_of_type(ZEPH_RTCP_RTPFB)) {
        twcc_test::Feedback fb;
        if (zeph_rtcp_count(p) == 15 && twcc_test::read_feedback(p->data, static_cast<size_t>(p->nb_bytes), &fb)) {
          out.push_back(fb);
        }
      }
      return out;
    };
    if (id < 0) {
      clock.advance_ms(200);
      zeph_play_stream_poll(h.stream, zeph_now_us());
      EXPECT_TRUE(feedback().empty()) << "not negotiated: none";
      continue;
    }
    EXPECT_TRUE(feedback().empty()) << "99 packets wait for the poll";
    // The 100th packet sends at once.
    Packet p;
    p.seq = 2000, p.ts = 0, p.marker = true, p.payload = nal264(1, 40, 1);
    Bytes b = with_twcc(p, 5, transport++, 125);
    ASSERT_EQ(zeph_play_on_rtp(h.stream, b.data(), static_cast<int32_t>(b.size())), 0);
    auto fbs = feedback();
    ASSERT_EQ(fbs.size(), 1u);
    EXPECT_EQ(fbs[0].sender_ssrc, kOurs);
    EXPECT_EQ(fbs[0].media_ssrc, kVideoSsrc);
    EXPECT_EQ(fbs[0].base, 65500);
    ASSERT_EQ(fbs[0].statuses.size(), 101u);
    int received = 0;
    for (const twcc_test::Status& s : fbs[0].statuses) received += s.received;
    EXPECT_EQ(received, 100);
    EXPECT_FALSE(fbs[0].statuses[40].received);
    // Later packets go out from the poll, 75 ms after the last feedback.
    b = with_twcc(p, 5, transport++, 125);
    ASSERT_EQ(zeph_play_on_rtp(h.stream, b.data(), static_cast<int32_t>(b.size())), 0);
    int64_t next = zeph_play_stream_poll(h.stream, zeph_now_us());
    // The poll's deadline is the earliest of its units (the NACK for 40 may
    // come first); the feedback's own is one interval on.
    EXPECT_LE(next, zeph_now_us() + ZEPH_TWCC_INTERVAL_US);
    clock.advance_ms(75);
    zeph_play_stream_poll(h.stream, zeph_now_us());
    EXPECT_EQ(feedback().size(), 2u);
  }
}

// The publishing side numbers every packet, audio and video alike, with one
// transport-wide counter when the peer accepted the extension.
TEST(TwccFeedback, PacketizerNumbersAudioAndVideoWithOneCounter) {
  struct Sent {
    static int32_t hook(void* user, uint8_t* bytes, int32_t length, int32_t) {
      static_cast<std::vector<Bytes>*>(user)->emplace_back(bytes, bytes + length);
      return 0;
    }
  };
  std::vector<Bytes> sent;
  ZephPublishHooks hooks;
  hooks.user = &sent;
  hooks.send_rtp = &Sent::hook;
  ZephPublishStream* publish = nullptr;
  ZephRtpPacketizer* packetizer = nullptr;
  ASSERT_EQ(zeph_publish_stream_create(0, kAudioSsrc, kVideoSsrc, &hooks, &publish), 0);
  ASSERT_EQ(zeph_packetizer_create(0, kVideoSsrc, kAudioSsrc, nullptr, nullptr, &packetizer), 0);
  packetizer->twcc_id = 3;
  packetizer->transport_sequence = 65534;
  Bytes opus = {0xF8, 1, 2, 3};
  Bytes big = nal264(1, 3000, 7);  // two fragments
  ZephFrame a;
  a.payload = opus.data(), a.size = static_cast<int32_t>(opus.size());
  ZephFrame v;
  v.payload = big.data(), v.size = static_cast<int32_t>(big.size());
  ASSERT_EQ(zeph_publish_audio(publish, packetizer, &a), 0);
  ASSERT_EQ(zeph_publish_video(publish, packetizer, &v), 0);
  ASSERT_EQ(zeph_publish_audio(publish, packetizer, &a), 0);
  ASSERT_GE(sent.size(), 4u);
  std::vector<uint16_t> numbers;
  for (const Bytes& b : sent) {
    uint16_t n = 0;
    ASSERT_TRUE(zeph_twcc_sequence_of(b.data(), static_cast<int32_t>(b.size()), 3, &n));
    numbers.push_back(n);
  }
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], static_cast<uint16_t>(65534 + i));
  uint16_t n = 0;
  EXPECT_FALSE(zeph_twcc_sequence_of(sent[0].data(), static_cast<int32_t>(sent[0].size()), 4, &n)) << "another id";
  zeph_packetizer_destroy(packetizer);
  zeph_publish_stream_destroy(publish);
}

}  // namespace
