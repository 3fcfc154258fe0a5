#include "rtc/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rtc/errors.h"
#include "base/log.h"

namespace {

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

// Sends everything: a short send would cut the request.
bool send_all(int fd, const char* data, size_t length) {
  size_t sent = 0;
  while (sent < length) {
    ssize_t n = send(fd, data + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The body length from "Content-Length:", once its line is complete:
// 1 found, 0 keep receiving, -1 failure. Headers may arrive in pieces: only a
// complete header block without the field is a failure.
int content_length(const char* reply, long* out) {
  const char* header = strstr(reply, "Content-Length:");
  if (!header) return strstr(reply, "\r\n\r\n") ? -1 : 0;
  const char* value = header + strlen("Content-Length:");
  if (!strchr(value, '\r')) return 0;
  while (*value && (*value < '0' || *value > '9')) ++value;
  if (!*value) return -1;
  *out = strtol(value, nullptr, 10);
  return *out >= 0 ? 1 : -1;
}

}  // namespace

int32_t zeph_http_post(char* reply, const char* host, int32_t port, const char* path, const char* body,
                       int32_t body_length) {
  if (!reply || !host || !path || !body || body_length < 0) {
    return zeph_error(kZephErrorSignaling, "http post with missing arguments");
  }
  sockaddr_in addr;
  memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, host, &addr.sin_addr) != 1) {
    return zeph_error(kZephErrorHttp, "http connect socket error(%d)", EINVAL);
  }

  Socket s;
  s.fd = socket(AF_INET, SOCK_STREAM, 0);
  if (s.fd < 0) return zeph_error(kZephErrorHttp, "http connect socket error(%d)", errno);
  int one = 1;
  setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  timeval tv;
  tv.tv_sec = kZephHttpReceiveTimeoutMs / 1000;
  tv.tv_usec = (kZephHttpReceiveTimeoutMs % 1000) * 1000;
  setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  if (connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    return zeph_error(kZephErrorHttp, "http connect socket error(%d)", errno);
  }

  char* request = static_cast<char*>(malloc(kZephHttpBufferSize));
  if (!request) return zeph_error(kZephErrorHttp, "http send server fail!");
  int n = snprintf(request, kZephHttpBufferSize,
                   "POST /%s HTTP/1.1\r\nHost: %s:%d\r\nAccept: */*\r\nContent-Type:application/json;charset=UTF-8\r\n"
                   "Content-Length: %u\r\n\r\n",
                   path, host, port, static_cast<unsigned>(body_length));
  // A request that does not fit would go out cut, with a wrong length.
  if (n < 0 || n + body_length >= kZephHttpBufferSize) {
    free(request);
    return zeph_error(kZephErrorHttp, "http send server fail! request longer than %d bytes", kZephHttpBufferSize - 1);
  }
  memcpy(request + n, body, static_cast<size_t>(body_length));
  bool sent = send_all(s.fd, request, static_cast<size_t>(n + body_length));
  free(request);
  if (!sent) return zeph_error(kZephErrorHttp, "http send server fail!");

  // The reply buffer keeps one byte for the terminator; a reply that does not
  // fit is refused.
  const int32_t capacity = kZephHttpBufferSize - 1;
  int32_t total = 0;
  long body_size = -1;
  long header_size = -1;
  while (true) {
    if (total >= capacity) return zeph_error(kZephErrorSignaling, "http reply longer than %d bytes", capacity);
    ssize_t got = recv(s.fd, reply + total, static_cast<size_t>(capacity - total), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) return kZephErrorSignaling;
    if (got < 0) {
      int err = errno;
      zeph_error(kZephErrorSignaling, "%s, recv returned %d. GetSockError(): %d (%s)", "zeph_http_post", -1, err,
                 strerror(err));
      return kZephErrorSignaling;
    }
    const bool first = total == 0;
    total += static_cast<int32_t>(got);
    reply[total] = '\0';
    if (first && !strstr(reply, "HTTP")) return kZephErrorSignaling;
    if (body_size < 0) {
      int found = content_length(reply, &body_size);
      if (found < 0) return kZephErrorSignaling;
      if (found == 0) continue;
    }
    if (header_size < 0) {
      const char* end = strstr(reply, "\r\n\r\n");
      if (!end) continue;
      header_size = (end - reply) + 4;
    }
    if (total >= header_size + body_size) return 0;
  }
}
