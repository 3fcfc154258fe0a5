// Wireless LAN facts: the Wi-Fi adapters in system order, whether each is
// associated, and the name of the network it is associated with. Linux
// stand-in for the WLAN API; the adapter facts come from net_adapters.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/net_adapters.h"

// The Wi-Fi adapters (type 71) in interface order. 0, or -1 when the adapter
// list cannot be read.
int32_t zeph_wifi_interfaces(std::vector<ZephNetAdapter>* out);

// The SSID of the network the interface is associated with (the kernel's
// wireless extension ioctl, or the source set by zeph_net_set_system).
// 0 with the name in ssid (possibly empty), or -1.
int32_t zeph_wifi_query_ssid(const char* ifname, char* ssid, int32_t size);
