// Play URLs: webrtc://host[:port]/app/stream and rtmp://host[:port]/app/stream.
// The URL reaches us from the sender (the CurrentURI it set), so every text is
// bounded: a field that does not fit its record is refused, never cut.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int32_t {
  ZEPH_URL_RTMP = 0,
  ZEPH_URL_WEBRTC = 2,
};

struct ZephUrl {
  int32_t netType = ZEPH_URL_RTMP;
  int32_t port = 1935;
  char server[30] = "";  // dotted IPv4 address of the host, or the host name when it does not resolve
  char app[20] = "";
  char stream[128] = "";

  // Everything to zero and empty.
  void clear();
  // Clears the record and fills it from `url`. 0 on success, 1 when refused.
  int32_t parse(const char* url);
};

// Resolves `host` to the dotted form of its first IPv4 address into `out`;
// 0 on success. The default uses the system's IPv4 look-up; tests install one
// that never leaves the machine.
typedef int32_t (*ZephHostResolver)(const char* host, char* out, size_t outSize);
void zeph_url_set_resolver(ZephHostResolver resolver);  // null restores the default
int32_t zeph_url_resolve_default(const char* host, char* out, size_t outSize);
