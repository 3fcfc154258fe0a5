#include "service/cloud_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "service/net_facts.h"
#include "service/projection_code.h"
#include "service/service_log.h"
#include "service/service_settings.h"
#include "service/service_state.h"

namespace {

const int kConnectTimeoutMs = 3000;
// The cloud's answer must not hold the start thread forever.
const int kExchangeTimeoutSeconds = 5;

// A plain memset of a buffer that is not read again may be left out by the
// compiler; the volatile stores stay.
void wipe(char* p, size_t n) {
  volatile char* v = p;
  while (n-- > 0) *v++ = 0;
}

void set_blocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return;
  fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

}  // namespace

int connectSocket(const char* ip, int32_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    orva_print("[%s][%d]Socket Error: %s!", "connectSocket", __LINE__, strerror(errno));
    return -1;
  }
  struct sockaddr_in to;
  memset(&to, 0, sizeof(to));
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  int error = 0;
  if (ip == nullptr || inet_pton(AF_INET, ip, &to.sin_addr) != 1) {
    error = EINVAL;
  } else {
    set_blocking(fd, false);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof(to)) != 0) {
      if (errno != EINPROGRESS) {
        error = errno;
      } else {
        struct pollfd p = {fd, POLLOUT, 0};
        int ready;
        do {
          ready = poll(&p, 1, kConnectTimeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
          error = ETIMEDOUT;
        } else if (ready < 0) {
          error = errno;
        } else {
          socklen_t len = sizeof(error);
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
        }
      }
    }
    set_blocking(fd, true);
  }
  if (error != 0) {
    close(fd);
    orva_print("[%s][%d]Connect Error: %s!", "connectSocket", __LINE__, strerror(error));
    return -1;
  }
  return fd;
}

int32_t getJsonValue(const char* text, const char* pattern, char* out, size_t size) {
  const char* p1 = (text && pattern) ? strstr(text, pattern) : nullptr;
  if (p1 == nullptr) {
    orva_print("---[%s][%d]----p1=NULL", "getJsonValue", __LINE__);
    return -1;
  }
  p1 += strlen(pattern);
  // A value without its closing quote was cut off: it is not a value.
  const char* p2 = strchr(p1, '"');
  if (p2 == nullptr || out == nullptr) return -1;
  size_t length = static_cast<size_t>(p2 - p1);
  if (length >= size) return -1;
  memcpy(out, p1, length);
  out[length] = '\0';
  return 0;
}

int32_t orva_cloud_answer_add(OrvaCloudAnswer* answer, const char* buffer, size_t n) {
  char* total = answer->text;
  const size_t capacity = sizeof(answer->text) - 1;
  if (strstr(buffer, "HTTP/1.1") != nullptr) {
    // The status line starts the answer; the buffer's last two characters
    // (the line end of a body or of a chunk) are left out.
    size_t keep = n >= 2 ? n - 2 : 0;
    if (keep > capacity) keep = capacity;
    memcpy(total, buffer, keep);
    answer->length = keep;
  } else if (const char* lineEnd = strstr(buffer, "\r\n")) {
    // A later buffer adds what follows its chunk-size line.
    const char* part = lineEnd + 2;
    size_t add = strlen(part);
    if (add > capacity - answer->length) add = capacity - answer->length;
    memcpy(total + answer->length, part, add);
    answer->length += add;
  }
  total[answer->length] = '\0';
  return strstr(buffer, "0\r\n\r\n") != nullptr ? 1 : 0;
}

int32_t orva_cloud_answer_code(const char* text, char* code, size_t size) {
  const char* success = strstr(text, "\"success\":");
  if (success == nullptr) {
    orva_print("---[%s][%d]----p1=NULL", "getJsonValue", __LINE__);
    return -1;
  }
  success += strlen("\"success\":");
  const char* quote = strchr(success, '"');
  size_t length = quote ? static_cast<size_t>(quote - success) : strlen(success);
  char value[8];
  if (length >= sizeof(value)) return -1;
  memcpy(value, success, length);
  value[length] = '\0';
  if (strstr(value, "true") == nullptr) return -1;
  return getJsonValue(text, "\"pjCode\":\"", code, size);
}

int32_t orva_build_create_device_request(char* out, size_t size, const char* host, const char* bearer,
                                         const char* hostName, const char* ip, int32_t port, const char* mac,
                                         const char* appId) {
  char body[1024];
  int n = snprintf(body, sizeof(body),
                   "{\r\n\"country\": \"China\",\r\n\"language\": \"ZH\",\r\n\"screenHeight\": 0,\r\n"
                   "\"screenWidth\": 0,\r\n\"vRelease\": \"unknown\",\r\n\"vSdkInt\": \"unknown\",\r\n"
                   "\"model\": \"unknown\",\r\n\"brand\": \"unknown\",\r\n\"board\": \"unknown\",\r\n"
                   "\"product\": \"unknown\",\r\n\"host\": \"unknown\",\r\n\"user\": \"unknown\",\r\n"
                   "\"manufacturer\": \"seabrook\",\r\n\"name\": \"%s\",\r\n\"ip\": \"%s\",\r\n\"port\": \"%d\",\r\n"
                   "\"mac\": \"%s\",\r\n\"os\": \"Windows\",\r\n\"appId\": \"%s\"\r\n }",
                   hostName, ip, port, mac, appId);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(body)) return -1;
  int m = snprintf(out, size,
                   "POST /api/services/app/WorkingLifeCycle/CreateDevice HTTP/1.1\r\n"
                   "Content-Type: application/json\r\n"
                   "Host: %s\r\n"
                   "authorization: Bearer %s\r\n"
                   "Content-Length: %d\r\n"
                   "\r\n"
                   "%s\r\n\r\n",
                   host, bearer, n, body);
  if (m < 0 || static_cast<size_t>(m) >= size) return -1;
  return 0;
}

int32_t getCreateDevice(const char* host, int32_t port, const char* appId) {
  if (host == nullptr || appId == nullptr) return -1;
  char remote[64];
  if (orva_resolve_ipv4(host, remote, sizeof(remote)) != 0) {
    orva_print("[%s][%d]phostent is null.=[%d]", "getCreateDevice", __LINE__, -3);
    return -3;
  }

  OrvaServiceState& state = orva_service_state();
  int32_t result = -1;
  int fd = connectSocket(remote, port);
  if (fd < 0) {
    orva_print("[%s][%d]socket connect fail.=[%d]", "getCreateDevice", __LINE__, fd);
    result = -3;
  } else {
    struct timeval timeout = {kExchangeTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));

    char mac[20] = "";
    getDeviceMac(mac, sizeof(mac));
    char hostName[256] = "";
    if (gethostname(hostName, sizeof(hostName) - 1) != 0 || hostName[0] == '\0') {
      snprintf(hostName, sizeof(hostName), "%s", "seabrook");
    }
    char request[4096];
    const char* bearer = ORVAGetServiceSettings().bearerToken;
    if (orva_build_create_device_request(request, sizeof(request), host, bearer, hostName, state.exportIp,
                                         state.serverPort, mac, appId) == 0) {
      send(fd, request, strlen(request), MSG_NOSIGNAL);
    }
    // The request holds the bearer token: leave no copy of it behind.
    wipe(request, sizeof(request));

    OrvaCloudAnswer answer;
    char buffer[4096];
    for (;;) {
      ssize_t n = recv(fd, buffer, sizeof(buffer) - 1, 0);
      if (n <= 0) break;  // closed, or an error (the time-out among them)
      buffer[n] = '\0';
      if (orva_cloud_answer_add(&answer, buffer, static_cast<size_t>(n)) != 0) break;
    }
    char code[16];
    if (orva_cloud_answer_code(answer.text, code, sizeof(code)) == 0) {
      snprintf(state.projectionCode, sizeof(state.projectionCode), "%s", code);
      close(fd);
      return 0;
    }
    orva_print("[%s][%d]totalBuf=[%s]", "getCreateDevice", __LINE__, answer.text);
    result = -1;
    close(fd);
  }
  getProjectionCodeByIp(state.exportIp, state.serverPort, state.projectionCode, sizeof(state.projectionCode));
  return result;
}
