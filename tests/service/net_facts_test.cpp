/*
 * Tests the network fact helpers against interfaces and routes supplied by a FakeNetTree. The
 * fixture lists six adapters in a fixed order, so the adapter listing, the MAC choice, the network
 * name derived from the local address and the fallback export address are each checked against
 * known positions, kinds and states. net_name_for writes the address into the shared service state
 * before calling getNetName, which reads it from there.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/net_route.h"
#include "service/net_facts.h"
#include "service/service_state.h"
#include "service_test_util.h"

namespace {

// A laptop: loopback, a Bluetooth PAN adapter and a container bridge ahead of
// the wired port, a Wi-Fi card, and a VPN tunnel.
class NetFacts : public ::testing::Test {
 protected:
  void SetUp() override {
    orva_service_state_reset();
    tree.add({"lo", 1, 772, "virtual", "00:00:00:00:00:00", "unknown", false, "127.0.0.1", ""});
    tree.add({"bnep0", 2, 1, "pci0000:00/0000:00:14.0/usb1/1-7/1-7:1.0/bluetooth/hci0", "5c:f3:70:00:00:01", "up",
              false, "", ""});
    tree.add({"docker0", 3, 1, "virtual", "02:42:ac:11:00:01", "up", false, "172.17.0.1", ""});
    tree.add({"eth0", 4, 1, "pci0000:00/0000:00:1f.6", "a4:bb:6d:01:02:0f", "up", false, "192.168.1.10", ""});
    tree.add({"wlan0", 5, 1, "pci0000:00/0000:00:14.3", "7c:b2:7d:aa:bb:cc", "up", true, "192.168.50.7",
              "HomeNet"});
    tree.add({"tun0", 6, 65534, "virtual", "", "unknown", false, "10.8.0.2", ""});
    tree.set_routes({});
    tree.install();
  }
  void TearDown() override { orva_service_state_reset(); }

  // Starts from a non-empty buffer, so a test can tell whether getNetName wrote an empty name or
  // left the old text.
  std::string net_name_for(const char* ip) {
    snprintf(orva_service_state().localIp, sizeof(orva_service_state().localIp), "%s", ip);
    char out[64] = "stale";
    EXPECT_EQ(getNetName(out, sizeof(out)), 0);
    return out;
  }

  FakeNetTree tree;
  PrintCapture log;
};

TEST_F(NetFacts, AdapterListReadsKindsAddressesAndFlags) {
  std::vector<ZephNetAdapter> list;
  ASSERT_EQ(zeph_net_list_adapters(&list), 0);
  // Adapters come back in the tree's order. The container bridge, loopback and the tunnel are
  // flagged virtual, and only the PAN adapter, by its bluetooth device path, is flagged Bluetooth.
  ASSERT_EQ(list.size(), 6u);
  struct Want {
    const char* name;
    uint32_t type;
    const char* ip;
    bool bluetooth, virt;
  } want[] = {{"lo", 24, "127.0.0.1", false, true},          {"bnep0", 6, "", true, false},
              {"docker0", 6, "172.17.0.1", false, true},     {"eth0", 6, "192.168.1.10", false, false},
              {"wlan0", 71, "192.168.50.7", false, false},   {"tun0", 1, "10.8.0.2", false, true}};
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_STREQ(list[i].name, want[i].name);
    EXPECT_EQ(list[i].type, want[i].type);
    EXPECT_STREQ(list[i].ipv4, want[i].ip);
    EXPECT_EQ(list[i].bluetooth, want[i].bluetooth);
    EXPECT_EQ(list[i].virtualAdapter, want[i].virt);
  }
  // eth0's MAC has six bytes, the last being 0x0f from a4:bb:6d:01:02:0f.
  EXPECT_EQ(list[3].macLength, 6);
  EXPECT_EQ(list[3].mac[5], 0x0f);
}

TEST_F(NetFacts, NetworkNameByKindOfAdapter) {
  // A wired adapter gives the fixed wired-network name, a connected Wi-Fi card gives its SSID, and
  // anything else gives the unknown-network name. The logged ret is 1 for a matched but unsuited
  // adapter and 0 for no match.
  EXPECT_EQ(net_name_for("192.168.1.10"), "有线网络");
  EXPECT_EQ(net_name_for("192.168.50.7"), "HomeNet");
  EXPECT_EQ(net_name_for("10.8.0.2"), "未知网络");  // the VPN tunnel
  EXPECT_TRUE(log.contains("getNetSSIDbyIP fail ret=1"));
  EXPECT_EQ(net_name_for("203.0.113.9"), "未知网络");  // on no adapter
  EXPECT_TRUE(log.contains("getNetSSIDbyIP fail ret=0"));
  EXPECT_EQ(net_name_for(""), "未知网络");
}

TEST_F(NetFacts, FirstDisconnectedWlanEndsTheWalk) {
  // A second connected Wi-Fi card, added after wlan0.
  tree.add({"wlan1", 7, 1, "pci0000:00/0000:00:1c.0", "7c:b2:7d:aa:bb:cd", "up", true, "192.168.60.7", "Other"});
  char ssid[64] = "";
  ASSERT_EQ(getWifiSSID(ssid, sizeof(ssid)), 0);
  EXPECT_STREQ(ssid, "Other");  // both connected: the last one read stays

  // Once wlan0 is dormant, the walk stops at it and fails with -1, clearing the buffer, even
  // though wlan1 is still connected.
  tree.set_operstate("wlan0", "dormant");
  snprintf(ssid, sizeof(ssid), "%s", "stale");
  EXPECT_EQ(getWifiSSID(ssid, sizeof(ssid)), -1);
  EXPECT_STREQ(ssid, "");
  EXPECT_TRUE(log.contains("WLAN is not connect!"));
  // Seen from the network name of the second card's address: empty, not "未知网络".
  EXPECT_EQ(net_name_for("192.168.60.7"), "");
}

TEST_F(NetFacts, EmptySsidIsAFailure) {
  tree.add({"wlan1", 7, 1, "pci0000:00/0000:00:1c.0", "7c:b2:7d:aa:bb:cd", "up", true, "", ""});
  char ssid[64] = "";
  EXPECT_EQ(getWifiSSID(ssid, sizeof(ssid)), -1);
}

TEST_F(NetFacts, MacSkipsBluetoothAndVirtualAdapters) {
  char mac[20] = "";
  // The Bluetooth and virtual adapters are passed over, so eth0 supplies the MAC, in upper case
  // with colons; asking for type 71 instead picks wlan0's.
  ASSERT_EQ(getDeviceMac(mac, sizeof(mac)), 0);
  EXPECT_STREQ(mac, "A4:BB:6D:01:02:0F");
  ASSERT_EQ(getDeviceMacByType(71, mac, sizeof(mac)), 0);
  EXPECT_STREQ(mac, "7C:B2:7D:AA:BB:CC");
}

TEST(NetFactsMac, WifiMacWhenNoWiredAdapterQualifies) {
  FakeNetTree tree;
  tree.add({"bnep0", 2, 1, "platform/bluetooth/hci0", "5c:f3:70:00:00:01", "up", false, "", ""});
  tree.add({"veth1", 3, 1, "virtual", "02:42:ac:11:00:02", "up", false, "", ""});
  tree.add({"wlp2s0", 4, 1, "pci0000:00/0000:02:00.0", "7c:b2:7d:aa:bb:cc", "up", true, "", ""});
  tree.install();
  char mac[20] = "";
  // With only a Bluetooth adapter, a virtual one and a Wi-Fi card, the Wi-Fi card's MAC is used.
  ASSERT_EQ(getDeviceMac(mac, sizeof(mac)), 0);
  EXPECT_STREQ(mac, "7C:B2:7D:AA:BB:CC");

  FakeNetTree none;
  none.add({"lo", 1, 772, "virtual", "00:00:00:00:00:00", "unknown", false, "127.0.0.1", ""});
  none.install();
  snprintf(mac, sizeof(mac), "%s", "stale");
  // With only loopback nothing qualifies: -1 and an emptied buffer.
  EXPECT_EQ(getDeviceMac(mac, sizeof(mac)), -1);
  EXPECT_STREQ(mac, "");
}

TEST_F(NetFacts, FallbackAddressFollowsTheDefaultRoute) {
  // Default route via the Wi-Fi card (lowest metric), a worse one via eth0.
  tree.set_routes({"eth0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0",
                   "wlan0\t00000000\t0132A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0",
                   "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0"});
  char ifname[16] = "";
  ASSERT_EQ(zeph_net_default_route_interface(ifname, sizeof(ifname)), 0);
  EXPECT_STREQ(ifname, "wlan0");
  // The lookup of cloud.invalid fails, so the address comes from the default-route interface.
  const char* ip = getExportIpAddress("cloud.invalid");
  ASSERT_NE(ip, nullptr);
  EXPECT_STREQ(ip, "192.168.50.7");
  EXPECT_TRUE(log.contains("single_ForUrlGetIp failed for url:cloud.invalid!"));
}

TEST_F(NetFacts, FallbackWithoutDefaultRouteTakesFirstPrivateAddress) {
  // Routes that are down or not default do not count.
  tree.set_routes({"wlan0\t00000000\t0132A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0",
                   "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0"});
  char ifname[16] = "";
  // No line counts as a usable default route, so the lookup returns -1 and the fallback walks the
  // adapters in order instead.
  EXPECT_EQ(zeph_net_default_route_interface(ifname, sizeof(ifname)), -1);
  const char* ip = getLocalFallbackIp();
  ASSERT_NE(ip, nullptr);
  EXPECT_STREQ(ip, "172.17.0.1");  // docker0 is up, private and comes first

  FakeNetTree bare;
  bare.add({"lo", 1, 772, "virtual", "00:00:00:00:00:00", "unknown", false, "127.0.0.1", ""});
  // Only loopback and a ppp0 address outside the private ranges, so both calls give null.
  bare.add({"ppp0", 2, 512, "virtual", "", "up", false, "100.64.3.4", ""});
  bare.install();
  EXPECT_EQ(getLocalFallbackIp(), nullptr);
  EXPECT_EQ(getExportIpAddress("cloud.invalid"), nullptr);
}

TEST(NetFactsLookup, HostLookupAndExportAddressOnLoopback) {
  PrintCapture log;
  EXPECT_EQ(single_ForUrlGetIp(nullptr), nullptr);
  EXPECT_TRUE(log.contains("single_ForUrlGetIp failed point is NULL!"));
  const char* ip = single_ForUrlGetIp("127.0.0.1");
  ASSERT_NE(ip, nullptr);
  EXPECT_STREQ(ip, "127.0.0.1");
  // All three names fall under .invalid, including the upper-case one with a trailing dot, and
  // none resolves.
  for (const char* name : {"cloud.invalid", "invalid", "a.b.INVALID."}) {
    EXPECT_EQ(single_ForUrlGetIp(name), nullptr) << name;
  }
  // A UDP socket connected towards loopback picks the loopback address.
  ip = getExportIpAddress("127.0.0.1");
  ASSERT_NE(ip, nullptr);
  EXPECT_STREQ(ip, "127.0.0.1");
}

}  // namespace
