// The signaling HTTP client: one POST per TCP connection, read until the
// announced body has arrived.
#pragma once

#include <cstdint>

// Reply and request buffers of the signaling path.
constexpr int32_t kZephHttpBufferSize = 12288;
// Receive time-out for each chunk of the reply.
constexpr int32_t kZephHttpReceiveTimeoutMs = 800;

// Posts body (JSON) to http://host:port/path. host must be dotted IPv4 text (no
// name resolution here). reply is a zeroed buffer of kZephHttpBufferSize bytes;
// it receives the whole reply (status line, headers, body), terminated.
// 0 when a complete reply is in the buffer; 1 on a failed, incomplete or
// over-long exchange; 201 when connecting or sending fails.
int32_t zeph_http_post(char* reply, const char* host, int32_t port, const char* path, const char* body,
                       int32_t body_length);
