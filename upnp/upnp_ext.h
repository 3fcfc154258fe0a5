// The four functions our renderer needs from the UPnP library beyond stock
// libupnp: the application id, the device UUID and the per-address pairing
// state. Written over stock libupnp 1.8; every function is thread-safe, since
// the library runs action handlers on several threads at once.
#pragma once

#include <cstddef>

// Keeps a copy of the application id (at most 39 characters). Returns 0, or -1
// for a null id.
int UpnpSetAppID(const char* appId);
// Copies the application id last set (empty text before) into buf. 0, or -1
// for a null buffer.
int UpnpGetAppID(char* buf, size_t size);

// Writes the device UUID (36 characters, no "uuid:" prefix, NUL-terminated)
// into buf. The UUID is a random version-4 UUID drawn on first use and kept for
// the life of the process. Returns 0, or -1 when buf is null or smaller than 37.
int UpnpGetUuid(char* buf, size_t size);

// Enables (enable != 0) or withdraws (enable == 0) the control point with the
// dotted IPv4 address ip. Returns 1 when accepted, 0 for a missing or
// malformed address. Pairings live in memory only: nothing persists across runs.
int UpnpSetAuthorizationToken(const char* ip, int enable);
// 1 when the dotted IPv4 address ip has been enabled and not withdrawn, else 0.
int UpnpCheckAuthorization(const char* ip);
// Forgets every pairing (the device stop calls it).
void UpnpResetAuthorization(void);

// Start errors of the renderer, in place of the library's codes:
//   -2  no usable network: no interface or address to bind to
//       (UPNP_E_INIT_FAILED, UPNP_E_INVALID_INTERFACE, UPNP_E_NETWORK_ERROR)
//   -3  cannot bind or reach: the sockets could not be opened, bound or
//       connected (UPNP_E_OUTOF_SOCKET, UPNP_E_SOCKET_BIND, UPNP_E_LISTEN,
//       UPNP_E_SOCKET_ERROR, UPNP_E_SOCKET_CONNECT, UPNP_E_SOCKET_WRITE,
//       UPNP_E_SOCKET_READ)
// Every other code is returned unchanged.
#define UPNP_START_E_NO_NETWORK (-2)
#define UPNP_START_E_UNREACHABLE (-3)
int UpnpMapStartError(int code);
// 1 when an interface that is up and not loopback carries an IPv4 address.
// Without one, the library (asked to pick an interface itself) fails with a
// socket error (-208); the start reports that as "no usable network".
int UpnpHasUsableInterface(void);
