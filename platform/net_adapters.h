// The PC's network adapters, as the renderer service needs them: name, kind,
// first IPv4 address, hardware address and whether the adapter is a Bluetooth
// or virtual one. Linux stand-in for the IP Helper adapter list.
//
// Attributes come from <root>/sys/class/net; addresses from getifaddrs. Tests
// point the root at a fake tree and replace the address and Wi-Fi sources
// (zeph_net_set_system) so that nothing of the host leaks in.
#pragma once

#include <cstdint>
#include <vector>

// Adapter kinds, numbered as the Windows adapter list numbers them, because
// the service and the cloud record speak these numbers.
enum : uint32_t {
  ZEPH_NET_TYPE_OTHER = 1,
  ZEPH_NET_TYPE_ETHERNET = 6,
  ZEPH_NET_TYPE_PPP = 23,
  ZEPH_NET_TYPE_LOOPBACK = 24,
  ZEPH_NET_TYPE_IEEE80211 = 71,
};

struct ZephNetAdapter {
  char name[64] = "";
  uint32_t type = ZEPH_NET_TYPE_OTHER;
  int32_t index = 0;     // kernel interface index; the list is sorted by it
  char ipv4[16] = "";    // first IPv4 address, dotted, or empty
  uint8_t mac[8] = {0};
  int32_t macLength = 0;
  bool up = false;        // administratively up (IFF_UP)
  bool loopback = false;
  bool bluetooth = false; // a Bluetooth PAN/DUN adapter
  bool virtualAdapter = false;  // no physical device behind it (bridges, tunnels, VM and VPN adapters)
  bool connected = false; // operational state "up" (for Wi-Fi: associated)
};

// One IPv4 address of an interface, as the address source reports it.
struct ZephNetIfAddress {
  char name[64];
  char ipv4[16];
};

// Where the adapter facts come from. Every member may be null: root null means
// "/"; a null source uses the real system (getifaddrs, the wireless ioctl).
struct ZephNetSystem {
  const char* root = nullptr;
  void* user = nullptr;
  // Appends the IPv4 addresses of all interfaces, in the system's order.
  int32_t (*listIpv4)(void* user, std::vector<ZephNetIfAddress>* out) = nullptr;
  // Current network name of a wireless interface; 0 and the name, or -1.
  int32_t (*querySsid)(void* user, const char* ifname, char* ssid, int32_t size) = nullptr;
};

// Replaces the process-wide source (copied; the root text must outlive it).
// Null restores the real system. Not for use while another thread reads.
void zeph_net_set_system(const ZephNetSystem* system);
const ZephNetSystem& zeph_net_system();

// Fills out with every adapter, sorted by interface index. 0, or -1 when the
// adapter directory cannot be read.
int32_t zeph_net_list_adapters(std::vector<ZephNetAdapter>* out);

// "<root>/<relative>" into out (relative starts with '/').
void zeph_net_path(char* out, int32_t size, const char* relative);

// True for 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16.
bool zeph_net_is_private_ipv4(const char* dotted);
