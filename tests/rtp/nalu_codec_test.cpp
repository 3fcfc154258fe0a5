/*
 * Tests the H.264 and H.265 fragment (FU-A / FU) and aggregate (STAP-A / AP) codecs byte by byte.
 * Table-driven cases feed fixed bytes through a ZephBuffer cursor and check the decoded header
 * fields, where the cursor stops, and, on failure, the exact single line captured by LogCapture.
 * Decoded aggregate units are pointers into the input plus lengths, so expectations are offsets
 * into the test's own copy of the bytes. The encode tests compare output bytes, decode them back,
 * and check refusals for too little room, a negative size and a unit too large for its two-byte
 * size field.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtp/nalu_codec.h"
#include "rtp_test_support.h"

namespace {

using DecodeFu = int32_t (*)(ZephBuffer*, ZephFuHeader*);

// One decode case. When want_err is 0, the header fields are checked along with want_data_offset,
// which is where the cursor must stop (the first fragment byte); otherwise only the logged error
// line is checked.
struct FuCase {
  const char* name;
  DecodeFu decode;
  std::vector<uint8_t> bytes;
  ZephFuHeader want;
  int32_t want_data_offset;
  int32_t want_err;
  const char* want_error;
};

// H.264 fragments leave the cursor after two header bytes and H.265 fragments after three. Each
// codec also has a cut-header case and a header-only case, which fails asking for 1 byte of
// fragment data.
const std::vector<FuCase> kFuCases = {
    {"h264 start of an IDR", zeph_h264_decode_fua,
     {0x7C,   // F=0 NRI=3 type 28
      0x85,   // S=1 E=0 type 5
      0xAA},  // fragment
     {true, false, 0x60, 5}, 2, 0, nullptr},
    {"h264 end", zeph_h264_decode_fua, {0x5C, 0x41, 0xAA, 0xBB}, {false, true, 0x40, 1}, 2, 0, nullptr},
    {"h264 header cut", zeph_h264_decode_fua, {0x7C}, {}, 0, kZephErrorBuffer, "requires 2 bytes"},
    {"h264 no fragment data", zeph_h264_decode_fua, {0x7C, 0x85}, {}, 0, kZephErrorBuffer, "requires 1 bytes"},
    {"h265 start of an IDR_W_RADL", zeph_h265_decode_fu,
     {0x62, 0x01,  // type 49, layer 0, TID 1
      0x93,        // S=1 E=0 type 19
      0xAA},
     {true, false, 49, 19}, 3, 0, nullptr},
    {"h265 end of a trailing picture", zeph_h265_decode_fu, {0x62, 0x01, 0x41, 0xAA}, {false, true, 49, 1}, 3, 0,
     nullptr},
    {"h265 header cut", zeph_h265_decode_fu, {0x62, 0x01}, {}, 0, kZephErrorBuffer,
     "decode_h265_fua2 requires 3 bytes"},
    {"h265 no fragment data", zeph_h265_decode_fu, {0x62, 0x01, 0x93}, {}, 0, kZephErrorBuffer,
     "decode_h265_fua2 requires 1 bytes"},
};

TEST(FragmentDecode, Table) {
  for (const FuCase& c : kFuCases) {
    SCOPED_TRACE(c.name);
    // The bytes are copied so that the expected cursor position can be computed against this
    // copy's address.
    std::vector<uint8_t> bytes = c.bytes;
    ZephBuffer b = cursor_over(bytes);
    ZephFuHeader fu;
    // Created before the call, so only lines logged by this decode are compared.
    LogCapture log;
    ASSERT_EQ(c.decode(&b, &fu), c.want_err);
    if (c.want_err != 0) {
      // Exactly one line must be logged; the header fields are skipped because fu is not checked
      // on a failed decode.
      EXPECT_EQ(log.lines(), std::vector<std::string>{zeph_error_line(c.want_err, c.want_error)});
      continue;
    }
    EXPECT_EQ(fu.start, c.want.start);
    EXPECT_EQ(fu.end, c.want.end);
    EXPECT_EQ(fu.header_bits, c.want.header_bits);
    EXPECT_EQ(fu.nalu_type, c.want.nalu_type);
    // Compares raw pointers: the cursor must point into the copy at the first fragment byte.
    EXPECT_EQ(b.position, bytes.data() + c.want_data_offset);
  }
}

using DecodeAggregate = int32_t (*)(ZephBuffer*, ZephNaluVector*);

// want_units gives each unit's (offset, length) from the start of the input. want_header_bits is
// checked even on failure, because cut cases still store the header they read.
struct AggregateCase {
  const char* name;
  DecodeAggregate decode;
  std::vector<uint8_t> bytes;
  int32_t want_header_bits;
  std::vector<std::pair<int32_t, int32_t>> want_units;  // (offset, length)
  int32_t want_err;
  const char* want_error;
};

// Failing cases still list the units decoded before the error: in the larger-than-left case, the
// 1-byte unit at offset 3 survives while the next claims 9 with 2 left. The forbidden-bit and
// empty cases expect header_bits 0 and no units.
const std::vector<AggregateCase> kAggregateCases = {
    {"stap-a of sps and pps", zeph_h264_decode_stap,
     {0x78,                    // F=0 NRI=3 type 24
      0x00, 0x03, 0x67, 0x42, 0x00,  // SPS, 3 bytes
      0x00, 0x02, 0x68, 0xCE},       // PPS, 2 bytes
     0x60, {{3, 3}, {8, 2}}, 0, nullptr},
    {"stap-a zero-size unit kept", zeph_h264_decode_stap, {0x18, 0x00, 0x00, 0x00, 0x01, 0x65}, 0x00,
     {{3, 0}, {5, 1}}, 0, nullptr},
    {"stap-a last unit larger than what is left", zeph_h264_decode_stap,
     {0x78, 0x00, 0x01, 0x67,  // one whole unit
      0x00, 0x09, 0x68, 0xCE}, // claims 9, 2 left
     0x60, {{3, 1}}, kZephErrorBuffer, "requires 9 bytes"},
    {"stap-a size field cut", zeph_h264_decode_stap, {0x78, 0x00, 0x01, 0x67, 0x00}, 0x60, {{3, 1}},
     kZephErrorBuffer, "requires 2 bytes"},
    {"stap-a forbidden bit", zeph_h264_decode_stap, {0xF8, 0x00, 0x01, 0x67}, 0, {}, kZephErrorBuffer,
     "forbidden_zero_bit should be zero"},
    {"stap-a empty", zeph_h264_decode_stap, {}, 0, {}, kZephErrorBuffer, "requires 1 bytes"},
    {"ap of vps sps pps", zeph_h265_decode_ap,
     {0x60, 0x01,                    // type 48, TID 1
      0x00, 0x02, 0x40, 0x01,        // VPS
      0x00, 0x02, 0x42, 0x01,        // SPS
      0x00, 0x03, 0x44, 0x01, 0xC0}, // PPS
     48, {{4, 2}, {8, 2}, {12, 3}}, 0, nullptr},
    {"ap header cut", zeph_h265_decode_ap, {0x60}, 0, {}, kZephErrorBuffer, "requires 2 bytes"},
    {"ap unit cut", zeph_h265_decode_ap, {0x60, 0x01, 0x00, 0x04, 0x40}, 48, {}, kZephErrorBuffer,
     "requires 4 bytes"},
};

TEST(AggregateDecode, Table) {
  for (const AggregateCase& c : kAggregateCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = c.bytes;
    ZephBuffer b = cursor_over(bytes);
    ZephNaluVector v;
    ASSERT_EQ(zeph_nalu_vector_init(&v), 0);
    LogCapture log;
    ASSERT_EQ(c.decode(&b, &v), c.want_err);
    if (c.want_err != 0) {
      EXPECT_EQ(log.lines(), std::vector<std::string>{zeph_error_line(c.want_err, c.want_error)});
    }
    EXPECT_EQ(v.header_bits, c.want_header_bits);
    // Units parsed before a failure stay in the vector.
    ASSERT_EQ(v.count, static_cast<int32_t>(c.want_units.size()));
    // Each unit's data must point into the input copy, not into a new buffer, so offsets are
    // compared as addresses.
    for (int32_t i = 0; i < v.count; ++i) {
      EXPECT_EQ(v.items[i].data, bytes.data() + c.want_units[i].first);
      EXPECT_EQ(v.items[i].length, c.want_units[i].second);
    }
    // Destroyed after every case, including failing ones that kept units.
    zeph_nalu_vector_destroy(&v);
  }
}

TEST(AggregateDecode, NullVector) {
  std::vector<uint8_t> bytes = {0x78, 0x00, 0x01, 0x67};
  LogCapture log;
  ZephBuffer b = cursor_over(bytes);
  EXPECT_EQ(zeph_h264_decode_stap(&b, nullptr), kZephErrorBuffer);
  // Reset, because the first call may have moved the cursor.
  b = cursor_over(bytes);
  EXPECT_EQ(zeph_h265_decode_ap(&b, nullptr), kZephErrorBuffer);
  ZephNaluVector* none = nullptr;
  EXPECT_EQ(zeph_h264_encode_stap(&b, none), kZephErrorBuffer);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{zeph_error_line(5011, "decode stap nalu vector is null!"),
                                                   zeph_error_line(5011, "decode stap nalu vector is null!"),
                                                   zeph_error_line(5011, "stap nalu vector is null!")}));
}

TEST(NaluVector, GrowsPastItsFirstCapacityAndClears) {
  // Twelve one-byte units: the vector must grow twice.
  std::vector<uint8_t> bytes = {0x78};
  // Each unit is a two-byte size of 1 and one byte from 0x41 upward, so the check can tell which
  // unit landed in which slot.
  for (int i = 0; i < 12; ++i) {
    bytes.insert(bytes.end(), {0x00, 0x01, static_cast<uint8_t>(0x41 + i)});
  }
  ZephNaluVector v;
  ASSERT_EQ(zeph_nalu_vector_init(&v), 0);
  // The starting capacity is 5, so 12 units force growth. Only capacity >= 12 is required
  // afterwards, not a particular growth step.
  EXPECT_EQ(v.capacity, 5);
  ZephBuffer b = cursor_over(bytes);
  ASSERT_EQ(zeph_h264_decode_stap(&b, &v), 0);
  ASSERT_EQ(v.count, 12);
  EXPECT_GE(v.capacity, 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(v.items[i].data[0], 0x41 + i);
  // After clear, count is 0 and items[0].data is null, so items is still there to read; destroy
  // follows.
  zeph_nalu_vector_clear(&v);
  EXPECT_EQ(v.count, 0);
  EXPECT_EQ(v.items[0].data, nullptr);
  zeph_nalu_vector_destroy(&v);
}

TEST(FragmentEncode, ByteExact) {
  const uint8_t data[] = {0xAA, 0xBB};
  uint8_t out[16] = {};
  ZephBuffer b;

  // From NAL header 0x65 (NRI 3, IDR): indicator keeps F and NRI.
  ZephFuHeader h264{true, false, 0x65 & 0xE0, 5};
  zeph_buffer_init(&b, out, sizeof(out));
  ASSERT_EQ(zeph_h264_encode_fua(&b, &h264, data, 2), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + zeph_buffer_used(&b)), (std::vector<uint8_t>{0x7C, 0x85, 0xAA, 0xBB}));

  // An end fragment of type 19 gives a third byte of 0x40 | 19 = 0x53, after the two
  // payload-header bytes 0x62, 0x01.
  ZephFuHeader h265{false, true, 49, 19};
  zeph_buffer_init(&b, out, sizeof(out));
  ASSERT_EQ(zeph_h265_encode_fu(&b, &h265, data, 2), 0);
  EXPECT_EQ(std::vector<uint8_t>(out, out + zeph_buffer_used(&b)),
            (std::vector<uint8_t>{0x62, 0x01, 0x53, 0xAA, 0xBB}));

  // A middle fragment carries neither flag; decoding gives back the header.
  ZephFuHeader middle{false, false, 0x40, 1};
  zeph_buffer_init(&b, out, sizeof(out));
  ASSERT_EQ(zeph_h264_encode_fua(&b, &middle, data, 2), 0);
  ZephBuffer in;
  // The read cursor spans exactly the bytes just written, i.e. the encoder's used count.
  zeph_buffer_init(&in, out, zeph_buffer_used(&b));
  ZephFuHeader back;
  ASSERT_EQ(zeph_h264_decode_fua(&in, &back), 0);
  EXPECT_FALSE(back.start);
  EXPECT_FALSE(back.end);
  EXPECT_EQ(back.header_bits, 0x40);
  EXPECT_EQ(back.nalu_type, 1);
  // After the two header bytes, the two data bytes remain unread.
  EXPECT_EQ(zeph_buffer_left(&in), 2);
}

// Each capacity is one short: H.264 needs 2 header + 4 data = 6 but gets 5, and H.265 needs 3 + 4
// = 7 but gets 6.
TEST(FragmentEncode, NoRoom) {
  const uint8_t data[4] = {};
  uint8_t out[8];
  ZephBuffer b;
  ZephFuHeader fu{true, false, 0x60, 5};
  LogCapture log;
  zeph_buffer_init(&b, out, 5);
  EXPECT_EQ(zeph_h264_encode_fua(&b, &fu, data, 4), kZephErrorBuffer);
  zeph_buffer_init(&b, out, 6);
  EXPECT_EQ(zeph_h265_encode_fu(&b, &fu, data, 4), kZephErrorBuffer);
  zeph_buffer_init(&b, out, 8);
  // With room enough, the negative size is refused by its own check.
  EXPECT_EQ(zeph_h264_encode_fua(&b, &fu, data, -1), kZephErrorBuffer);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{zeph_error_line(5011, "requires 6 bytes"),
                                                   zeph_error_line(5011, "requires 7 bytes"),
                                                   zeph_error_line(5011, "invalid fragment size -1")}));
  // The refused negative size leaves the last cursor with nothing written.
  EXPECT_EQ(zeph_buffer_used(&b), 0);
}

TEST(AggregateEncode, RoundTripsAndBytes) {
  uint8_t sps[] = {0x67, 0x42, 0x00, 0x1F};
  uint8_t pps[] = {0x68, 0xCE, 0x3C};
  struct Case {
    const char* name;
    int32_t (*encode)(ZephBuffer*, const ZephNaluVector*);
    DecodeAggregate decode;
    int32_t header_bits;
    std::vector<uint8_t> want;
  } cases[] = {
      {"stap-a", zeph_h264_encode_stap, zeph_h264_decode_stap, 0x60,
       {0x78, 0x00, 0x04, 0x67, 0x42, 0x00, 0x1F, 0x00, 0x03, 0x68, 0xCE, 0x3C}},
      {"ap", zeph_h265_encode_ap, zeph_h265_decode_ap, 48,
       {0x60, 0x01, 0x00, 0x04, 0x67, 0x42, 0x00, 0x1F, 0x00, 0x03, 0x68, 0xCE, 0x3C}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZephNaluVector v;
    ASSERT_EQ(zeph_nalu_vector_init(&v), 0);
    // 0x60 becomes the STAP-A indicator 0x78 (0x60 | 24), and 48 becomes the two bytes 0x60, 0x01;
    // each unit is then written as a two-byte size followed by its bytes.
    v.header_bits = c.header_bits;
    ASSERT_EQ(zeph_nalu_vector_append(&v, sps, sizeof(sps)), 0);
    ASSERT_EQ(zeph_nalu_vector_append(&v, pps, sizeof(pps)), 0);
    std::vector<uint8_t> out(64);
    ZephBuffer b = cursor_over(out);
    ASSERT_EQ(c.encode(&b, &v), 0);
    out.resize(static_cast<size_t>(zeph_buffer_used(&b)));
    EXPECT_EQ(out, c.want);

    ZephNaluVector back;
    ASSERT_EQ(zeph_nalu_vector_init(&back), 0);
    ZephBuffer in = cursor_over(out);
    ASSERT_EQ(c.decode(&in, &back), 0);
    EXPECT_EQ(back.header_bits, c.header_bits);
    ASSERT_EQ(back.count, 2);
    EXPECT_EQ(std::vector<uint8_t>(back.items[0].data, back.items[0].data + back.items[0].length),
              std::vector<uint8_t>(sps, sps + sizeof(sps)));
    EXPECT_EQ(std::vector<uint8_t>(back.items[1].data, back.items[1].data + back.items[1].length),
              std::vector<uint8_t>(pps, pps + sizeof(pps)));

    // One byte short of the last unit.
    std::vector<uint8_t> small(c.want.size() - 1);
    ZephBuffer s = cursor_over(small);
    LogCapture log;
    EXPECT_EQ(c.encode(&s, &v), kZephErrorBuffer);
    // The last unit needs a 2-byte size plus 3 bytes = 5, and with one byte missing the error asks
    // for all 5.
    EXPECT_EQ(log.last(), zeph_error_line(5011, "requires 5 bytes"));
    zeph_nalu_vector_destroy(&back);
    zeph_nalu_vector_destroy(&v);
  }
}

// 70000 is above the 65535 that a two-byte size field holds, so the encoder refuses the unit even
// though the 80000-byte output has room.
TEST(AggregateEncode, UnitTooLargeForItsSizeField) {
  std::vector<uint8_t> big(70000);
  ZephNaluVector v;
  ASSERT_EQ(zeph_nalu_vector_init(&v), 0);
  ASSERT_EQ(zeph_nalu_vector_append(&v, big.data(), static_cast<int32_t>(big.size())), 0);
  std::vector<uint8_t> out(80000);
  ZephBuffer b = cursor_over(out);
  LogCapture log;
  EXPECT_EQ(zeph_h264_encode_stap(&b, &v), kZephErrorBuffer);
  EXPECT_EQ(log.last(), zeph_error_line(5011, "invalid nalu size 70000"));
  zeph_nalu_vector_destroy(&v);
}

}  // namespace
