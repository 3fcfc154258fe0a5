// The kernel's routing table, read from <root>/proc/net/route (no packet is
// sent): which interface carries the default route.
#pragma once

#include <cstdint>

// Copies the name of the interface of the default IPv4 route with the lowest
// metric into ifname. 0, or -1 when there is none or the table is unreadable.
int32_t zeph_net_default_route_interface(char* ifname, int32_t size);
