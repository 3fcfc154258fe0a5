// Malformed and oversized SOAP requests from another namespace: the device
// must keep running and keep answering correctly afterwards.
#include <cstdlib>
#include <string>

#include "tests/upnp/netns_fixture.h"

namespace {

TEST_F(NetnsDeviceTest, HostileRequestsLeaveTheDeviceAnswering) {
  std::map<std::string, std::string> seen = RunControlPoint("hostile_requests.py", 150);
  EXPECT_EQ("200", seen["sent"]);
  EXPECT_EQ(token_, seen["tokenBefore"]);
  EXPECT_EQ("200", seen["paired"]);
  EXPECT_TRUE(HostAlive()) << "device died under hostile requests";

  EXPECT_EQ(token_, seen["tokenAfter"]);
  EXPECT_EQ("200", seen["pairedAfter"]);
  EXPECT_EQ("uuid:" + uuid_, seen["uuidAfter"]);
  EXPECT_EQ("50", seen["volumeAfter"]);
  EXPECT_EQ("200", seen["setAfter"]);
  EXPECT_EQ("http://127.0.0.1:8080/after.mp4", seen["uriAfter"]);
  EXPECT_EQ("402 Invalid Target", seen["seekFault"]);

  // The application never heard of a URI that the device could not keep
  // whole, and it got the last one rewritten.
  std::vector<std::string> uris = HostLines("CB 11 ");
  ASSERT_FALSE(uris.empty());
  for (const std::string& line : uris) {
    const size_t at = line.find("|CurrentURILength=");
    ASSERT_NE(std::string::npos, at) << line;
    EXPECT_LT(std::atoi(line.c_str() + at + 18), 2048) << line.substr(0, 120);
  }
  EXPECT_EQ(0u, uris.back().find("CB 11 dmcip=" + std::string(kControlIp) + "|CurrentURI=http://" +
                                 kControlIp + ":8080/after.mp4|"))
      << uris.back().substr(0, 160);
}

}  // namespace
