// The front on the device's HTTP port. Stock libupnp reads a request with a
// per-read timeout of its build and serves it on a fixed pool of workers, so
// a few peers that trickle bytes can hold every worker. The front takes over
// the listening sockets that libupnp opened (same address, same port: what
// control points see does not change), reads each request whole within a
// short deadline counted from the connection's start, caps connections per
// remote address, and only then hands the request to libupnp over loopback.
// libupnp's own listeners are moved to loopback, so nothing on the network
// reaches them directly.
#pragma once

#include <sys/socket.h>

#include <cstddef>

// Limits of the front, each chosen for honest control points on a home
// network: a phone sends a request in one go and opens a handful of
// connections at most.
#define DMR_FRONT_REQUEST_DEADLINE_MS 5000   // header and body, from accept
#define DMR_FRONT_RESPONSE_DEADLINE_MS 30000 // for the client to take the answer
#define DMR_FRONT_MAX_PER_ADDRESS 8          // open connections per remote address
#define DMR_FRONT_MAX_CONNECTIONS 256        // open client connections in all
#define DMR_FRONT_MAX_FORWARDING 8           // requests handed to libupnp at once
#define DMR_FRONT_MAX_HEADER 16384
#define DMR_FRONT_MAX_BODY 65536             // past libupnp's own SOAP limit
#define DMR_FRONT_MAX_BUFFERED 262144        // answer bytes held for a slow reader

// Where a request ends. Returns 1 with its length in *total when buf holds a
// whole request (header, and body by Content-Length or chunked coding), 0 when
// more bytes are needed, 400 for a header that is malformed or longer than
// maxHeader, 413 for a body longer than maxBody.
int DmrFrontRequestLength(const char* buf, size_t len, size_t maxHeader, size_t maxBody,
                          size_t* total);

// Takes over libupnp's listening sockets of the given IPv4 and IPv6 ports (0:
// none) and starts the front's thread. Call after UpnpInit and before the
// device is announced. Returns 0, or -1 when no listener was found or a socket
// could not be made (the front is then not running).
int DmrFrontStart(unsigned short port4, unsigned short port6);
// Closes every connection and stops the thread; libupnp's listeners (now on
// loopback) are closed by UpnpFinish as before.
void DmrFrontStop(void);

// The address of the client behind a connection that libupnp sees coming from
// seen (the front's own loopback end). Returns 1 and fills *real, or 0 when
// seen is not a connection of the front.
int DmrFrontCallerAddress(const sockaddr_storage* seen, sockaddr_storage* real);

struct DmrFrontCounters {
  unsigned long accepted;   // connections taken in
  unsigned long refused;    // closed at once: address or total cap reached
  unsigned long timedOut;   // closed because the request was not whole in time
  unsigned long rejected;   // answered 400 or 413 by the front itself
  unsigned long forwarded;  // requests handed to libupnp
  unsigned long open;       // client connections open now
};
void DmrFrontGetCounters(DmrFrontCounters* out);
