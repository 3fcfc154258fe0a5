// Blocking HTTP(S) downloads shaped the way the update agent uses them: a
// session carrying the user agent, a request opened on a URL, and sequential
// reads that fill the caller's buffer. libcurl underneath; proxy settings come
// from the environment (http_proxy, https_proxy, all_proxy, no_proxy).
// A session and its requests belong to one thread.
#pragma once

#include <cstdint>

struct ZephHttpSession;
struct ZephHttpRequest;

enum : int32_t {
  ZEPH_HTTP_ERR_ARG = -1,
  ZEPH_HTTP_ERR_INIT = -2,
  // The URL does not fit the output or names a scheme other than http/https.
  ZEPH_HTTP_ERR_URL = -3,
  // No connection, or the server answered with a status outside 2xx.
  ZEPH_HTTP_ERR_OPEN = -4,
  // The transfer broke off after it had been opened.
  ZEPH_HTTP_ERR_READ = -5,
};

int32_t zeph_http_session_open(const char* user_agent, ZephHttpSession** out);
void zeph_http_session_close(ZephHttpSession* session);

// 1 when some interface other than loopback is up and running with an IPv4 or
// IPv6 address, else 0.
int32_t zeph_http_connected_state();

// Percent-encodes the bytes a browser would (controls, space, non-ASCII and
// "<>\^`{|} and the double quote) and leaves everything else as it is,
// including existing %XX escapes. The scheme must be http:// or https://.
int32_t zeph_http_canonicalize_url(const char* url, char* out, int32_t out_size);

// Sends a GET (no cache, redirects followed over http/https) and returns once
// the final response's first body bytes have arrived or the body is complete.
int32_t zeph_http_open_url(ZephHttpSession* session, const char* url, ZephHttpRequest** out);

// Fills buffer with up to size bytes and returns fewer only at the end of the
// body; *got = 0 means the body is complete. ZEPH_HTTP_ERR_READ once the
// transfer failed and everything received before has been handed out.
int32_t zeph_http_read(ZephHttpRequest* request, uint8_t* buffer, int32_t size, int32_t* got);

void zeph_http_request_close(ZephHttpRequest* request);
