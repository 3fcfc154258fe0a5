// Our stand-in for the functions that the receiver's UPnP library adds to
// stock libupnp: app id, process UUID and the pairing list.
#include "upnp/upnp_ext.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/random.h>
#include <upnp.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <string>

namespace {

// One lock guards all three tables below, since the library calls these functions from several
// threads at once.
std::mutex g_ext_lock;
char g_app_id[40];
// Empty until first asked for; once filled, the UUID stays the same for the rest of the process.
char g_uuid[37];
std::set<uint32_t> g_authorized;  // IPv4 addresses, network order

// The UUID doubles as the pairing token's source, so it comes from the
// kernel's generator; std::random_device is the portable fallback.
void fill_random(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    // A failed or empty read stops the loop, and the remaining bytes come from std::random_device
    // rather than a retry.
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  if (got < n) {
    std::random_device rd;
    for (; got < n; ++got) out[got] = static_cast<uint8_t>(rd());
  }
}

void make_uuid_locked() {
  // Called only with g_ext_lock held, so two first callers cannot draw two different UUIDs.
  if (g_uuid[0] != '\0') return;
  uint8_t b[16];
  fill_random(b, sizeof b);
  // Keeping the low four bits and or-ing 0x40 makes the high nibble 4 (0xA7 becomes 0x47); byte 8
  // gets top bits 10 (0xFF becomes 0xBF).
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  snprintf(g_uuid, sizeof g_uuid,
           "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
           b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
           b[15]);
}

bool parse_ipv4(const char* ip, uint32_t* out) {
  if (ip == nullptr) return false;
  in_addr a{};
  // Only dotted IPv4 text passes inet_pton; hostnames and IPv6 text return false.
  if (inet_pton(AF_INET, ip, &a) != 1) return false;
  *out = a.s_addr;
  return true;
}

}  // namespace

int UpnpSetAppID(const char* appId) {
  if (appId == nullptr) return -1;
  std::lock_guard<std::mutex> lock(g_ext_lock);
  snprintf(g_app_id, sizeof g_app_id, "%s", appId);
  return 0;
}

int UpnpGetAppID(char* buf, size_t size) {
  if (buf == nullptr || size == 0) return -1;
  std::lock_guard<std::mutex> lock(g_ext_lock);
  snprintf(buf, size, "%s", g_app_id);
  return 0;
}

int UpnpGetUuid(char* buf, size_t size) {
  // Rejecting buffers under 37 bytes keeps the 36-character UUID from being cut short.
  if (buf == nullptr || size < sizeof g_uuid) return -1;
  std::lock_guard<std::mutex> lock(g_ext_lock);
  make_uuid_locked();
  snprintf(buf, size, "%s", g_uuid);
  return 0;
}

int UpnpSetAuthorizationToken(const char* ip, int enable) {
  uint32_t addr = 0;
  // A malformed address changes nothing and returns 0; a duplicate insert or an erase of an absent
  // address still returns 1.
  if (!parse_ipv4(ip, &addr)) return 0;
  std::lock_guard<std::mutex> lock(g_ext_lock);
  if (enable != 0) {
    g_authorized.insert(addr);
  } else {
    g_authorized.erase(addr);
  }
  return 1;
}

int UpnpCheckAuthorization(const char* ip) {
  uint32_t addr = 0;
  if (!parse_ipv4(ip, &addr)) return 0;
  std::lock_guard<std::mutex> lock(g_ext_lock);
  return g_authorized.count(addr) != 0 ? 1 : 0;
}

void UpnpResetAuthorization(void) {
  std::lock_guard<std::mutex> lock(g_ext_lock);
  g_authorized.clear();
}

int UpnpMapStartError(int code) {
  switch (code) {
    case UPNP_E_INIT_FAILED:
    case UPNP_E_INVALID_INTERFACE:
    case UPNP_E_NETWORK_ERROR:
      return UPNP_START_E_NO_NETWORK;
    case UPNP_E_OUTOF_SOCKET:
    case UPNP_E_SOCKET_BIND:
    case UPNP_E_LISTEN:
    case UPNP_E_SOCKET_ERROR:
    case UPNP_E_SOCKET_CONNECT:
    case UPNP_E_SOCKET_WRITE:
    case UPNP_E_SOCKET_READ:
      return UPNP_START_E_UNREACHABLE;
    default:
      // Unlisted codes, including 0 for success, pass through unchanged.
      return code;
  }
}

int UpnpHasUsableInterface(void) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  int found = 0;
  for (ifaddrs* a = list; a != nullptr && found == 0; a = a->ifa_next) {
    // Entries without an address, or with a non-IPv4 address, are skipped.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    // Setting found ends the loop at the first up, non-loopback IPv4 entry.
    found = 1;
  }
  freeifaddrs(list);
  return found;
}
