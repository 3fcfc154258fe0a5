#include "player/url.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"

namespace {

std::atomic<ZephHostResolver> g_resolver{nullptr};

constexpr size_t kMaxHostLength = 255;
constexpr int kMaxPathSlashes = 3;  // app holds at most two '/'

// Copies [text, text+length) into a field of `capacity` bytes; false when it
// does not fit.
bool copy_field(char* field, size_t capacity, const char* text, size_t length) {
  // The length must leave room for the terminator, so a 30-byte field takes at most 29 characters.
  if (length >= capacity) return false;
  memcpy(field, text, length);
  field[length] = '\0';
  return true;
}

}  // namespace

int32_t zeph_url_resolve_default(const char* host, char* out, size_t outSize) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  struct addrinfo* result = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) return -1;
  int32_t rc = -1;
  for (struct addrinfo* ai = result; ai; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET) continue;
    const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(ai->ai_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, out, static_cast<socklen_t>(outSize))) rc = 0;
    // Only the first IPv4 entry is tried; if inet_ntop cannot write it into out, the result stays
    // -1.
    break;
  }
  freeaddrinfo(result);
  return rc;
}

void zeph_url_set_resolver(ZephHostResolver resolver) { g_resolver.store(resolver); }

void ZephUrl::clear() {
  netType = 0;
  port = 0;
  memset(server, 0, sizeof(server));
  memset(app, 0, sizeof(app));
  memset(stream, 0, sizeof(stream));
}

int32_t ZephUrl::parse(const char* url) {
  clear();
  if (!url) return 1;

  const char* sep = strstr(url, "://");
  if (!sep) {
    zeph_log(ZEPH_LOG_ERROR, "Srs Webrt URL: No :// in url!");
    return 1;
  }
  size_t schemeLength = static_cast<size_t>(sep - url);
  // Schemes are matched on their exact length, so "rtmps" or "webrtcx" are refused rather than
  // taken as prefixes.
  if (schemeLength == 4 && strncmp(url, "rtmp", 4) == 0) {
    netType = ZEPH_URL_RTMP;
    port = 1935;
  } else if (schemeLength == 6 && strncmp(url, "webrtc", 6) == 0) {
    netType = ZEPH_URL_WEBRTC;
    port = 1985;
  } else {
    return 1;
  }

  const char* host = sep + 3;
  const char* slash = strchr(host, '/');
  const char* colon = strchr(host, ':');
  const char* hostEnd = slash ? slash : host + strlen(host);
  // The host ends at the first ':' only when that colon comes before the first '/', so a colon
  // inside the path is not read as a port.
  if (colon && colon < hostEnd) hostEnd = colon;
  size_t hostLength = static_cast<size_t>(hostEnd - host);
  if (hostLength == 0) {
    zeph_log(ZEPH_LOG_WARNING, "No hostname in URL!");
    return 1;
  }

  if (hostLength > kMaxHostLength) {
    zeph_log(ZEPH_LOG_WARNING, "Hostname exceeds 255 characters!");
  } else {
    char name[kMaxHostLength + 1];
    memcpy(name, host, hostLength);
    name[hostLength] = '\0';
    ZephHostResolver resolve = g_resolver.load();
    if (!resolve) resolve = &zeph_url_resolve_default;
    char dotted[INET_ADDRSTRLEN] = "";
    // When resolution fails or gives an empty string, the host name itself is stored instead, and
    // it then has to fit into server.
    if (resolve(name, dotted, sizeof(dotted)) == 0 && dotted[0]) {
      copy_field(server, sizeof(server), dotted, strlen(dotted));
    } else if (!copy_field(server, sizeof(server), name, hostLength)) {
      zeph_log(ZEPH_LOG_ERROR, "Hostname longer than %zu characters cannot be held!",
               sizeof(server) - 1);
      clear();
      return 1;
    }
  }

  if (*hostEnd == ':') {
    const char* digits = hostEnd + 1;
    char* end = nullptr;
    errno = 0;
    long value = strtol(digits, &end, 10);
    // No digits at all is as invalid as a number out of range.
    if (end == digits || errno == ERANGE || value < 0 || value > 65535) {
      // The default port that the scheme set stays in place.
      zeph_log(ZEPH_LOG_WARNING, "Invalid port number!");
    } else {
      port = static_cast<int32_t>(value);
    }
  }

  if (!slash) {
    zeph_log(ZEPH_LOG_WARNING, "No application or playpath in URL!");
    return 0;
  }

  const char* path = slash + 1;
  const char* appEnd = nullptr;  // the last of up to three '/' in the path
  const char* p = path;
  // For example, the path "live/room" gives app "live" and stream "room". The path "a/b/c/d/e"
  // stops after three slashes and gives app "a/b/c" and stream "d/e". With no '/' at all, the
  // whole path is the app and the stream is empty.
  for (int i = 0; i < kMaxPathSlashes; ++i) {
    const char* next = strchr(p, '/');
    if (!next) break;
    appEnd = next;
    p = next + 1;
  }
  size_t appLength = appEnd ? static_cast<size_t>(appEnd - path) : strlen(path);
  const char* streamText = appEnd ? appEnd + 1 : path + appLength;
  size_t streamLength = strlen(streamText);
  if (!copy_field(app, sizeof(app), path, appLength)) {
    zeph_log(ZEPH_LOG_ERROR, "Application name longer than %zu characters cannot be held!",
             sizeof(app) - 1);
    clear();
    return 1;
  }
  if (!copy_field(stream, sizeof(stream), streamText, streamLength)) {
    zeph_log(ZEPH_LOG_ERROR, "Stream name longer than %zu characters cannot be held!",
             sizeof(stream) - 1);
    clear();
    return 1;
  }
  return 0;
}
