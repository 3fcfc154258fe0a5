// The one HTTP client of the program, over libcurl: every framing a server may
// choose (Content-Length, chunked, close-delimited), keep-alive, a hard bound
// on the body, an idle and a total time-out, and the policy switches the
// callers differ in (redirects, proxy). Used by signaling, the cloud
// registration and the update download.
//
// A call is blocking and belongs to the calling thread; calls from several
// threads at once are fine (each has its own handle).
#pragma once

#include <cstdint>
#include <string>

// Results of zeph_http_exchange.
enum : int32_t {
  kZephHttpOk = 0,
  kZephHttpErrorArgument = -1,
  kZephHttpErrorConnect = -2,    // no connection (refused, unreachable, connect time-out)
  kZephHttpErrorTooLarge = -3,   // the body is over max_body (announced or received)
  kZephHttpErrorTimeout = -4,    // idle or total time-out
  kZephHttpErrorProtocol = -5,   // not HTTP, broken framing, cut body, send failure
  kZephHttpErrorRedirect = -6,   // a 3xx reply where redirects are refused
};

struct ZephHttpExchange {
  const char* url = nullptr;              // http:// or https://
  const char* method = "POST";            // "POST" or "GET"
  const char* const* headers = nullptr;   // "Name: value" lines sent as given, in order
  int32_t header_count = 0;
  const char* body = nullptr;             // POST body, sent byte for byte
  int32_t body_length = 0;
  int64_t connect_timeout_ms = 3000;
  int64_t idle_timeout_ms = 0;            // longest silence once the reply has begun; 0: none
  int64_t total_timeout_ms = 10000;       // the whole exchange
  int64_t max_body = 0;                   // a longer body is an error, never cut; 0: no bound
  bool follow_redirects = false;
  bool no_proxy = false;                  // ignore proxy settings of the environment
  bool https_allowed = false;             // http only unless set
};

struct ZephHttpReply {
  long status = 0;
  std::string body;
  int os_errno = 0;     // errno of a failed connect, when the system gave one
  std::string detail;   // libcurl's words for a failure
};

// libcurl's process-wide set-up, once. false when it failed.
bool zeph_http_client_ready();

// Applies the policy part of `request` (URL, schemes, redirects, proxy,
// connect and total time-outs, HTTP/1.1, no signals) to a libcurl easy handle
// (`CURL*`). For callers that run the transfer themselves, as the streaming
// update download does.
void zeph_http_apply_policy(void* curl_easy, const ZephHttpExchange* request);

// Runs one request and collects the whole reply body. kZephHttpOk for any
// complete reply (status in reply->status; 3xx only with follow_redirects),
// else one of the negative codes above with reply->detail filled. Logs
// nothing: the caller knows what the exchange was for.
int32_t zeph_http_exchange(const ZephHttpExchange* request, ZephHttpReply* reply);
