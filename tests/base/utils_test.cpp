/*
 * Tests the base helpers: the SSRC sequence, random text, string prefix, split and replace, the
 * growing text list, big-endian byte access, NTP conversion and the steerable fake clock.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/clock.h"
#include "base/utils.h"

TEST(Ssrc, SequenceStartsAt10101TimesPidPlusOne) {
  zeph_reset_ssrc_for_test(4);
  // With seed 4 the first value is 10101 * 4 + 1 = 40405, and each call adds one.
  EXPECT_EQ(zeph_next_ssrc(), 10101u * 4 + 1);
  EXPECT_EQ(zeph_next_ssrc(), 10101u * 4 + 2);
  EXPECT_EQ(zeph_next_ssrc(), 10101u * 4 + 3);
  // Resets to seed 0 afterwards so later tests see the sequence unseeded by this one.
  zeph_reset_ssrc_for_test(0);
}

TEST(Random, TextAndDigitsUseTheirAlphabets) {
  char text[65] = {0};
  char digits[65] = {0};
  zeph_random_text(64, text);
  zeph_random_digits(64, digits);
  EXPECT_EQ(strlen(text), 64u);
  EXPECT_EQ(strspn(text, "0123456789abcdefghijklmnopqrstuvwxyz"), 64u);
  EXPECT_EQ(strspn(digits, "0123456789"), 64u);
  // Digits appear five times in the 76-character alphabet: most characters are digits.
  char many[4001] = {0};
  zeph_random_text(4000, many);
  int d = 0;
  for (char c : std::string(many)) d += (c >= '0' && c <= '9');
  // 50 of the 76 alphabet characters are digits, so about 4000 * 50 / 76 ≈ 2632 digits are
  // expected; the bounds leave room for chance.
  EXPECT_GT(d, 2300);
  EXPECT_LT(d, 2950);
  for (int i = 0; i < 1000; ++i) {
    int32_t r = zeph_random();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 32767);
  }
}

TEST(Text, PrefixEqualNoCase) {
  struct Case {
    const char* a;
    const char* b;
    int32_t want;
  } cases[] = {
      {"OPUS", "opus", 0}, {"opus", "op", 1}, {"H264", "h264/90000", 0}, {"", "x", 0}, {"vp8", "vp9", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(zeph_prefix_equal_nocase(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(Text, SplitSkipsEmptyTokens) {
  char text[] = "a=b\r\n\r\nc  d\n";
  ZephTokenList tokens;
  ASSERT_EQ(zeph_split(text, "\r\n ", &tokens), 0);
  ASSERT_EQ(tokens.count, 3);
  EXPECT_STREQ(tokens.items[0], "a=b");
  EXPECT_STREQ(tokens.items[1], "c");
  EXPECT_STREQ(tokens.items[2], "d");
  zeph_token_list_clear(&tokens);
  // A null text is refused with 1.
  EXPECT_EQ(zeph_split(nullptr, " ", &tokens), 1);
}

TEST(Text, ReplaceAllIsLeftToRightAndBounded) {
  char out[64];
  zeph_replace_all("a\r\nb\r\n", out, sizeof(out), "\r\n", "\\r\\n");
  EXPECT_STREQ(out, "a\\r\\nb\\r\\n");
  // Matches are replaced left to right without overlap: "aaa" gives "b" for the first pair and
  // then keeps the lone "a".
  zeph_replace_all("aaa", out, sizeof(out), "aa", "b");
  EXPECT_STREQ(out, "ba");
  char small[5];
  // Eight x's would become 16 characters; the 5-byte output keeps four and its terminator.
  zeph_replace_all("xxxxxxxx", small, sizeof(small), "x", "yy");
  EXPECT_STREQ(small, "yyyy");
}

TEST(Text, ListGrowsAndOwnsCopies) {
  ZephTextList list;
  char buf[8];
  for (int i = 0; i < 12; ++i) {
    snprintf(buf, sizeof(buf), "t%d", i);
    zeph_text_list_add(&list, buf);
  }
  EXPECT_EQ(list.count, 12);
  // The capacity after 12 adds is pinned at 15, which fixes the growth steps.
  EXPECT_EQ(list.capacity, 15);
  EXPECT_STREQ(list.items[11], "t11");
  zeph_text_list_clear(&list);
  EXPECT_EQ(list.count, 0);
}

TEST(Bytes, BigEndianHelpers) {
  uint8_t b[6] = {0};
  uint8_t* p = zeph_write_be16(b, 0x1234);
  p = zeph_write_be32(p, 0xA1B2C3D4);
  // Each writer returns the position after its bytes: 2 + 4 = 6.
  EXPECT_EQ(p, b + 6);
  EXPECT_EQ(b[0], 0x12);
  EXPECT_EQ(b[2], 0xA1);
  EXPECT_EQ(zeph_read_be32(b + 2), 0xA1B2C3D4u);
}

TEST(Ntp, ConversionsBothWays) {
  ZephNtp n = zeph_ms_to_ntp(1500);
  EXPECT_EQ(n.seconds, 1u);
  // Half a second is 2^31 of the 2^32 fraction units.
  EXPECT_EQ(n.fraction, 0x80000000u);
  EXPECT_EQ(n.ntp, (1ull << 32) | 0x80000000u);
  ZephNtp back = zeph_ntp_to_ms(n.ntp);
  EXPECT_EQ(back.ms, 1500u);
  // 0x40000000 is a quarter second, so 5 s gives 5250 ms.
  EXPECT_EQ(zeph_ntp_to_ms((5ull << 32) | 0x40000000u).ms, 5250u);
}

TEST(Clock, FakeClockIsSteered) {
  zeph_clock_fake_enable(true);
  zeph_clock_fake_set(1000, 1700000000000000);
  zeph_clock_fake_advance_us(2500);
  EXPECT_EQ(zeph_now_us(), 3500);
  // The wall clock moves with the fake advance: 2500 us adds 2 whole milliseconds, and the half
  // millisecond is dropped.
  EXPECT_EQ(zeph_time_ms(), 1700000000002);
  ZephTimeOfDay tod;
  zeph_time_of_day(&tod);
  EXPECT_EQ(tod.tv_sec, 1700000000);
  EXPECT_EQ(tod.tv_usec, 2500);
  zeph_clock_fake_enable(false);
  int64_t a = zeph_now_us();
  EXPECT_GE(zeph_now_us(), a);
}
