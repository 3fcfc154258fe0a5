/*
 * Checks the IPv4 private-range test at the /8, /12 and /16 edges and on malformed input. It lists
 * the real system's adapters after resetting the process-wide system hook to nullptr, and points
 * that hook at a root that does not exist to force an error. Because the hook is global, the test
 * that installs a ZephNetSystem sets it back to nullptr before ending.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/net_adapters.h"
#include "platform/wifi_ssid.h"

namespace {

TEST(NetAdapters, PrivateRanges) {
  const struct {
    const char* ip;
    bool priv;
  } cases[] = {{"10.0.0.1", true},      {"10.255.255.255", true}, {"172.16.0.1", true},  {"172.31.255.255", true},
               {"172.32.0.1", false},   {"172.15.0.1", false},    {"192.168.0.1", true}, {"192.169.0.1", false},
               {"8.8.8.8", false},      {"127.0.0.1", false},     {"", false},           {"10.0.0", false}};
  // 172.15 and 172.32 sit just outside 172.16/12, loopback does not count as private, and an empty
  // or three-part address gives false.
  for (const auto& c : cases) EXPECT_EQ(zeph_net_is_private_ipv4(c.ip), c.priv) << c.ip;
  EXPECT_FALSE(zeph_net_is_private_ipv4(nullptr));
}

TEST(NetAdapters, RealSystemHasLoopback) {
  // Reset first, so a hook left by another test cannot redirect the listing away from the real
  // system.
  zeph_net_set_system(nullptr);
  std::vector<ZephNetAdapter> list;
  ASSERT_EQ(zeph_net_list_adapters(&list), 0);
  bool found = false;
  for (const ZephNetAdapter& a : list) {
    if (strcmp(a.name, "lo") != 0) continue;
    found = true;
    EXPECT_EQ(a.type, uint32_t(ZEPH_NET_TYPE_LOOPBACK));
    EXPECT_TRUE(a.loopback);
    EXPECT_STREQ(a.ipv4, "127.0.0.1");
  }
  EXPECT_TRUE(found);
  // Loopback is no wireless interface: the kernel refuses the query.
  char ssid[40] = "x";
  EXPECT_EQ(zeph_wifi_query_ssid("lo", ssid, sizeof(ssid)), -1);
}

TEST(NetAdapters, MissingTreeIsAnError) {
  ZephNetSystem sys;
  sys.root = "/nonexistent-lumivane-root";
  zeph_net_set_system(&sys);
  std::vector<ZephNetAdapter> list;
  EXPECT_EQ(zeph_net_list_adapters(&list), -1);
  // A failed listing also leaves the caller's vector empty.
  EXPECT_TRUE(list.empty());
  zeph_net_set_system(nullptr);
}

}  // namespace
