// STUN: the HMAC and the layout of the stored Binding request.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "rtc/stun.h"
#include "rtc/session.h"
#include "tests/rtc/negotiation_support.h"

using nego_test::LogCapture;
using nego_test::SessionFixture;

namespace {

std::string hex(const uint8_t* p, int32_t n) {
  std::string s;
  char b[3];
  for (int32_t i = 0; i < n; ++i) {
    snprintf(b, sizeof(b), "%02x", p[i]);
    s += b;
  }
  return s;
}

void set_credentials(ZephRtcSession* s) {
  snprintf(s->local_ice_ufrag, sizeof(s->local_ice_ufrag), "wxyz");
  snprintf(s->local_ice_pwd, sizeof(s->local_ice_pwd), "localpassword0123456789abcdefghi");
  snprintf(s->remote_ice_ufrag, sizeof(s->remote_ice_ufrag), "ABCD");
  snprintf(s->remote_ice_pwd, sizeof(s->remote_ice_pwd), "remotepassword123456789abcdefghi");
}

}  // namespace

// RFC 2202 test case 1 and the error paths of the HMAC.
TEST(StunHmac, KnownVectorAndUnknownAlgorithm) {
  uint8_t key[20];
  memset(key, 0x0b, sizeof(key));
  uint8_t out[64];
  uint32_t n = 0;
  ASSERT_EQ(zeph_hmac("sha1", key, 20, "Hi There", 8, out, &n), 0);
  EXPECT_EQ(hex(out, static_cast<int32_t>(n)), "b617318655057264e28bc0b6fb378c8ef146be00");
  ASSERT_EQ(zeph_hmac("sha256", key, 20, "Hi There", 8, out, &n), 0);
  EXPECT_EQ(hex(out, static_cast<int32_t>(n)), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  LogCapture log;
  EXPECT_EQ(zeph_hmac("SHA1", key, 20, "x", 1, out, &n), 1);
  EXPECT_TRUE(log.contains("ERROR_RTC_STUN unknown algo=SHA1"));
}

// The stored Binding request, byte by byte where it is fixed.
TEST(StunRequest, LayoutOfTheStoredRequest) {
  SessionFixture f;
  ASSERT_NE(f.create(), nullptr);
  set_credentials(f.session);
  ASSERT_EQ(zeph_stun_build_request(f.session), 0);
  const uint8_t* m = f.session->binding_request;
  const int32_t n = f.session->binding_request_length;
  // header 20, USERNAME 4+12, PRIORITY 8, USE-CANDIDATE 4, ICE-CONTROLLING 12, MI 24, FINGERPRINT 8
  ASSERT_EQ(n, 92);
  EXPECT_EQ(hex(m, 8), "000100482112a442");
  EXPECT_EQ(hex(m + 20, 16), "00060009414243443a7778797a000000");  // "ABCD:wxyz" + 3 bytes of padding
  EXPECT_EQ(hex(m + 36, 8), "002400047fffffff");
  EXPECT_EQ(hex(m + 44, 4), "00250000");
  EXPECT_EQ(hex(m + 48, 4), "802a0008");
  EXPECT_EQ(hex(m + 60, 4), "00080014");
  EXPECT_EQ(hex(m + 84, 4), "80280004");
}

