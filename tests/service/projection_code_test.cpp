#include <gtest/gtest.h>

#include <cstring>

#include "service/projection_code.h"
#include "service/service_state.h"

namespace {

struct CodeCase {
  const char* ip;
  uint32_t port;
  bool written;
  const char* code;  // expected text when written
};

// Base-26 value of a code, to check t where the table names it.
uint32_t value_of(const char* code) {
  uint32_t v = 0;
  for (const char* p = code; *p; ++p) v = v * 26 + static_cast<uint32_t>(*p - 'a');
  return v;
}

TEST(ProjectionCode, TableOfAddressesAndPorts) {
  const CodeCase cases[] = {
      {"192.168.1.100", 49152, true, "zndysi"},   // t = 303044516
      {"192.168.1.100", 49153, true, "zndysj"},
      {"10.0.0.1", 49152, true, "r"},             // t = 17
      {"10.0.0.0", 49152, true, ""},              // t = 0: empty code
      {"172.16.0.0", 49152, true, "yadkge"},      // t = 285212672
      {"172.31.255.255", 49168, true, nullptr},   // last of the 172.16/12 block
      {"172.32.0.1", 49152, false, nullptr},
      {"172.15.255.255", 49152, false, nullptr},
      {"8.8.8.8", 49152, false, nullptr},
      {"192.168.255.255", 49168, true, "zpozvz"}, // t = 304152575, the bound
      {"192.168.255.255", 49169, false, nullptr}, // one past the bound
      {"10.0.0.0", 49151, false, nullptr},        // wraps below zero
      {"192.169.0.1", 49152, false, nullptr},
      {"10", 49152, true, ""},                    // missing parts count as 0
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + ":" + std::to_string(c.port));
    char buf[16] = "unchanged";
    int32_t rc = getProjectionCodeByIp(c.ip, c.port, buf, sizeof(buf));
    if (!c.written) {
      EXPECT_EQ(rc, -1);
      EXPECT_STREQ(buf, "unchanged");
      continue;
    }
    EXPECT_EQ(rc, 0);
    if (c.code != nullptr) {
      EXPECT_STREQ(buf, c.code);
    }
    for (const char* p = buf; *p; ++p) EXPECT_TRUE(*p >= 'a' && *p <= 'z');
  }
  EXPECT_EQ(value_of("zndysi"), 303044516u);
  EXPECT_EQ(value_of("yadkge"), 285212672u);
  EXPECT_EQ(value_of("zpozvz"), ORVA_PROJECTION_CODE_MAX);
}

TEST(ProjectionCode, RangesFollowEachOther) {
  // The last code of one range and the first of the next differ by one step.
  char a[16] = "", b[16] = "";
  ASSERT_EQ(getProjectionCodeByIp("10.255.255.255", 49168, a, sizeof(a)), 0);
  ASSERT_EQ(getProjectionCodeByIp("172.16.0.0", 49152, b, sizeof(b)), 0);
  EXPECT_EQ(value_of(a) + 1, value_of(b));
  ASSERT_EQ(getProjectionCodeByIp("172.31.255.255", 49168, a, sizeof(a)), 0);
  ASSERT_EQ(getProjectionCodeByIp("192.168.0.0", 49152, b, sizeof(b)), 0);
  EXPECT_EQ(value_of(a) + 1, value_of(b));
}

TEST(ProjectionCode, SmallBufferTakesTheLeadingDigits) {
  char buf[4] = "";
  ASSERT_EQ(getProjectionCodeByIp("192.168.1.100", 49152, buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "znd");
}

TEST(ProjectionCode, StoredCodeIsComputedOnceAndKept) {
  orva_service_state_reset();
  OrvaServiceState& s = orva_service_state();
  snprintf(s.exportIp, sizeof(s.exportIp), "%s", "192.168.1.100");
  s.serverPort = 49152;
  char buf[16] = "x";
  EXPECT_EQ(ORVAGetProjectionCode(nullptr, 16), -1);
  ASSERT_EQ(ORVAGetProjectionCode(buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "zndysi");
  // A code once set (by the cloud, say) wins over the address.
  snprintf(s.projectionCode, sizeof(s.projectionCode), "%s", "abc123");
  ASSERT_EQ(ORVAGetProjectionCode(buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "abc123");
  // No export address: nothing can be computed, the buffer is cleared.
  orva_service_state_reset();
  snprintf(buf, sizeof(buf), "%s", "stale");
  ASSERT_EQ(ORVAGetProjectionCode(buf, sizeof(buf)), 0);
  EXPECT_STREQ(buf, "");
  orva_service_state_reset();
}

}  // namespace
