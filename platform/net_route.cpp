/*
 * Scans the kernel route table text under the configured root, skips the header line, and keeps
 * the interface of the up default route (destination and mask both zero) with the smallest metric;
 * on equal metrics the earlier line wins.
 */
#include "platform/net_route.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/net_adapters.h"

int32_t zeph_net_default_route_interface(char* ifname, int32_t size) {
  if (ifname == nullptr || size <= 0) return -1;
  ifname[0] = '\0';
  char path[PATH_MAX];
  zeph_net_path(path, sizeof(path), "/proc/net/route");
  FILE* f = fopen(path, "r");
  if (f == nullptr) return -1;
  char line[512];
  long best_metric = -1;
  bool header = true;
  while (fgets(line, sizeof(line), f) != nullptr) {
    if (header) {  // "Iface Destination Gateway Flags RefCnt Use Metric Mask ..."
      header = false;
      continue;
    }
    char name[64];
    unsigned long destination = 0, gateway = 0, flags = 0, mask = 0;
    long refcnt = 0, use = 0, metric = 0;
    if (sscanf(line, "%63s %lx %lx %lx %ld %ld %ld %lx", name, &destination, &gateway, &flags, &refcnt, &use,
               &metric, &mask) != 8) {
      continue;
    }
    const unsigned long kRouteUp = 0x1;
    // Destination and mask are hex in kernel byte order, but zero reads the same in either order,
    // so no conversion is needed.
    if (destination != 0 || mask != 0 || (flags & kRouteUp) == 0) continue;
    if (best_metric < 0 || metric < best_metric) {
      best_metric = metric;
      snprintf(ifname, static_cast<size_t>(size), "%s", name);
    }
  }
  fclose(f);
  // best_metric stays -1 only when no line qualified, which also covers a table holding just the
  // header.
  return best_metric < 0 ? -1 : 0;
}
