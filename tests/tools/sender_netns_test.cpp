// lumivane-send as a program against the real renderer device: the device
// host runs in one network namespace, the sender in the other, joined by a
// veth pair. Discovery by SSDP, the projection code, pairing, the transport
// URI with the mirroring metadata, Stop, and the one-line errors.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "service/projection_code.h"
#include "tests/upnp/netns_fixture.h"

namespace {

struct SendResult {
  int rc = -1;
  std::string output;
};

class SenderNetnsTest : public NetnsDeviceTest {
 protected:
  // With `interrupt`, the sender gets SIGINT (Ctrl-C) after that many seconds.
  SendResult Send(const std::string& args, int timeout_seconds = 30, int interrupt = 0) {
    SendResult r;
    const std::string limit = interrupt > 0 ? "timeout --preserve-status -s INT " + std::to_string(interrupt)
                                            : "timeout " + std::to_string(timeout_seconds);
    const std::string cmd = limit + " ip netns exec " + controlNs_ + " " +
                            LUMIVANE_SEND + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) r.output += buf;
    const int status = pclose(p);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }
  std::string Description() const {
    return "http://" + std::string(kDeviceIp) + ":" + std::to_string(port_) + "/description.xml";
  }
};

}  // namespace

TEST_F(SenderNetnsTest, ListFindsTheDeviceBySsdp) {
  SendResult r = Send("--list --search 2");
  EXPECT_EQ(r.rc, 0) << r.output;
  EXPECT_NE(r.output.find(Description()), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Lumivane & 客厅"), std::string::npos) << r.output;
}

// The code names the device's address and port; the sender pairs, hands the
// device its own address with the signaling port and the mirroring class,
// and sends Stop at the end of the duration.
TEST_F(SenderNetnsTest, CastByCodePairsSetsTheUriAndStops) {
  char code[16] = {0};
  ASSERT_EQ(getProjectionCodeByIp(kDeviceIp, static_cast<uint32_t>(port_), code, sizeof code), 0)
      << "device port " << port_ << " cannot be written as a code";
  SendResult r = Send(std::string("--code ") + code + " --duration 1 --port 1990");
  EXPECT_EQ(r.rc, 0) << r.output;
  EXPECT_NE(r.output.find("paired with \"Lumivane & 客厅\""), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("sent 0 video frames"), std::string::npos) << r.output;

  std::vector<std::string> paired = HostLines("CB 28", 5);
  ASSERT_EQ(paired.size(), 1u);
  EXPECT_NE(paired[0].find(std::string("dmcip=") + kControlIp), std::string::npos) << paired[0];
  std::vector<std::string> uri = HostLines("CB 11", 5);
  ASSERT_EQ(uri.size(), 1u);
  EXPECT_NE(uri[0].find(std::string("CurrentURI=") + kControlIp + ":1990|"), std::string::npos) << uri[0];
  EXPECT_NE(uri[0].find("object.item.webrtcp2p"), std::string::npos) << uri[0];
  EXPECT_EQ(HostLines("CB 13", 5).size(), 1u);
}

// Ctrl-C while waiting for the receiver: Stop goes out and the exit is clean.
TEST_F(SenderNetnsTest, InterruptSendsStopAndExitsCleanly) {
  SendResult r = Send("--url " + Description(), 30, 3);
  EXPECT_EQ(r.rc, 0) << r.output;
  EXPECT_NE(r.output.find("sent 0 video frames and 0 audio frames"), std::string::npos) << r.output;
  EXPECT_EQ(HostLines("CB 11", 5).size(), 1u);
  EXPECT_EQ(HostLines("CB 13", 5).size(), 1u);
}

TEST_F(SenderNetnsTest, FailuresAreOneClearLine) {
  struct Case {
    std::string args;
    const char* says;
  } cases[] = {
      {"--url http://" + std::string(kControlIp) + ":9/description.xml --duration 1", "no receiver at"},
      {"--code zzzzzzz", "not a projection code"},
      {"--url " + Description() + " --file /nonexistent.mp4", "bad file /nonexistent.mp4"},
  };
  for (const Case& c : cases) {
    SendResult r = Send(c.args);
    EXPECT_EQ(r.rc, 1) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << "one line: " << r.output;
  }
  // Nothing reached the device's transport.
  EXPECT_TRUE(HostLines("CB 11", 0).empty());
}
