/*
 * Tests the RTP codec. Table cases decode whole packets and compare the header fields with the
 * payload's position and size. A second table decodes header-extension blocks through a negotiated
 * id map, and the encoder is checked byte for byte and by round trips through the decoder.
 * Extension records used for encoding live on the stack; the header points at them only while
 * encoding and is set back to nullptr afterwards. Records read by the decoder belong to the
 * packet, and zeph_rtp_packet_reset frees them. Errors are checked through captured log lines: the
 * innermost cause comes first and each outer layer adds one line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtp/rtp_codec.h"
#include "rtp_test_support.h"

namespace {

// payload_offset is counted from the first byte so it can be compared as a pointer into the test's
// own bytes.
struct RtpWant {
  uint8_t payload_type;
  bool marker;
  uint16_t sequence;
  uint32_t timestamp;
  uint32_t ssrc;
  uint8_t csrc_count;
  // The last byte's value when the P bit is set. The payload excludes those bytes: 19 bytes with a
  // 12-byte header and count 3 leave 4 payload bytes.
  uint8_t padding_length;
  int32_t payload_offset;  // from the packet start
  int32_t payload_size;
};

struct RtpDecodeCase {
  const char* name;
  std::vector<uint8_t> bytes;
  RtpWant want;
  int32_t want_err;
  const char* want_first_error;  // first error line of the chain
};

// The first byte holds V=2 in its top bits, P as 0x20, X as 0x10 and CC in the low nibble, so 0x82
// means two CSRCs and 0xB0 means padding plus extension. The second byte holds M as 0x80 with PT
// below it, so 0xEF is M=1 with 111. The payload starts after 12 + 4*CC bytes plus any extension
// block, which gives offsets 20 and 24 below. A block's word count must fit the packet, and two
// announced words logs requires 8 bytes.
const std::vector<RtpDecodeCase> kRtpDecodeCases = {
    {"plain",
     {
         0x80, 0x60, 0x12, 0x34,  // V=2, PT=96, seq=0x1234
         0x00, 0x01, 0x00, 0x02,  // timestamp
         0xAA, 0xBB, 0xCC, 0xDD,  // SSRC
         0x01, 0x02, 0x03,        // payload
     },
     {96, false, 0x1234, 0x00010002, 0xAABBCCDD, 0, 0, 12, 3},
     0,
     nullptr},
    {"marker and two csrc",
     {
         0x82, 0xEF, 0xFF, 0xFF,  // CC=2, M=1, PT=111, seq=65535
         0xFF, 0xFF, 0xFF, 0xFF,  // timestamp
         0x00, 0x00, 0x00, 0x01,  // SSRC
         0x00, 0x00, 0x00, 0x0A,  // CSRC 1
         0x00, 0x00, 0x00, 0x0B,  // CSRC 2
         0x09,                    // payload
     },
     {111, true, 65535, 0xFFFFFFFF, 1, 2, 0, 20, 1},
     0,
     nullptr},
    {"padding removed from the payload",
     {
         0xA0, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // P=1
         0x11, 0x22, 0x33, 0x44,  // payload
         0x00, 0x00, 0x03,        // 3 padding bytes, count last
     },
     {96, false, 1, 0, 1, 0, 3, 12, 4},
     0,
     nullptr},
    {"padding bit with nothing after the header",
     {0xA0, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
     {96, false, 1, 0, 1, 0, 0, 12, 0},
     0,
     nullptr},
    {"padding longer than the packet",
     {
         0xA0, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // P=1
         0x11, 0x05,  // count 5, only 2 bytes after the header
     },
     {},
     kZephErrorBuffer,
     "padding requires 5 bytes"},
    {"shorter than the fixed header",
     {0x80, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     {},
     kZephErrorBuffer,
     "requires 12+ bytes"},
    {"csrc list does not fit",
     {0x83, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // CC=3
      0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x0B},
     {},
     kZephErrorBuffer,
     "requires 12+ bytes"},
    {"two-byte header extension skipped whole",
     {
         0x90, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // X=1
         0x10, 0x00, 0x00, 0x01,  // profile 0x1000, 1 word
         0x01, 0x01, 0x7F, 0x00,  // id 1, length 1, data, padding
         0xEE,                    // payload
     },
     {96, false, 1, 0, 1, 0, 0, 20, 1},
     0,
     nullptr},
    {"one-byte extension of unknown ids and zero padding",
     {
         0x90, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // X=1
         0xBE, 0xDE, 0x00, 0x02,  // one-byte profile, 2 words
         0x30, 0x55, 0x00, 0x00,  // id 3 L=0, data, two padding bytes
         0x51, 0x01, 0x02, 0x00,  // id 5 L=1, two data bytes, padding
         0xEE, 0xEF,              // payload
     },
     {96, false, 1, 0, 1, 0, 0, 24, 2},
     0,
     nullptr},
    {"unknown extension profile",
     {0x90, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // X=1
      0x12, 0x34, 0x00, 0x00},
     {},
     kZephErrorBuffer,
     "fail to parse extension"},
    {"extension block runs past the packet",
     {0x90, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // X=1
      0xBE, 0xDE, 0x00, 0x02,  // 2 words announced
      0x30, 0x55, 0x00, 0x00},  // 1 word present
     {},
     kZephErrorBuffer,
     "requires 8 bytes"},
    {"extension block header missing",
     {0x90, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // X=1
      0xBE, 0xDE},
     {},
     kZephErrorBuffer,
     "requires 4 bytes"},
    {"element data runs past its block",
     {0x90, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // X=1
      0xBE, 0xDE, 0x00, 0x01,  // 1 word
      0x00, 0x00, 0x33, 0x01,  // padding, then id 3 L=3 with one of its 4 data bytes
      0xEE, 0xEE, 0xEE},       // payload, not part of the block
     {},
     kZephErrorBuffer,
     "requires 5 bytes"},
    {"padding after an extension block",
     {
         0xB0, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // P=1, X=1
         0xBE, 0xDE, 0x00, 0x00,  // empty block
         0x42, 0x00, 0x02,        // payload 0x42, 2 padding bytes
     },
     {96, false, 1, 0, 1, 0, 2, 16, 1},
     0,
     nullptr},
};

void PrintTo(const RtpDecodeCase& c, std::ostream* os) { *os << c.name; }

class RtpDecodeTest : public ::testing::TestWithParam<RtpDecodeCase> {};

TEST_P(RtpDecodeTest, DecodesPacket) {
  const RtpDecodeCase& c = GetParam();
  std::vector<uint8_t> bytes = c.bytes;
  ZephBuffer b = cursor_over(bytes);
  ZephRtpPacket packet;
  LogCapture log;
  int32_t err = zeph_rtp_decode_packet(&packet, &b);
  ASSERT_EQ(err, c.want_err);
  if (c.want_err != 0) {
    ASSERT_FALSE(log.lines().empty());
    // The first line names the innermost failure. For example, an element with L=3 needs one id
    // byte plus four data bytes, so it logs requires 5 bytes when it starts on the last byte of a
    // one-word block. The last line comes from the header layer.
    EXPECT_EQ(log.lines().front(), zeph_error_line(c.want_err, c.want_first_error));
    EXPECT_EQ(log.last(), zeph_error_line(c.want_err, "rtp header"));
  } else {
    // A successful decode logs nothing.
    EXPECT_TRUE(log.lines().empty());
    const ZephRtpHeader& h = packet.header;
    EXPECT_EQ(h.payload_type, c.want.payload_type);
    EXPECT_EQ(h.marker, c.want.marker);
    EXPECT_EQ(h.sequence, c.want.sequence);
    EXPECT_EQ(h.timestamp, c.want.timestamp);
    EXPECT_EQ(h.ssrc, c.want.ssrc);
    EXPECT_EQ(h.csrc_count, c.want.csrc_count);
    EXPECT_EQ(h.padding_length, c.want.padding_length);
    EXPECT_EQ(packet.payload, bytes.data() + c.want.payload_offset);
    EXPECT_EQ(packet.payload_size, c.want.payload_size);
    if (h.extensions) {
      EXPECT_FALSE(h.extensions->has_extension);  // no map: nothing recognised
    }
  }
  // Frees any extension record the decoder attached to the packet.
  zeph_rtp_packet_reset(&packet);
}

INSTANTIATE_TEST_SUITE_P(Table, RtpDecodeTest, ::testing::ValuesIn(kRtpDecodeCases), CaseName());

TEST(RtpDecode, CsrcValuesAndExtensionErrorChain) {
  std::vector<uint8_t> bytes = {0x81, 0x60, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 1, 0xDE, 0xAD, 0xBE, 0xEF};
  ZephBuffer b = cursor_over(bytes);
  ZephRtpHeader h;
  // Decoding only the header stops after the CSRC list, so with CC=1 all 16 bytes are consumed.
  ASSERT_EQ(zeph_rtp_decode_header(&b, &h), 0);
  EXPECT_EQ(h.csrc[0], 0xDEADBEEFu);
  EXPECT_EQ(zeph_buffer_left(&b), 0);

  // Every layer writes its own line once.
  std::vector<uint8_t> bad = {0x90, 0x60, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 1, 0xBE};
  b = cursor_over(bad);
  ZephRtpPacket packet;
  LogCapture log;
  EXPECT_EQ(zeph_rtp_decode_packet(&packet, &b), kZephErrorBuffer);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             zeph_error_line(5011, "requires 4 bytes"),
                             zeph_error_line(5011, "decode rtp extension"),
                             zeph_error_line(5011, "fail to parse extension"),
                             zeph_error_line(5011, "rtp header"),
                         }));
  zeph_rtp_packet_reset(&packet);
  zeph_rtp_header_reset(&h);
}

TEST(RtpDecode, IgnorePaddingLeavesTheTailAlone) {
  // A protected packet's last byte is authentication tag, not a padding count.
  std::vector<uint8_t> bytes = {0xA0, 0x60, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 1, 0x01, 0xFF};
  ZephBuffer b = cursor_over(bytes);
  ZephRtpHeader h;
  // With ignore_padding set, the P bit does not make the decoder treat the last byte (0xFF, far
  // more than the packet holds) as a count, and both bytes after the header remain unread.
  h.ignore_padding = true;
  ASSERT_EQ(zeph_rtp_decode_header(&b, &h), 0);
  EXPECT_EQ(h.padding_length, 0);
  EXPECT_EQ(zeph_buffer_left(&b), 2);
}

// Extension elements recognised through the negotiated id map.
struct ExtensionCase {
  const char* name;
  // Starts with the 0xBEDE one-byte profile and a word count. Each element byte holds the id in
  // its high nibble and the length minus one in its low nibble, so 0x31 is id 3 with two data
  // bytes and 0x50 is id 5 with one.
  std::vector<uint8_t> block;  // profile, length, elements
  // When false, a twcc element is skipped by its length without being checked, even one with a
  // length the twcc decoder would reject.
  bool decode_twcc;
  int32_t want_err;
  std::vector<std::string> want_log;
  bool want_has_extension;
  bool want_twcc;
  uint16_t want_twcc_sequence;
  bool want_level;
  uint8_t want_level_byte;
};

// Entries 1 and 2 carry the ids the comment names. An element whose id is not listed, such as id
// 4, is skipped.
const uint8_t kIdMap[3] = {0, 3, 5};  // twcc id 3, audio level id 5

// Twcc must have length nibble 1 (two data bytes) and audio level nibble 0 (one byte); other
// nibbles fail with 5006 and name the element. An element cut off by the block's end fails with
// requires 2 bytes even though a payload byte follows, because parsing stays inside the announced
// words.
const std::vector<ExtensionCase> kExtensionCases = {
    {"twcc and audio level",
     {0xBE, 0xDE, 0x00, 0x02,   //
      0x31, 0x12, 0x34,         // id 3 L=1: sequence 0x1234
      0x50, 0x85,               // id 5 L=0: V=1, level 5
      0x00, 0x00, 0x00},        // padding
     true, 0, {}, true, true, 0x1234, true, 0x85},
    {"twcc skipped when not decoded",
     {0xBE, 0xDE, 0x00, 0x01, 0x31, 0x12, 0x34, 0x00},
     false, 0, {}, false, false, 0, false, 0},
    {"twcc with length nibble 2",
     {0xBE, 0xDE, 0x00, 0x01, 0x32, 0x12, 0x34, 0x56},
     true, kZephErrorRtpInvalid,
     {"Zeph Error(5006): invalid twcc id=3, len=2", "Zeph Error(5006): decode twcc extension"},
     false, false, 0, false, 0},
    {"undecoded twcc with length nibble 2 is skipped by its length",
     {0xBE, 0xDE, 0x00, 0x01, 0x32, 0x12, 0x34, 0x56},
     false, 0, {}, false, false, 0, false, 0},
    {"audio level with length nibble 1",
     {0xBE, 0xDE, 0x00, 0x01, 0x51, 0x12, 0x34, 0x00},
     true, kZephErrorRtpInvalid,
     {"Zeph Error(5006): invalid rtp extension id=5, len=1", "Zeph Error(5006): decode audio level extension"},
     false, false, 0, false, 0},
    {"twcc cut at the block end",
     {0xBE, 0xDE, 0x00, 0x01, 0x00, 0x00, 0x31, 0x12},
     true, kZephErrorBuffer,
     {"Zeph Error(5011): requires 2 bytes", "Zeph Error(5011): decode twcc extension"},
     false, false, 0, false, 0},
    {"audio level cut at the block end",
     {0xBE, 0xDE, 0x00, 0x01, 0x00, 0x00, 0x00, 0x50},
     true, kZephErrorBuffer,
     {"Zeph Error(5011): requires 2 bytes", "Zeph Error(5011): decode audio level extension"},
     false, false, 0, false, 0},
};

void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class ExtensionDecodeTest : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionDecodeTest, DecodesElements) {
  const ExtensionCase& c = GetParam();
  std::vector<uint8_t> bytes = c.block;
  // A marker payload byte after the block: on success the cursor must stop exactly on it.
  bytes.push_back(0xEE);  // first payload byte
  ZephBuffer b = cursor_over(bytes);
  ZephRtpExtensions ext;
  ext.id_map = kIdMap;
  ext.decode_twcc = c.decode_twcc;
  LogCapture log;
  ASSERT_EQ(zeph_rtp_decode_extensions(&ext, &b), c.want_err);
  EXPECT_EQ(log.lines(), c.want_log);
  if (c.want_err == 0) {
    EXPECT_EQ(*b.position, 0xEE);
  }
  // Checked on failure too, where the expectations are all false and zero.
  EXPECT_EQ(ext.has_extension, c.want_has_extension);
  EXPECT_EQ(ext.twcc.present, c.want_twcc);
  EXPECT_EQ(ext.twcc.sequence, c.want_twcc_sequence);
  EXPECT_EQ(ext.audio_level.present, c.want_level);
  EXPECT_EQ(ext.audio_level.level, c.want_level_byte);
}

INSTANTIATE_TEST_SUITE_P(Table, ExtensionDecodeTest, ::testing::ValuesIn(kExtensionCases), CaseName());

// A second decode into the same record clears the presence flags from the first. 0x40 is id 4,
// which the map does not name, so nothing is recognised.
TEST(RtpExtensions, ReusedRecordForgetsThePreviousPacket) {
  std::vector<uint8_t> with = {0xBE, 0xDE, 0x00, 0x01, 0x50, 0x7F, 0x00, 0x00};
  std::vector<uint8_t> without = {0xBE, 0xDE, 0x00, 0x01, 0x40, 0x7F, 0x00, 0x00};
  ZephRtpExtensions ext;
  ext.id_map = kIdMap;
  ZephBuffer b = cursor_over(with);
  ASSERT_EQ(zeph_rtp_decode_extensions(&ext, &b), 0);
  ASSERT_TRUE(ext.audio_level.present);
  b = cursor_over(without);
  ASSERT_EQ(zeph_rtp_decode_extensions(&ext, &b), 0);
  EXPECT_FALSE(ext.audio_level.present);
  EXPECT_FALSE(ext.has_extension);
}

// Elements are written in the one-byte profile, twcc first and then audio level, and the block is
// padded to a whole word. Five element bytes become 8, so the length field reads 2.
TEST(RtpEncode, HeaderWithExtensionIsByteExact) {
  ZephRtpExtensions ext;
  ext.has_extension = true;
  // Presence flag, id, then value, as the expected bytes 0x31 0xAB 0xCD show.
  ext.twcc = {true, 3, 0xABCD};
  ext.audio_level = {true, 5, 0x85};
  ZephRtpHeader h;
  h.payload_type = 111;
  h.marker = true;
  h.sequence = 0x0102;
  h.timestamp = 0x03040506;
  h.ssrc = 0x0708090A;
  h.csrc_count = 1;
  h.csrc[0] = 0x11223344;
  h.extensions = &ext;
  uint8_t out[64] = {};
  ZephBuffer b;
  zeph_buffer_init(&b, out, sizeof(out));
  ASSERT_EQ(zeph_rtp_encode_header(&b, &h), 0);
  // Detached right after encoding so the header points at the stack record only while it is used.
  h.extensions = nullptr;
  const std::vector<uint8_t> want = {
      0x91, 0xEF, 0x01, 0x02,  // V=2 X=1 CC=1, M=1 PT=111, seq
      0x03, 0x04, 0x05, 0x06,  // timestamp
      0x07, 0x08, 0x09, 0x0A,  // SSRC
      0x11, 0x22, 0x33, 0x44,  // CSRC
      0xBE, 0xDE, 0x00, 0x02,  // one-byte profile, 2 words
      0x31, 0xAB, 0xCD,        // twcc id 3 L=1
      0x50, 0x85,              // audio level id 5 L=0
      0x00, 0x00, 0x00,        // padding to the word
  };
  ASSERT_EQ(zeph_buffer_used(&b), static_cast<int32_t>(want.size()));
  EXPECT_EQ(std::vector<uint8_t>(out, out + want.size()), want);
}

struct RoundTripCase {
  const char* name;
  uint8_t csrc_count;
  bool marker;
  uint8_t padding_length;
  bool twcc;
  bool level;
};

TEST(RtpEncode, RoundTrips) {
  const RoundTripCase cases[] = {
      {"bare", 0, false, 0, false, false},   {"marker and csrcs", 15, true, 0, false, false},
      {"twcc only", 0, false, 0, true, false}, {"audio level only", 2, true, 0, false, true},
      {"both elements", 0, true, 0, true, true}, {"padding", 0, false, 4, false, false},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    ZephRtpExtensions ext;
    ext.has_extension = c.twcc || c.level;
    // 65535 and 0x7F are the largest twcc sequence and 7-bit level, so dropped high bits would
    // show.
    ext.twcc = {c.twcc, 3, 65535};
    ext.audio_level = {c.level, 5, 0x7F};
    ZephRtpHeader h;
    h.payload_type = 125;
    h.marker = c.marker;
    h.sequence = 65535;
    h.timestamp = 0xFFFFFFFF;
    h.ssrc = 0x80000001;
    h.csrc_count = c.csrc_count;
    // All 15 slots are filled, but only the first csrc_count are encoded and compared; 15 is the
    // largest value the 4-bit CC field holds.
    for (uint32_t i = 0; i < 15; ++i) h.csrc[i] = 0x1000 + i;
    h.padding_length = c.padding_length;
    h.extensions = &ext;

    std::vector<uint8_t> out(1500);
    ZephBuffer b = cursor_over(out);
    ASSERT_EQ(zeph_rtp_encode_header(&b, &h), 0);
    h.extensions = nullptr;
    // Payload and padding are the packetizer's: add them as it would.
    zeph_buffer_write_u8(&b, 0x65);
    // Each padding byte holds the count, so the last byte, which the decoder reads, equals
    // padding_length and the payload size stays 1.
    for (int32_t i = 0; i < c.padding_length; ++i) zeph_buffer_write_u8(&b, c.padding_length);
    out.resize(static_cast<size_t>(zeph_buffer_used(&b)));

    ZephBuffer in = cursor_over(out);
    ZephRtpPacket p;
    // A heap record, because zeph_rtp_packet_reset frees the packet's extension record. The map
    // and decode_twcc must be set before elements are recognised.
    p.header.extensions = new ZephRtpExtensions();
    p.header.extensions->id_map = kIdMap;
    p.header.extensions->decode_twcc = true;
    ASSERT_EQ(zeph_rtp_decode_packet(&p, &in), 0);
    EXPECT_EQ(p.header.payload_type, h.payload_type);
    EXPECT_EQ(p.header.marker, h.marker);
    EXPECT_EQ(p.header.sequence, h.sequence);
    EXPECT_EQ(p.header.timestamp, h.timestamp);
    EXPECT_EQ(p.header.ssrc, h.ssrc);
    EXPECT_EQ(p.header.csrc_count, h.csrc_count);
    for (int32_t i = 0; i < h.csrc_count; ++i) EXPECT_EQ(p.header.csrc[i], h.csrc[i]);
    EXPECT_EQ(p.header.padding_length, h.padding_length);
    ASSERT_EQ(p.payload_size, 1);
    EXPECT_EQ(p.payload[0], 0x65);
    const ZephRtpExtensions* got = p.header.extensions;
    EXPECT_EQ(got->twcc.present, c.twcc);
    EXPECT_EQ(got->audio_level.present, c.level);
    if (c.twcc) {
      EXPECT_EQ(got->twcc.sequence, 65535);
    }
    if (c.level) {
      EXPECT_EQ(got->audio_level.level, 0x7F);
    }
    zeph_rtp_packet_reset(&p);
  }
}

TEST(RtpEncode, Errors) {
  ZephRtpExtensions ext;
  ext.has_extension = true;
  ext.twcc = {true, 3, 1};
  ZephRtpHeader h;
  h.extensions = &ext;
  uint8_t out[64];
  ZephBuffer b;
  LogCapture log;

  // No room for the fixed header.
  zeph_buffer_init(&b, out, 11);
  EXPECT_EQ(zeph_rtp_encode_header(&b, &h), kZephErrorBuffer);
  EXPECT_EQ(log.lines(), std::vector<std::string>{zeph_error_line(5011, "requires 12 bytes")});

  // Room for the header but not for the extension block.
  log.clear();
  // One byte short of the 8-byte block: a 4-byte block header plus twcc's 3 bytes padded to a
  // word.
  zeph_buffer_init(&b, out, 12 + 7);
  EXPECT_EQ(zeph_rtp_encode_header(&b, &h), kZephErrorBuffer);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{zeph_error_line(5011, "requires 8 bytes"),
                                                   zeph_error_line(5011, "encode rtp extension")}));

  // Id 0 would read back as padding.
  log.clear();
  ext.twcc.id = 0;
  zeph_buffer_init(&b, out, sizeof(out));
  EXPECT_EQ(zeph_rtp_encode_header(&b, &h), kZephErrorRtpInvalid);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{zeph_error_line(5006, "invalid twcc id=0, len=1"),
                                                   zeph_error_line(5006, "encode twcc extension"),
                                                   zeph_error_line(5006, "encode rtp extension")}));
  log.clear();
  ext.twcc.present = false;
  // Id 15 is also rejected for audio level, and the element layer's line comes second in the
  // chain.
  ext.audio_level = {true, 15, 0};
  zeph_buffer_init(&b, out, sizeof(out));
  EXPECT_EQ(zeph_rtp_encode_header(&b, &h), kZephErrorRtpInvalid);
  EXPECT_EQ(log.lines().at(1), zeph_error_line(5006, "encode audio level extension"));

  // More CSRCs than the record holds.
  h.extensions = nullptr;
  // Rejected with kZephErrorBuffer rather than kZephErrorRtpInvalid.
  h.csrc_count = 16;
  zeph_buffer_init(&b, out, sizeof(out));
  EXPECT_EQ(zeph_rtp_encode_header(&b, &h), kZephErrorBuffer);
}

// A two-byte-profile block of zero words still makes the decoder attach an extension record, which
// reset must free. Reset also returns fields set before decoding, such as raw_length and the
// kinds, to their defaults, with audio as the default media kind.
TEST(RtpPacket, ResetFreesExtensionsAndRestoresDefaults) {
  std::vector<uint8_t> bytes = {0x90, 0x60, 0x00, 0x01, 0, 0, 0, 7, 0, 0, 0, 1, 0x10, 0x00, 0x00, 0x00, 0x42};
  ZephBuffer b = cursor_over(bytes);
  ZephRtpPacket p;
  p.raw_length = 17;
  p.media_kind = ZEPH_MEDIA_VIDEO;
  p.payload_kind = ZEPH_PAYLOAD_FRAGMENT;
  ASSERT_EQ(zeph_rtp_decode_packet(&p, &b), 0);
  ASSERT_NE(p.header.extensions, nullptr);
  zeph_rtp_packet_reset(&p);  // the leak checker catches a record left behind
  EXPECT_EQ(p.header.extensions, nullptr);
  EXPECT_EQ(p.header.timestamp, 0u);
  EXPECT_EQ(p.header.sequence, 0);
  EXPECT_EQ(p.raw_length, 0);
  EXPECT_EQ(p.payload, nullptr);
  EXPECT_EQ(p.payload_size, 0);
  EXPECT_EQ(p.payload_kind, ZEPH_PAYLOAD_NONE);
  EXPECT_EQ(p.media_kind, ZEPH_MEDIA_AUDIO);
}

}  // namespace
