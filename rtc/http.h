// The signaling exchange: one POST of the offer, the reply body back. HTTP by
// the program's HTTP client (any framing, keep-alive); redirects and proxies
// are refused, since the signaling host is a peer on the local network.
#pragma once

#include <cstdint>

// Reply and request buffers of the signaling path.
constexpr int32_t kZephHttpBufferSize = 12288;
// Longest silence once the reply has begun.
constexpr int32_t kZephHttpReceiveTimeoutMs = 800;
// Connecting, and the whole exchange: a server that trickles its reply for
// ever is given up on.
constexpr int32_t kZephHttpConnectTimeoutMs = 3000;
constexpr int32_t kZephHttpTotalTimeoutMs = 5000;

// Posts body (JSON) to http://host:port/path. host must be dotted IPv4 text (no
// name resolution here). reply is a buffer of kZephHttpBufferSize bytes; it
// receives the reply's body, terminated (a longer body is refused, not cut).
// 0 when a complete 2xx reply is in the buffer; 1 on a failed, incomplete,
// over-long or redirected exchange; 201 when connecting fails.
int32_t zeph_http_post(char* reply, const char* host, int32_t port, const char* path, const char* body,
                       int32_t body_length);
