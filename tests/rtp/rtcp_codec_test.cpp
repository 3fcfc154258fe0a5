/*
 * Table-driven tests for the RTCP codec. Compound packets are decoded from byte vectors and each
 * resulting record is compared field by field. NACK lists are built, encoded and read back. The
 * fixed-form RR, XR RRTR and PLI writers are checked byte for byte and then decoded again by the
 * compound decoder. Decoded records point into the caller's bytes, so the tests keep the input
 * vector alive until they destroy the compound or packet that holds the lost lists. Error cases
 * also compare the lines captured by LogCapture: the failing size check comes first and the decode
 * line naming the packet comes last.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "rtp/rtcp_codec.h"
#include "rtp_test_support.h"

namespace {

// Expected view of one decoded record. The fields after offset default to zero, so a short
// initialiser such as {206, 1, 0x22222222, 8, 0x33333333} sets only type, count, sender, offset
// and media SSRC. The test body compares the remaining fields only for the packet type they belong
// to.
struct WantRecord {
  uint8_t type;
  uint8_t count;
  uint32_t sender_ssrc;
  int32_t offset;  // of the packet's first byte in the compound
  // Compared for RTPFB and PSFB records. Feedback with other FMT values still carries it: the RPSI
  // at offset 12 keeps media SSRC 3 and the RTPFB FMT=15 keeps 0.
  uint32_t media_ssrc = 0;           // RTPFB NACK / PSFB
  // Expected in serial order without duplicates. PID 10 with BLP 0x8001 sets bits 0 and 15, which
  // adds 10+1 and 10+16 to give {10, 11, 26}. PID 65534 with BLP 7 gives {65534, 65535, 0, 1}
  // across the wrap.
  std::vector<uint16_t> lost = {};   // RTPFB NACK
  // Only the first report block is kept. With RC=2 the second block's SSRC 0x44444444 never
  // appears, and an RR with RC=0 produces no record at all.
  uint32_t block_ssrc = 0;           // RR
  uint32_t block_highest = 0;        // RR
  // NTP seconds in the high 32 bits and the fraction in the low 32 bits, so 1 and 0x80000000 give
  // 0x0000000180000000.
  uint64_t ntp = 0;                  // SR
};

// want lists every record expected after decoding, including those decoded before a failure.
// want_err is 0 on success.
struct CompoundCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::vector<WantRecord> want;
  int32_t want_err;
  // Lines in capture order: the specific size check, then the decode rtcp line with the type and
  // count of the packet being read. For example, an SR with RC=1 needs 28 + 24 bytes and logs
  // require 52; an RR needs 8 + 24 and logs require 32.
  std::vector<std::string> want_log;
};

// The length field counts 32-bit words after the first four bytes. So length 6 is 28 bytes, and
// the SDES in the first case starts at offset 28. Report blocks and media SSRCs must fit inside
// the packet's own length, not just inside the buffer. A bare header of length 0 fails with
// require 8. Bytes left over after the last whole packet fail the same way, and the earlier
// records are kept. A lone trailing byte logs type=0, while the three-byte tail logs type=200.
const std::vector<CompoundCase> kCompoundCases = {
    {"sr then sdes",
     {
         0x80, 200, 0x00, 0x06,   // SR, RC=0, length 6
         0x11, 0x11, 0x11, 0x11,  // sender SSRC
         0x00, 0x00, 0x00, 0x01,  // NTP seconds
         0x80, 0x00, 0x00, 0x00,  // NTP fraction
         0x00, 0x00, 0x00, 0x03,  // RTP timestamp
         0x00, 0x00, 0x00, 0x04,  // packet count
         0x00, 0x00, 0x00, 0x05,  // octet count
         0x81, 202, 0x00, 0x02,   // SDES, SC=1, length 2
         0x11, 0x11, 0x11, 0x11,  // SSRC
         0x01, 0x01, 0x41, 0x00,  // CNAME "A", end
     },
     {{200, 0, 0x11111111, 0, 0, {}, 0, 0, 0x0000000180000000ull}, {202, 1, 0x11111111, 28}},
     0, {}},
    {"rr without report block is skipped",
     {
         0x80, 201, 0x00, 0x01, 0x22, 0x22, 0x22, 0x22,  // RR, RC=0
         0x81, 206, 0x00, 0x02,                          // PSFB PLI, length 2
         0x22, 0x22, 0x22, 0x22, 0x33, 0x33, 0x33, 0x33,  // sender, media SSRC
     },
     {{206, 1, 0x22222222, 8, 0x33333333}},
     0, {}},
    {"rr with two blocks keeps the first",
     {
         0x82, 201, 0x00, 0x0D,   // RR, RC=2, length 13
         0x22, 0x22, 0x22, 0x22,  // sender SSRC
         0x33, 0x33, 0x33, 0x33,  // block 1: SSRC
         0x01, 0x00, 0x00, 0x02,  // fraction 1, cumulative 2
         0x00, 0x01, 0x00, 0x05,  // extended highest sequence
         0x00, 0x00, 0x00, 0x00,  // jitter
         0x00, 0x00, 0x00, 0x00,  // LSR
         0x00, 0x00, 0x00, 0x00,  // DLSR
         0x44, 0x44, 0x44, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // block 2
     },
     {{201, 2, 0x22222222, 0, 0, {}, 0x33333333, 0x00010005}},
     0, {}},
    {"nack pid 10 blp 0x8001",
     {
         0x81, 205, 0x00, 0x03,   // RTPFB FMT=1, length 3
         0x01, 0x02, 0x03, 0x04,  // sender SSRC
         0x05, 0x06, 0x07, 0x08,  // media SSRC
         0x00, 0x0A, 0x80, 0x01,  // PID 10, BLP bits 0 and 15
     },
     {{205, 1, 0x01020304, 0, 0x05060708, {10, 11, 26}}},
     0, {}},
    {"nack across the wrap",
     {0x81, 205, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 2,
      0xFF, 0xFE, 0x00, 0x07},  // PID 65534, bits 0-2
     {{205, 1, 1, 0, 2, {65534, 65535, 0, 1}}},
     0, {}},
    {"nack pairs out of order with overlap",
     {0x81, 205, 0x00, 0x04, 0, 0, 0, 1, 0, 0, 0, 2,
      0x00, 0x14, 0x00, 0x01,   // PID 20, 21
      0x00, 0x0A, 0x04, 0x00},  // PID 10, 21 again
     {{205, 1, 1, 0, 2, {10, 20, 21}}},
     0, {}},
    {"other feedback keeps the common fields",
     {
         0x8F, 205, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 2,  // RTPFB FMT=15
         0x83, 206, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 3, 0x01, 0x02, 0x03, 0x04,  // RPSI
         0x82, 206, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 4, 0x00, 0x00, 0x00, 0x00,  // SLI
         0x8F, 206, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 5,  // PSFB FMT=15
     },
     {{205, 15, 1, 0}, {206, 3, 1, 12, 3}, {206, 2, 1, 28, 0}, {206, 15, 1, 44, 5}},
     0, {}},
    {"xr bye and app keep the common fields",
     {
         0x80, 207, 0x00, 0x04, 0, 0, 0, 7,  // XR with an RRTR block
         0x04, 0x00, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 2,
         0x81, 203, 0x00, 0x01, 0, 0, 0, 7,                  // BYE
         0x80, 204, 0x00, 0x02, 0, 0, 0, 7, 'n', 'a', 'm', 'e',  // APP
     },
     {{207, 0, 7, 0}, {203, 1, 7, 20}, {204, 0, 7, 28}},
     0, {}},
    {"fewer than 8 bytes",
     {0x80, 200, 0x00},
     {}, kZephErrorRtcpSize,
     {"Zeph Error(5007): require 8", "Zeph Error(5007): decode rtcp type=200 rc=0"}},
    {"second packet claims more words than remain",
     {
         0x81, 206, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 2,  // PLI
         0x81, 201, 0x00, 0x07, 0, 0, 0, 1,              // RR of 32 bytes, 8 present
     },
     {{206, 1, 1, 0, 2}}, kZephErrorRtcpSize,
     {"Zeph Error(5007): header require payload len=28, buffer left=4",
      "Zeph Error(5007): decode rtcp type=201 rc=1"}},
    {"unknown type claims more words than remain",
     {0x80, 204, 0x00, 0x03, 0, 0, 0, 1},
     {}, kZephErrorRtcpSize,
     {"Zeph Error(5007): payload require payload len=12, buffer left=4",
      "Zeph Error(5007): decode rtcp type=204 rc=0"}},
    {"sr report block outside its length",
     {0x81, 200, 0x00, 0x06, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      // the next packet would be read as the report block
      0x81, 206, 0x00, 0x05, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {}, kZephErrorRtcpSize,
     {"Zeph Error(5007): require 52", "Zeph Error(5007): decode rtcp type=200 rc=1"}},
    {"rr report block outside its length",
     {0x81, 201, 0x00, 0x01, 0, 0, 0, 1,
      0x81, 206, 0x00, 0x05, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {}, kZephErrorRtcpSize,
     {"Zeph Error(5007): require 32", "Zeph Error(5007): decode rtcp type=201 rc=1"}},
    {"nack without media ssrc",
     {0x81, 205, 0x00, 0x01, 0, 0, 0, 1, 0x81, 205, 0x00, 0x01, 0, 0, 0, 1},
     {}, kZephErrorRtcpSize,
     {"Zeph Error(5007): require 12", "Zeph Error(5007): decode rtcp type=205 rc=1"}},
    {"pli without media ssrc",
     {0x81, 206, 0x00, 0x01, 0, 0, 0, 1},
     {}, kZephErrorRtcpSize,
     {"Zeph Error(5007): require 12", "Zeph Error(5007): decode rtcp type=206 rc=1"}},
    {"bare header of length 0",
     {0x80, 203, 0x00, 0x00, 0x81, 206, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 2},
     {}, kZephErrorRtcpSize,
     {"Zeph Error(5007): require 8", "Zeph Error(5007): decode rtcp type=203 rc=0"}},
    {"trailing bytes after a packet",
     {0x81, 206, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 2, 0x80, 0xC8, 0x00},
     {{206, 1, 1, 0, 2}}, kZephErrorRtcpSize,
     {"Zeph Error(5007): require 8", "Zeph Error(5007): decode rtcp type=200 rc=0"}},
    {"single trailing byte",
     {0x81, 206, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 2, 0x80},
     {{206, 1, 1, 0, 2}}, kZephErrorRtcpSize,
     {"Zeph Error(5007): require 8", "Zeph Error(5007): decode rtcp type=0 rc=0"}},
};

// Lets gtest name a parameter by its case name instead of printing the whole struct with its byte
// vectors.
void PrintTo(const CompoundCase& c, std::ostream* os) { *os << c.name; }

class CompoundDecodeTest : public ::testing::TestWithParam<CompoundCase> {};

TEST_P(CompoundDecodeTest, Decodes) {
  const CompoundCase& c = GetParam();
  // Copied so that pointers in the decoded records can be compared against this vector's own
  // storage.
  std::vector<uint8_t> bytes = c.bytes;
  ZephBuffer b = cursor_over(bytes);
  ZephRtcpCompound compound;
  LogCapture log;
  ASSERT_EQ(zeph_rtcp_decode_compound(&compound, &b), c.want_err);
  EXPECT_EQ(log.lines(), c.want_log);
  // The compound records the whole input's start and size even when decoding stops part way.
  EXPECT_EQ(compound.data, bytes.data());
  EXPECT_EQ(compound.size, static_cast<int32_t>(bytes.size()));
  if (c.want_err == 0) {
    // After a full success the cursor has consumed every byte.
    EXPECT_EQ(zeph_buffer_left(&b), 0);
  }
  // On failure the records decoded so far stay with the caller.
  ASSERT_EQ(compound.count, static_cast<int32_t>(c.want.size()));
  for (int32_t i = 0; i < compound.count; ++i) {
    SCOPED_TRACE(i);
    const ZephRtcpPacket& p = compound.packets[i];
    const WantRecord& w = c.want[i];
    EXPECT_EQ(p.packet_type, w.type);
    EXPECT_EQ(zeph_rtcp_count(&p), w.count);
    EXPECT_EQ(p.sender_ssrc, w.sender_ssrc);
    EXPECT_EQ(p.data, bytes.data() + w.offset);
    // Each record's byte count runs from its own start to the end of the whole input, not just
    // over its own packet. For example, the SDES at offset 28 of the 40-byte first case has 12.
    EXPECT_EQ(p.nb_bytes, static_cast<int32_t>(bytes.size()) - w.offset);
    if (p.packet_type == ZEPH_RTCP_SR) {
      EXPECT_EQ(p.sender_info.ntp, w.ntp);
      // The SR records in the table all carry RTP timestamp 3, packet count 4 and octet count 5,
      // so these values are fixed here.
      EXPECT_EQ(p.sender_info.rtp_timestamp, 3u);
      EXPECT_EQ(p.sender_info.packet_count, 4u);
      EXPECT_EQ(p.sender_info.octet_count, 5u);
    }
    if (p.packet_type == ZEPH_RTCP_RR) {
      EXPECT_EQ(p.report_block.ssrc, w.block_ssrc);
      // Fixed for the same reason: the RR records in the table have fraction 1 and cumulative 2 in
      // their first block.
      EXPECT_EQ(p.report_block.fraction_lost, 1);
      EXPECT_EQ(p.report_block.cumulative_lost, 2u);
      EXPECT_EQ(p.report_block.highest_sequence, w.block_highest);
    }
    if (p.packet_type == ZEPH_RTCP_RTPFB) {
      EXPECT_EQ(p.nack.media_ssrc, w.media_ssrc);
      // Compared as a vector, so both the order and any duplicates count.
      EXPECT_EQ(std::vector<uint16_t>(p.nack.lost, p.nack.lost + p.nack.count), w.lost);
    }
    if (p.packet_type == ZEPH_RTCP_PSFB) {
      EXPECT_EQ(p.psfb.media_ssrc, w.media_ssrc);
    }
  }
  // Releases the lost lists owned by the records.
  zeph_rtcp_compound_destroy(&compound);
}

INSTANTIATE_TEST_SUITE_P(Table, CompoundDecodeTest, ::testing::ValuesIn(kCompoundCases), CaseName());

// Twelve NACK packets must all come back in input order. A later decode into the same compound
// replaces the first decode's records rather than adding to them.
TEST(RtcpCompound, ManyPacketsGrowTheArrayAndDecodeReplacesOldRecords) {
  std::vector<uint8_t> bytes;
  for (uint8_t i = 0; i < 12; ++i) {
    // Length 3 words: header, sender SSRC i, media SSRC 9 and one pair with PID i and no BLP bits,
    // so each record lists only i.
    bytes.insert(bytes.end(), {0x81, 205, 0x00, 0x03, 0, 0, 0, i, 0, 0, 0, 9, 0x00, i, 0x00, 0x00});
  }
  ZephRtcpCompound compound;
  ZephBuffer b = cursor_over(bytes);
  ASSERT_EQ(zeph_rtcp_decode_compound(&compound, &b), 0);
  ASSERT_EQ(compound.count, 12);
  for (int32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(compound.packets[i].sender_ssrc, static_cast<uint32_t>(i));
    ASSERT_EQ(compound.packets[i].nack.count, 1);
    EXPECT_EQ(compound.packets[i].nack.lost[0], i);
  }
  // A second decode into the same compound starts afresh (the leak checker
  // sees the lost lists of the first one freed).
  std::vector<uint8_t> pli = {0x81, 206, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 2};
  b = cursor_over(pli);
  ASSERT_EQ(zeph_rtcp_decode_compound(&compound, &b), 0);
  EXPECT_EQ(compound.count, 1);
  zeph_rtcp_compound_destroy(&compound);
}

// Adds in arbitrary order, with repeats, must give a list sorted in serial-number order. For base
// 65530, offsets 9 and 12 wrap to 3 and 6, yet they still sort after 65535: 65530, 65531, 65533,
// 65535, 3, 6.
TEST(RtcpNackList, SerialOrderWithoutDuplicates) {
  // From start values on both sides of the wrap.
  for (uint16_t base : {uint16_t{0}, uint16_t{100}, uint16_t{65530}, uint16_t{65535}}) {
    SCOPED_TRACE(base);
    ZephRtcpNack nack;
    const int offsets[] = {5, 1, 9, 1, 0, 12, 5, 3};
    for (int o : offsets) ASSERT_EQ(zeph_rtcp_nack_add(&nack, static_cast<uint16_t>(base + o)), 0);
    std::vector<uint16_t> want;
    for (int o : {0, 1, 3, 5, 9, 12}) want.push_back(static_cast<uint16_t>(base + o));
    EXPECT_EQ(std::vector<uint16_t>(nack.lost, nack.lost + nack.count), want);
    ZephRtcpPacket p;
    // Handing the list to a packet lets zeph_rtcp_packet_destroy release it.
    p.nack = nack;
    zeph_rtcp_packet_destroy(&p);
  }
}

// Builds a NACK packet whose sender and media SSRC share one value. Losses go through
// zeph_rtcp_nack_add, so the encoder sees a sorted list; the add results are not checked.
ZephRtcpPacket nack_packet(const std::vector<uint16_t>& lost) {
  ZephRtcpPacket p;
  p.sender_ssrc = 0x0A0B0C0D;
  p.nack.media_ssrc = 0x0A0B0C0D;
  for (uint16_t s : lost) zeph_rtcp_nack_add(&p.nack, s);
  return p;
}

// Encodes into exactly ZEPH_RTCP_BUFFER_SIZE bytes, the room the encoder insists on, then trims
// the vector to the bytes written.
std::vector<uint8_t> encode_nack(ZephRtcpPacket* p) {
  std::vector<uint8_t> out(ZEPH_RTCP_BUFFER_SIZE);
  ZephBuffer b = cursor_over(out);
  EXPECT_EQ(zeph_rtcp_encode_nack(p, &b), 0);
  out.resize(static_cast<size_t>(zeph_buffer_used(&b)));
  return out;
}

struct NackEncodeCase {
  const char* name;
  std::vector<uint16_t> lost;
  std::vector<uint8_t> want_fci;  // after the 12-byte header
};

TEST(RtcpNackEncode, Table) {
  // PID 100 covers 101 to 116 through BLP bits 0 to 15, so 101 and 116 share its pair. 117 is 17
  // past 100 and starts a new pair, and 200 starts another. An empty list still writes the 12-byte
  // header with no pairs.
  const NackEncodeCase cases[] = {
      {"three pairs",
       {100, 101, 116, 117, 200},
       {0x00, 0x64, 0x80, 0x01,    // PID 100: 101 (bit 0) and 116 (bit 15)
        0x00, 0x75, 0x00, 0x00,    // PID 117
        0x00, 0xC8, 0x00, 0x00}},  // PID 200
      {"across the wrap", {65534, 65535, 0, 1}, {0xFF, 0xFE, 0x00, 0x07}},
      {"single", {7}, {0x00, 0x07, 0x00, 0x00}},
      {"empty", {}, {}},
  };
  for (const NackEncodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZephRtcpPacket p = nack_packet(c.lost);
    std::vector<uint8_t> got = encode_nack(&p);
    // Counts words after the first four bytes: two SSRC words plus one word per pair, so three
    // pairs give 5 and an empty list gives 2.
    const uint16_t length = static_cast<uint16_t>(c.want_fci.size() / 4 + 2);
    std::vector<uint8_t> want = {
        0x81, 205, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length),  // V=2 FMT=1, RTPFB
        0x0A, 0x0B, 0x0C, 0x0D,  // sender SSRC
        0x0A, 0x0B, 0x0C, 0x0D,  // media SSRC
    };
    want.insert(want.end(), c.want_fci.begin(), c.want_fci.end());
    EXPECT_EQ(got, want);
    zeph_rtcp_packet_destroy(&p);
  }
}

// Losses encoded from bases that put the run across 65535 to 0 must decode back to the same list
// in the same order.
TEST(RtcpNackEncode, RoundTripsFromBothSidesOfTheWrap) {
  for (uint16_t base : {uint16_t{0}, uint16_t{65500}, uint16_t{65535}, uint16_t{32767}}) {
    SCOPED_TRACE(base);
    std::vector<uint16_t> lost;
    for (int o : {0, 1, 2, 16, 17, 18, 40, 41, 57, 58, 200}) lost.push_back(static_cast<uint16_t>(base + o));
    ZephRtcpPacket p = nack_packet(lost);
    std::vector<uint8_t> bytes = encode_nack(&p);
    // Freed before decoding, since the encoded bytes are in their own vector.
    zeph_rtcp_packet_destroy(&p);

    ZephRtcpCompound compound;
    ZephBuffer b = cursor_over(bytes);
    ASSERT_EQ(zeph_rtcp_decode_compound(&compound, &b), 0);
    ASSERT_EQ(compound.count, 1);
    const ZephRtcpNack& back = compound.packets[0].nack;
    EXPECT_EQ(std::vector<uint16_t>(back.lost, back.lost + back.count), lost);
    zeph_rtcp_compound_destroy(&compound);
  }
}

// The encoder checks for ZEPH_RTCP_BUFFER_SIZE bytes of room up front, not for the packet's actual
// size. Even a one-loss NACK fails with one byte less, logs requires 1500 bytes and writes
// nothing.
TEST(RtcpNackEncode, NeedsAFullBufferOfRoom) {
  ZephRtcpPacket p = nack_packet({1});
  std::vector<uint8_t> out(ZEPH_RTCP_BUFFER_SIZE - 1);
  ZephBuffer b = cursor_over(out);
  LogCapture log;
  EXPECT_EQ(zeph_rtcp_encode_nack(&p, &b), kZephErrorRtcpSize);
  EXPECT_EQ(log.lines(), std::vector<std::string>{zeph_error_line(5007, "requires 1500 bytes")});
  EXPECT_EQ(zeph_buffer_used(&b), 0);
  zeph_rtcp_packet_destroy(&p);
}

TEST(RtcpNackEncode, ScatteredLossesStayInsideTheBuffer) {
  // 600 numbers 17 apart need 600 pairs, more than 1500 bytes hold: the
  // packet keeps the oldest pairs that fit and stays decodable.
  std::vector<uint16_t> lost;
  for (int i = 0; i < 600; ++i) lost.push_back(static_cast<uint16_t>(i * 17));
  ZephRtcpPacket p = nack_packet(lost);
  // The vector is 64 bytes larger than the cursor's limit and filled with 0xEE, so any write past
  // ZEPH_RTCP_BUFFER_SIZE would change the guard bytes checked below.
  std::vector<uint8_t> guarded(ZEPH_RTCP_BUFFER_SIZE + 64, 0xEE);
  ZephBuffer b;
  zeph_buffer_init(&b, guarded.data(), ZEPH_RTCP_BUFFER_SIZE);
  LogCapture log;
  ASSERT_EQ(zeph_rtcp_encode_nack(&p, &b), 0);
  zeph_rtcp_packet_destroy(&p);
  // A 12-byte header, then as many 4-byte pairs as fit: (1500 - 12) / 4 = 372.
  const int32_t pairs = (ZEPH_RTCP_BUFFER_SIZE - 12) / 4;
  EXPECT_EQ(zeph_buffer_used(&b), 12 + 4 * pairs);
  EXPECT_TRUE(std::all_of(guarded.begin() + ZEPH_RTCP_BUFFER_SIZE, guarded.end(), [](uint8_t x) { return x == 0xEE; }));

  ZephRtcpCompound compound;
  ZephBuffer in;
  // Decodes only the bytes written, straight from the guarded storage.
  zeph_buffer_init(&in, guarded.data(), zeph_buffer_used(&b));
  ASSERT_EQ(zeph_rtcp_decode_compound(&compound, &in), 0);
  ASSERT_EQ(compound.packets[0].nack.count, pairs);
  // Numbers 17 apart are beyond BLP's reach of 16, so each pair carries one loss and the last one
  // kept is 371 * 17 = 6307.
  EXPECT_EQ(compound.packets[0].nack.lost[pairs - 1], static_cast<uint16_t>((pairs - 1) * 17));
  zeph_rtcp_compound_destroy(&compound);
}

TEST(RtcpWriters, FixedFormPackets) {
  struct Case {
    const char* name;
    int32_t (*write)(ZephBuffer*);
    std::vector<uint8_t> want;
  } cases[] = {
      {"rr",
       [](ZephBuffer* b) {
         ZephReportBlock block;
         block.ssrc = 0x01020304;
         block.fraction_lost = 0x40;
         block.cumulative_lost = static_cast<uint32_t>(-3);  // more duplicates than losses
         block.highest_sequence = 0x00020010;
         block.jitter = 0x0A0B;
         block.lsr = 0x11223344;
         block.dlsr = 0x00018000;
         return zeph_rtcp_write_rr(b, 0xC0C0C0C0, &block);
       },
       {
           0x81, 201, 0x00, 0x07,   // V=2 RC=1, RR, length 7
           0xC0, 0xC0, 0xC0, 0xC0,  // sender SSRC: ours
           0x01, 0x02, 0x03, 0x04,  // report block SSRC
           0x40, 0xFF, 0xFF, 0xFD,  // fraction lost 64/256, cumulative lost -3 in 24 bits
           0x00, 0x02, 0x00, 0x10,  // extended highest sequence
           0x00, 0x00, 0x0A, 0x0B,  // jitter
           0x11, 0x22, 0x33, 0x44,  // LSR
           0x00, 0x01, 0x80, 0x00,  // DLSR
       }},
      {"xr rrtr",
       [](ZephBuffer* b) { return zeph_rtcp_write_xr_rrtr(b, 0x01020304, 0x00000E10, 0x80000000); },
       {
           0x80, 207, 0x00, 0x04,   // V=2, XR, length 4
           0x01, 0x02, 0x03, 0x04,  // SSRC
           0x04, 0x00, 0x00, 0x02,  // block type 4, reserved, block length 2
           0x00, 0x00, 0x0E, 0x10,  // NTP seconds
           0x80, 0x00, 0x00, 0x00,  // NTP fraction
       }},
      {"pli",
       [](ZephBuffer* b) { return zeph_rtcp_write_pli(b, 0x01020304); },
       {
           0x81, 206, 0x00, 0x02,   // V=2 FMT=1, PSFB, length 2
           0x01, 0x02, 0x03, 0x04,  // sender SSRC = media SSRC
           0x01, 0x02, 0x03, 0x04,  // media SSRC
       }},
  };
  // Each writer is checked three ways: exact bytes, a read back through the compound decoder, and
  // a buffer one byte too small.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(ZEPH_RTCP_BUFFER_SIZE);
    ZephBuffer b = cursor_over(out);
    ASSERT_EQ(c.write(&b), 0);
    out.resize(static_cast<size_t>(zeph_buffer_used(&b)));
    EXPECT_EQ(out, c.want);

    // The compound decoder reads back what was written.
    ZephRtcpCompound compound;
    ZephBuffer in = cursor_over(out);
    ASSERT_EQ(zeph_rtcp_decode_compound(&compound, &in), 0);
    ASSERT_EQ(compound.count, 1);
    // Only the RR case has 0xC0 at byte 4, so this picks its sender SSRC; XR and PLI both carry
    // 0x01020304.
    EXPECT_EQ(compound.packets[0].sender_ssrc, c.want[4] == 0xC0 ? 0xC0C0C0C0u : 0x01020304u);
    if (compound.packets[0].packet_type == ZEPH_RTCP_RR) {
      const ZephReportBlock& rb = compound.packets[0].report_block;
      EXPECT_EQ(rb.fraction_lost, 0x40);
      // Cumulative lost is 24 bits on the wire, so -3, written as 0xFFFFFFFD, reads back as
      // 0xFFFFFD with no sign extension.
      EXPECT_EQ(rb.cumulative_lost, 0xFFFFFDu);
      EXPECT_EQ(rb.jitter, 0x0A0Bu);
    }
    zeph_rtcp_compound_destroy(&compound);

    // One byte short writes nothing.
    std::vector<uint8_t> small(c.want.size() - 1);
    ZephBuffer s = cursor_over(small);
    LogCapture log;
    // Unlike the NACK encoder, these writers fail with kZephErrorBuffer and log their exact packet
    // size, for example requires 32 bytes for the RR.
    EXPECT_EQ(c.write(&s), kZephErrorBuffer);
    EXPECT_EQ(log.lines(), std::vector<std::string>{zeph_error_line(5011, "requires " + std::to_string(c.want.size()) +
                                                                               " bytes")});
    EXPECT_EQ(zeph_buffer_used(&s), 0);
  }
}

}  // namespace
