/*
 * Lists Wi-Fi adapters by filtering the full adapter list on the IEEE 802.11 type, and reads an
 * interface's SSID either from the callback in the shared ZephNetSystem or with the SIOCGIWESSID
 * wireless-extensions ioctl on a short-lived datagram socket.
 */
#include "platform/wifi_ssid.h"

#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int32_t zeph_wifi_interfaces(std::vector<ZephNetAdapter>* out) {
  out->clear();
  std::vector<ZephNetAdapter> all;
  if (zeph_net_list_adapters(&all) != 0) return -1;
  for (const ZephNetAdapter& a : all) {
    if (a.type == ZEPH_NET_TYPE_IEEE80211) out->push_back(a);
  }
  return 0;
}

int32_t zeph_wifi_query_ssid(const char* ifname, char* ssid, int32_t size) {
  if (ifname == nullptr || ssid == nullptr || size <= 0) return -1;
  ssid[0] = '\0';
  const ZephNetSystem& sys = zeph_net_system();
  // A replacement SSID source answers in place of the kernel, and its result is returned
  // unchanged.
  if (sys.querySsid != nullptr) return sys.querySsid(sys.user, ifname, ssid, size);

  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  char essid[IW_ESSID_MAX_SIZE + 1] = {0};
  struct iwreq request;
  memset(&request, 0, sizeof(request));
  snprintf(request.ifr_ifrn.ifrn_name, sizeof(request.ifr_ifrn.ifrn_name), "%s", ifname);
  request.u.essid.pointer = essid;
  // The extra byte in essid keeps it zero-terminated even when the kernel fills all
  // IW_ESSID_MAX_SIZE bytes.
  request.u.essid.length = IW_ESSID_MAX_SIZE;
  int rc = ioctl(fd, SIOCGIWESSID, &request);
  close(fd);
  if (rc != 0) return -1;
  size_t n = request.u.essid.length;
  // The reported length is clamped to the kernel buffer and to size - 1: with size 8, a 12-byte
  // SSID becomes its first 7 bytes plus a terminator.
  if (n > IW_ESSID_MAX_SIZE) n = IW_ESSID_MAX_SIZE;
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  memcpy(ssid, essid, n);
  ssid[n] = '\0';
  return 0;
}
