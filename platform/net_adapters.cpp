/*
 * Builds the adapter list by reading each interface's attributes as small files under the
 * configured root's /sys/class/net, classing each adapter from its link type, wireless markers and
 * device link, then sorting by kernel index and attaching one IPv4 address per adapter from the
 * address source. A single process-wide ZephNetSystem, replaced by zeph_net_set_system, supplies
 * the root that zeph_net_path prefixes to every path and the optional address callback, so every
 * read here follows the source last set. An attribute that cannot be read leaves its field at the
 * default instead of failing the whole list.
 */
#include "platform/net_adapters.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Default-constructed with a null root and null callbacks, so paths are used as given and
// addresses come from getifaddrs until zeph_net_set_system replaces it.
ZephNetSystem g_system;

// Default address source: walks the getifaddrs list and keeps only named entries with an IPv4
// address, in the list's order; an address that cannot be formatted is skipped, and -1 comes only
// from getifaddrs failing. The unused first parameter gives it the listIpv4 callback shape.
int32_t list_ipv4_getifaddrs(void*, std::vector<ZephNetIfAddress>* out) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET || it->ifa_name == nullptr) continue;
    ZephNetIfAddress a;
    snprintf(a.name, sizeof(a.name), "%s", it->ifa_name);
    const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, a.ipv4, sizeof(a.ipv4)) == nullptr) continue;
    out->push_back(a);
  }
  freeifaddrs(list);
  return 0;
}

// Reads a small sysfs attribute; trailing line ends are cut. 0 or -1.
int32_t read_attribute(const char* ifname, const char* attribute, char* out, int32_t size) {
  char relative[512];
  snprintf(relative, sizeof(relative), "/sys/class/net/%s/%s", ifname, attribute);
  char path[PATH_MAX];
  zeph_net_path(path, sizeof(path), relative);
  out[0] = '\0';
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return -1;
  size_t n = fread(out, 1, static_cast<size_t>(size - 1), f);
  fclose(f);
  // At most size - 1 bytes were read, so the terminator always fits and a longer attribute is cut
  // silently; "up\n" ends as "up" after the trim.
  out[n] = '\0';
  while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r' || out[n - 1] == ' ')) out[--n] = '\0';
  return 0;
}

bool attribute_exists(const char* ifname, const char* attribute) {
  char relative[512];
  snprintf(relative, sizeof(relative), "/sys/class/net/%s/%s", ifname, attribute);
  char path[PATH_MAX];
  zeph_net_path(path, sizeof(path), relative);
  return access(path, F_OK) == 0;
}

// Reads colon-separated hex bytes until capacity bytes or a byte not followed by a colon; returns
// the count, or 0 when a field is not hex or exceeds 0xff. "aa:bb:cc:dd:ee:ff" gives 6, and a
// longer address stops at the 8 passed as capacity.
int32_t parse_mac(const char* text, uint8_t* mac, int32_t capacity) {
  int32_t n = 0;
  const char* p = text;
  while (*p != '\0' && n < capacity) {
    char* end = nullptr;
    unsigned long byte = strtoul(p, &end, 16);
    if (end == p || byte > 0xff) return 0;
    mac[n++] = static_cast<uint8_t>(byte);
    if (*end != ':') break;
    p = end + 1;
  }
  return n;
}

void fill_adapter(const char* ifname, ZephNetAdapter* a) {
  snprintf(a->name, sizeof(a->name), "%.63s", ifname);  // kernel names are at most 15 characters
  char text[512];
  if (read_attribute(ifname, "ifindex", text, sizeof(text)) == 0) a->index = atoi(text);
  unsigned long flags = 0;
  // The flags attribute is 0x-prefixed hex, which strtoul with base 16 accepts; IFF_UP and
  // IFF_LOOPBACK are then tested as bits.
  if (read_attribute(ifname, "flags", text, sizeof(text)) == 0) flags = strtoul(text, nullptr, 16);
  a->up = (flags & IFF_UP) != 0;
  a->loopback = (flags & IFF_LOOPBACK) != 0;
  if (read_attribute(ifname, "operstate", text, sizeof(text)) == 0) a->connected = strcmp(text, "up") == 0;
  if (read_attribute(ifname, "address", text, sizeof(text)) == 0) a->macLength = parse_mac(text, a->mac, 8);

  // ARPHRD numbers of the kernel: 1 Ethernet (Wi-Fi too), 512 PPP, 772 loopback.
  int32_t arphrd = -1;
  if (read_attribute(ifname, "type", text, sizeof(text)) == 0) arphrd = atoi(text);
  // Wi-Fi shares link type 1 with Ethernet, so the wireless or phy80211 entry is what tells them
  // apart.
  bool wireless = attribute_exists(ifname, "wireless") || attribute_exists(ifname, "phy80211");
  // Either the loopback link type or the IFF_LOOPBACK flag makes the adapter loopback, and the
  // flag is forced true so both fields agree.
  if (arphrd == 772 || a->loopback) {
    a->type = ZEPH_NET_TYPE_LOOPBACK;
    a->loopback = true;
  } else if (arphrd == 1) {
    a->type = wireless ? ZEPH_NET_TYPE_IEEE80211 : ZEPH_NET_TYPE_ETHERNET;
  } else if (arphrd == 512) {
    a->type = ZEPH_NET_TYPE_PPP;
  } else {
    a->type = ZEPH_NET_TYPE_OTHER;
  }

  // Interfaces without a device behind them live under devices/virtual; a
  // Bluetooth network interface hangs below its controller or says so in
  // its device type.
  char relative[512];
  snprintf(relative, sizeof(relative), "/sys/class/net/%s", ifname);
  char path[PATH_MAX];
  zeph_net_path(path, sizeof(path), relative);
  char target[PATH_MAX];
  // The interface entry is a symlink into the device tree; readlink writes no terminator, so one
  // byte is kept for it, and if the link cannot be read both flags stay false.
  ssize_t len = readlink(path, target, sizeof(target) - 1);
  if (len > 0) {
    target[len] = '\0';
    a->virtualAdapter = strstr(target, "/virtual/") != nullptr;
    a->bluetooth = strstr(target, "/bluetooth/") != nullptr;
  }
  // The uevent check can only set bluetooth, never clear what the link path found.
  if (read_attribute(ifname, "uevent", text, sizeof(text)) == 0) {
    if (strstr(text, "DEVTYPE=bluetooth") != nullptr) a->bluetooth = true;
  }
}

}  // namespace

// Copies the struct; null resets to the default, which restores the real root and sources.
void zeph_net_set_system(const ZephNetSystem* system) { g_system = system ? *system : ZephNetSystem(); }

const ZephNetSystem& zeph_net_system() { return g_system; }

// An empty or "/" root counts as none so paths never start with "//"; otherwise the root is
// prepended as is, so "/tmp/fake" and "/sys/class/net" give "/tmp/fake/sys/class/net", truncated
// to size.
void zeph_net_path(char* out, int32_t size, const char* relative) {
  const char* root = g_system.root;
  if (root == nullptr || root[0] == '\0' || strcmp(root, "/") == 0) {
    snprintf(out, static_cast<size_t>(size), "%s", relative);
  } else {
    snprintf(out, static_cast<size_t>(size), "%s%s", root, relative);
  }
}

int32_t zeph_net_list_adapters(std::vector<ZephNetAdapter>* out) {
  out->clear();
  char path[PATH_MAX];
  zeph_net_path(path, sizeof(path), "/sys/class/net");
  DIR* dir = opendir(path);
  if (dir == nullptr) return -1;
  while (struct dirent* e = readdir(dir)) {
    // Skips "." and ".." and any hidden entry.
    if (e->d_name[0] == '.') continue;
    ZephNetAdapter a;
    fill_adapter(e->d_name, &a);
    out->push_back(a);
  }
  closedir(dir);
  // Adapters whose ifindex could not be read keep index 0 and sort before all others.
  std::sort(out->begin(), out->end(),
            [](const ZephNetAdapter& x, const ZephNetAdapter& y) { return x.index < y.index; });

  std::vector<ZephNetIfAddress> addresses;
  // A replacement address source, when set, is used instead of getifaddrs.
  int32_t rc = g_system.listIpv4 ? g_system.listIpv4(g_system.user, &addresses)
                                 : list_ipv4_getifaddrs(nullptr, &addresses);
  // A failing address source still yields 0 and the adapters, each with an empty ipv4.
  if (rc != 0) return 0;  // adapters without addresses are still adapters
  for (ZephNetAdapter& a : *out) {
    // Prefix match plus a boundary check: "eth0" matches "eth0" and "eth0:1" but not "eth01", and
    // the first match in the source's order wins.
    size_t base = strlen(a.name);
    for (const ZephNetIfAddress& addr : addresses) {
      // Labelled addresses ("eth0:1") belong to their interface.
      if (strncmp(addr.name, a.name, base) == 0 && (addr.name[base] == '\0' || addr.name[base] == ':')) {
        snprintf(a.ipv4, sizeof(a.ipv4), "%s", addr.ipv4);
        break;
      }
    }
  }
  return 0;
}

bool zeph_net_is_private_ipv4(const char* dotted) {
  struct in_addr in;
  if (dotted == nullptr || inet_pton(AF_INET, dotted, &in) != 1) return false;
  uint32_t v = ntohl(in.s_addr);
  return (v >> 24) == 10 || (v >> 20) == (0xac100000u >> 20) || (v >> 16) == 0xc0a8;
}
