// Network facts of the renderer service: host look-up, the address that faces
// the outside, the name of the network it belongs to, and the device MAC.
// Runs on the service start thread, except the network name (GUI thread,
// after the start); the look-ups share one result buffer and are not called
// concurrently.
#pragma once

#include <cstddef>
#include <cstdint>

// Dotted text of the host's first IPv4 address (a buffer of the module), or
// null. Names under the reserved top-level domain "invalid" never resolve.
const char* single_ForUrlGetIp(const char* url);

// The same look-up without a diagnostic line: the first IPv4 address as dotted
// text into out. 0, or -1.
int32_t orva_resolve_ipv4(const char* host, char* out, size_t size);

// The local address of the interface that reaches host (a UDP socket connected
// towards it, port 9990; nothing is sent). When the host cannot be resolved or
// routed, the address of the interface carrying the default route, else the
// first up, non-loopback private IPv4 address. Dotted text in a buffer of the
// module, or null.
const char* getExportIpAddress(const char* host);

// The fallback of getExportIpAddress on its own (no look-up, nothing sent).
const char* getLocalFallbackIp();

// Fills out with the network name of the service's local address: "有线网络"
// for Ethernet, the Wi-Fi network name, else "未知网络". Returns 0.
int32_t getNetName(char* out, size_t size);

// Type of the adapter whose first IPv4 address is ip (6 Ethernet, 71 Wi-Fi,
// others as reported), or 0 when no adapter has it. For Wi-Fi it also fills
// name with the network name.
uint32_t getNetSSIDbyIP(char* name, size_t size, const char* ip);

// Name of the Wi-Fi network: walks the Wi-Fi adapters in order; the first
// that is not associated ends the walk with -1. 0, or -1.
int32_t getWifiSSID(char* out, size_t size);

// MAC of the first adapter of that type that is neither Bluetooth nor virtual,
// as "AA:BB:CC:DD:EE:FF", or empty text. 0 when found, -1 when not.
int32_t getDeviceMacByType(uint32_t type, char* out, size_t size);
// Ethernet adapters first, Wi-Fi adapters when that gives nothing.
int32_t getDeviceMac(char* out, size_t size);
