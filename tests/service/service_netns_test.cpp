// The whole service start and stop inside a network namespace made here
// (loopback up; for a working start also a veth pair with a private address,
// a multicast route for SSDP and a default route). The cloud host is a
// reserved ".invalid" name, so no look-up leaves the machine and the address
// comes from the default route. The service runs in a helper process per
// test, since the UPnP library starts once per process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>

#include "service/projection_code.h"
#include "service_test_util.h"

namespace {

int run(const std::string& cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

std::string capture(const std::string& cmd, int* status) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  if (p == nullptr) return out;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

std::map<std::string, std::string> facts(const std::string& out) {
  std::map<std::string, std::string> m;
  size_t at = 0;
  while ((at = out.find("\n@", at)) != std::string::npos) {
    size_t start = at + 2, eq = out.find('=', start), end = out.find('\n', start);
    if (eq != std::string::npos && eq < end) m[out.substr(start, eq - start)] = out.substr(eq + 1, end - eq - 1);
    at = end;
  }
  return m;
}

class ServiceNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || run("ip -V") != 0) {
      GTEST_SKIP() << "needs root and iproute2";
    }
    ns_ = "lvsvc" + std::to_string(getpid());
    run("ip netns del " + ns_);
    ASSERT_EQ(run("ip netns add " + ns_), 0);
    made_ = true;
    ASSERT_EQ(run("ip -n " + ns_ + " link set lo up"), 0);
    // The web root, away from the working directory, with the service
    // documents the program ships.
    DIR* d = opendir(LUMIVANE_SOURCE_DIR "/web");
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 4 && name.substr(name.size() - 4) == ".xml") {
        write_file(root() + "/" + name, read_file(LUMIVANE_SOURCE_DIR "/web/" + name));
      }
    }
    closedir(d);
  }
  // A wired-looking network: a veth pair with a private address, a multicast
  // route for SSDP and a default route.
  void add_network() {
    const std::string n = "ip -n " + ns_ + " ";
    for (const std::string& c : {n + "link add lv0 type veth peer name lv1", n + "addr add 192.168.77.2/24 dev lv0",
                                 n + "link set lv0 up", n + "link set lv1 up", n + "route add 224.0.0.0/4 dev lv0",
                                 n + "route add default via 192.168.77.1 dev lv0"}) {
      ASSERT_EQ(run(c), 0) << "failed: " << c;
    }
  }

  void TearDown() override {
    if (made_) {
      EXPECT_EQ(run("ip netns del " + ns_), 0);
    }
  }

  std::string root() const { return work_.dir() + "/served"; }

  // Names in the working directory's web/ folder, which stays empty.
  std::string left_in_cwd_web() const {
    std::string names;
    DIR* d = opendir((work_.dir() + "/web").c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names += std::string(e->d_name) + " ";
    closedir(d);
    return names;
  }

  std::map<std::string, std::string> start(const std::string& name) {
    int status = -1;
    std::string out = capture("LUMIVANE_CLOUD_API_HOST=cloud.invalid ip netns exec " + ns_ + " " SERVICE_NETNS_HOST
                              " '" + name + "' " + work_.dir() + " " + root() + " 2>&1",
                              &status);
    EXPECT_EQ(status, 0) << out;
    log_ = out;
    return facts("\n" + out);
  }

  std::string ns_;
  bool made_ = false;
  ScratchCwd work_;
  std::string log_;
};

std::string zbar(const std::string& path) {
  int status = -1;
  std::string out = capture("zbarimg --quiet --raw '" + path + "' 2>/dev/null", &status);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(ServiceNetns, StartsPublishesAndStops) {
  ASSERT_NO_FATAL_FAILURE(add_network());
  auto f = start("Lumivane");
  ASSERT_EQ(f["rc"], "0") << log_;
  EXPECT_EQ(f["ip"], "192.168.77.2");
  int port = std::stoi(f["port"]);
  EXPECT_GT(port, 0);
  EXPECT_EQ(f["token"].size(), 13u);
  char code[16] = "";
  ASSERT_EQ(getProjectionCodeByIp("192.168.77.2", static_cast<uint32_t>(port), code, sizeof(code)), 0);
  EXPECT_EQ(f["code"], code);
  EXPECT_EQ(f["net"], "有线网络");  // a veth is an Ethernet-type adapter
  EXPECT_EQ(f["page"], "1");
  EXPECT_EQ(f["description"], "1");
  EXPECT_EQ(f["qrcode"], "1");
  EXPECT_EQ(f["served"], "1");
  EXPECT_EQ(f["page_served"], "1");
  EXPECT_EQ(zbar(root() + "/qrcode.png"),
            "http://cast.example.com/Remote?url=http://192.168.77.2:" + f["port"] + "&token=" + f["token"] +
                "&name=Lumivane&appid=" + f["appid"]);
  // The cloud host is unresolvable: the start goes on without it.
  EXPECT_NE(log_.find("phostent is null.=[-3]"), std::string::npos);
  // Stop: the page goes, the description stays, the device is gone.
  EXPECT_EQ(f["page_after_stop"], "0");
  EXPECT_EQ(f["description_after_stop"], "1");
  EXPECT_EQ(f["listening_after_stop"], "0");
  EXPECT_EQ(left_in_cwd_web(), "");
}

TEST_F(ServiceNetns, NameTooLongForTheQrImageGives107) {
  ASSERT_NO_FATAL_FAILURE(add_network());
  auto f = start(std::string(60, 'N'));
  EXPECT_EQ(f["rc"], "107") << log_;
  EXPECT_EQ(f["qrcode"], "0");
  EXPECT_EQ(f["description"], "1");  // the device was already up
  EXPECT_NE(log_.find("makeQRcode strlen(strData) is large than 151, error."), std::string::npos);
  EXPECT_EQ(f["page_after_stop"], "0");
  EXPECT_EQ(f["listening_after_stop"], "0");
}

TEST_F(ServiceNetns, FailedDeviceStartIsMappedAndWritesNoImage) {
  // Loopback only: no address for the device to serve on.
  auto f = start("Lumivane");
  size_t at = log_.find("ORVAMediaRenderStart return ret=");
  ASSERT_NE(at, std::string::npos) << log_;
  int ret = std::stoi(log_.substr(at + strlen("ORVAMediaRenderStart return ret=")));
  ASSERT_NE(ret, 0);
  EXPECT_EQ(f["rc"], ret == -2 ? "104" : ret == -3 ? "105" : "106");
  EXPECT_EQ(f["ip"], "");
  EXPECT_EQ(f["qrcode"], "0");
  EXPECT_EQ(f["code"], "");
  EXPECT_EQ(f["net"], "未知网络");
  EXPECT_EQ(f["listening_after_stop"], "0");
}

}  // namespace
