/*
 * Sends one signaling POST through the program's HTTP client. It checks the arguments, builds the
 * URL and three headers, and runs the exchange with fixed timeouts and a body cap. It then maps
 * the client's result to the kit's codes and copies a 2xx body into reply.
 */
#include "rtc/http.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/http_client.h"
#include "base/log.h"
#include "rtc/errors.h"

int32_t zeph_http_post(char* reply, const char* host, int32_t port, const char* path, const char* body,
                       int32_t body_length) {
  if (!reply || !host || !path || !body || body_length < 0) {
    return zeph_error(kZephErrorSignaling, "http post with missing arguments");
  }
  // From here on, every failing return leaves reply as an empty string.
  reply[0] = '\0';
  in_addr address;
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, host, &address) != 1) {
    return zeph_error(kZephErrorHttp, "http connect socket error(%d)", EINVAL);
  }
  if (body_length >= kZephHttpBufferSize) {
    return zeph_error(kZephErrorHttp, "http send server fail! request longer than %d bytes", kZephHttpBufferSize - 1);
  }
  // path is joined after a slash, so it is passed without one; the same host and port text also
  // goes into the Host header.
  const std::string url = "http://" + std::string(host) + ":" + std::to_string(port) + "/" + path;
  // The header block peers have always seen: Host with the port, Accept, then
  // these two in this order.
  const std::string host_line = "Host: " + std::string(host) + ":" + std::to_string(port);
  const std::string length_line = "Content-Length: " + std::to_string(body_length);
  const char* headers[] = {host_line.c_str(), "Content-Type:application/json;charset=UTF-8", length_line.c_str()};

  ZephHttpExchange request;
  request.url = url.c_str();
  request.method = "POST";
  request.headers = headers;
  request.header_count = 3;
  request.body = body;
  request.body_length = body_length;
  request.connect_timeout_ms = kZephHttpConnectTimeoutMs;
  request.idle_timeout_ms = kZephHttpReceiveTimeoutMs;
  request.total_timeout_ms = kZephHttpTotalTimeoutMs;
  // The cap is one byte under the buffer size, so the body and its terminator always fit when
  // copied below.
  request.max_body = kZephHttpBufferSize - 1;
  request.follow_redirects = false;
  request.no_proxy = true;
  ZephHttpReply answer;
  const int32_t rc = zeph_http_exchange(&request, &answer);
  // Only a connect failure maps to 201; oversize, timeout and every other client failure map to 1.
  switch (rc) {
    case kZephHttpOk:
      break;
    case kZephHttpErrorConnect:
      return zeph_error(kZephErrorHttp, "http connect socket error(%d)", answer.os_errno);
    case kZephHttpErrorTooLarge:
      return zeph_error(kZephErrorSignaling, "http reply longer than %d bytes", kZephHttpBufferSize - 1);
    case kZephHttpErrorTimeout:
      return zeph_error(kZephErrorSignaling, "http reply timed out: %s", answer.detail.c_str());
    default:
      return zeph_error(kZephErrorSignaling, "http exchange failed: %s", answer.detail.c_str());
  }
  // A complete reply with a non-2xx status is also a failure with 1; this includes redirects,
  // since they are not followed.
  if (answer.status < 200 || answer.status >= 300) {
    return zeph_error(kZephErrorSignaling, "http reply status %ld", answer.status);
  }
  memcpy(reply, answer.body.data(), answer.body.size());
  reply[answer.body.size()] = '\0';
  return 0;
}
