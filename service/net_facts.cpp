/*
 * Answers the service's network questions from the platform adapter list, the resolver and the
 * routing table. Host look-ups land in one module buffer and the outward address in another, so
 * each call overwrites the previous answer and callers copy what they keep. getExportIpAddress
 * resolves the host, lets a connected UDP socket choose the route, and falls back to
 * getLocalFallbackIp. The network-name and MAC functions walk the adapter list, with getNetName
 * going through getNetSSIDbyIP and getWifiSSID.
 */
#include "service/net_facts.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "platform/net_adapters.h"
#include "platform/net_route.h"
#include "platform/wifi_ssid.h"
#include "service/service_log.h"
#include "service/service_state.h"

namespace {

// Result of single_ForUrlGetIp, replaced by each successful look-up.
char g_host_ip[64];
// Shared by getExportIpAddress and getLocalFallbackIp, so either call replaces the text the other
// returned.
char g_export_ip[64];

// RFC 6761: names under "invalid" get a negative answer at once, without
// asking any resolver.
bool is_reserved_invalid(const char* host) {
  // Trailing dots are dropped first, so "x.invalid." matches. The rest must be exactly "invalid"
  // or end in ".invalid", ignoring case, so "a.Invalid" matches but "notinvalid" does not.
  size_t n = strlen(host);
  while (n > 0 && host[n - 1] == '.') --n;
  const char kInvalid[] = "invalid";
  const size_t k = sizeof(kInvalid) - 1;
  if (n < k || strncasecmp(host + n - k, kInvalid, k) != 0) return false;
  return n == k || host[n - k - 1] == '.';
}

}  // namespace

int32_t orva_resolve_ipv4(const char* host, char* out, size_t size) {
  if (host == nullptr || out == nullptr || size == 0 || is_reserved_invalid(host)) return -1;
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  struct addrinfo* result = nullptr;
  // The hints restrict answers to AF_INET, so ai_addr is a sockaddr_in, and only the first answer
  // is used.
  if (getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr) return -1;
  const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(result->ai_addr);
  const char* ok = inet_ntop(AF_INET, &sin->sin_addr, out, static_cast<socklen_t>(size));
  // The list is freed only after inet_ntop, because sin points into it.
  freeaddrinfo(result);
  return ok ? 0 : -1;
}

const char* single_ForUrlGetIp(const char* url) {
  if (url == nullptr) {
    orva_print("single_ForUrlGetIp failed point is NULL!\n");
    return nullptr;
  }
  if (orva_resolve_ipv4(url, g_host_ip, sizeof(g_host_ip)) != 0) {
    orva_print("single_ForUrlGetIp failed for url:%s!\n", url);
    return nullptr;
  }
  return g_host_ip;
}

const char* getLocalFallbackIp() {
  std::vector<ZephNetAdapter> adapters;
  if (zeph_net_list_adapters(&adapters) != 0) return nullptr;
  char ifname[64];
  // The default-route interface wins when it has an IPv4 address. Otherwise the first adapter in
  // list order that is up, not loopback and private is taken.
  if (zeph_net_default_route_interface(ifname, sizeof(ifname)) == 0) {
    for (const ZephNetAdapter& a : adapters) {
      if (strcmp(a.name, ifname) == 0 && a.ipv4[0] != '\0') {
        snprintf(g_export_ip, sizeof(g_export_ip), "%s", a.ipv4);
        return g_export_ip;
      }
    }
  }
  for (const ZephNetAdapter& a : adapters) {
    if (a.up && !a.loopback && zeph_net_is_private_ipv4(a.ipv4)) {
      snprintf(g_export_ip, sizeof(g_export_ip), "%s", a.ipv4);
      return g_export_ip;
    }
  }
  return nullptr;
}

const char* getExportIpAddress(const char* host) {
  const char* remote = single_ForUrlGetIp(host);
  if (remote == nullptr) return getLocalFallbackIp();

  struct sockaddr_in to;
  memset(&to, 0, sizeof(to));
  to.sin_family = AF_INET;
  to.sin_port = htons(9990);
  // remote is g_host_ip, which already holds dotted text, so it parses as-is.
  inet_pton(AF_INET, remote, &to.sin_addr);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in local;
  socklen_t length = sizeof(local);
  memset(&local, 0, sizeof(local));
  // Connecting a UDP socket only fixes a route and a local address; no packet leaves. getsockname
  // then reports the source address the kernel chose for that destination. Any failing step falls
  // back to the local scan.
  if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof(to)) != 0 ||
      getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &length) != 0 ||
      inet_ntop(AF_INET, &local.sin_addr, g_export_ip, sizeof(g_export_ip)) == nullptr) {
    orva_print("Get Export IP address failed!");
    if (fd >= 0) close(fd);
    return getLocalFallbackIp();
  }
  shutdown(fd, SHUT_RDWR);
  close(fd);
  return g_export_ip;
}

int32_t getWifiSSID(char* out, size_t size) {
  if (out == nullptr || size == 0) return -1;
  out[0] = '\0';
  std::vector<ZephNetAdapter> wlans;
  if (zeph_wifi_interfaces(&wlans) != 0) {
    orva_print("WlanEnumInterfaces failed with error: %u\n", 1u);
    return -1;
  }
  bool failed = false;
  // Each connected interface writes its name in turn, so the last one that answers stays in out. A
  // query failure or empty name on any interface makes the result -1, even when out already holds
  // a name.
  for (const ZephNetAdapter& w : wlans) {
    // The first interface decides: a disconnected one ends the walk even when
    // a later one is connected.
    if (!w.connected) {
      orva_print("WLAN is not connect!");
      return -1;
    }
    char ssid[64];
    if (zeph_wifi_query_ssid(w.name, ssid, sizeof(ssid)) != 0) {
      orva_print("WlanQueryInterface failed with error: %u\n", 1u);
      failed = true;
      continue;
    }
    if (ssid[0] == '\0') {
      failed = true;
      continue;
    }
    snprintf(out, size, "%s", ssid);
  }
  return failed ? -1 : 0;
}

uint32_t getNetSSIDbyIP(char* name, size_t size, const char* ip) {
  std::vector<ZephNetAdapter> adapters;
  if (zeph_net_list_adapters(&adapters) != 0) {
    orva_print("Call to GetAdaptersInfo failed.\n");
    return 0;
  }
  // A null or empty ip matches no adapter and gives 0.
  if (ip == nullptr || ip[0] == '\0') return 0;
  for (const ZephNetAdapter& a : adapters) {
    if (strcmp(a.ipv4, ip) != 0) continue;
    // Only the first adapter whose text matches exactly counts. The getWifiSSID result is ignored,
    // so name can stay empty for a Wi-Fi adapter.
    if (a.type == ZEPH_NET_TYPE_IEEE80211 && name != nullptr) getWifiSSID(name, size);
    return a.type;
  }
  return 0;
}

int32_t getNetName(char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  char name[128] = "";
  // Reads the localIp stored by ORVAStartService. Before the start it is empty, no adapter
  // matches, and the unknown-network text is used.
  uint32_t type = getNetSSIDbyIP(name, sizeof(name), orva_service_state().localIp);
  if (type == ZEPH_NET_TYPE_ETHERNET) {
    snprintf(out, size, "%s", "有线网络");
  } else if (type == ZEPH_NET_TYPE_IEEE80211) {
    snprintf(out, size, "%s", name);
  } else {
    orva_print("getNetSSIDbyIP fail ret=%u, netName=%s\n", type, name);
    snprintf(out, size, "%s", "未知网络");
  }
  return 0;
}

int32_t getDeviceMacByType(uint32_t type, char* out, size_t size) {
  if (out == nullptr || size == 0) return -1;
  out[0] = '\0';
  std::vector<ZephNetAdapter> adapters;
  if (zeph_net_list_adapters(&adapters) != 0) return -1;
  for (const ZephNetAdapter& a : adapters) {
    if (a.type != type || a.bluetooth || a.virtualAdapter || a.macLength <= 0) continue;
    size_t n = 0;
    // The first byte needs 2 characters and each later one needs 3 (":XX"). A 6-byte MAC therefore
    // needs 17 characters plus the terminator, so size 18 holds it whole.
    for (int32_t i = 0; i < a.macLength && n + 3 <= size; ++i) {
      n += static_cast<size_t>(snprintf(out + n, size - n, i ? ":%02X" : "%02X", a.mac[i]));
      if (n >= size) break;
    }
    // Returns 0 for the first matching adapter, even when out was too small for the whole MAC.
    return 0;
  }
  return -1;
}

int32_t getDeviceMac(char* out, size_t size) {
  // out[0] is read only after a 0 result, so a null out is never dereferenced. The Wi-Fi call
  // clears out again before filling it.
  if (getDeviceMacByType(ZEPH_NET_TYPE_ETHERNET, out, size) == 0 && out[0] != '\0') return 0;
  return getDeviceMacByType(ZEPH_NET_TYPE_IEEE80211, out, size);
}
