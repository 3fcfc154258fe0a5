/*
 * Turns a private IPv4 address and a port into a base-26 letter code, and caches it in the service
 * state.
 */
#include "service/projection_code.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "service/service_state.h"

int32_t getProjectionCodeByIp(const char* ip, uint32_t port, char* buf, size_t size) {
  if (ip == nullptr || buf == nullptr || size == 0) return -1;
  // Each dotted part is read as an integer from its text; a missing one is 0.
  uint32_t part[4] = {0, 0, 0, 0};
  const char* p = ip;
  // atoi reads the leading digits of each part; for "192.168.1", d stays 0.
  for (int i = 0; i < 4 && p != nullptr; ++i) {
    part[i] = static_cast<uint32_t>(atoi(p));
    p = strchr(p, '.');
    if (p != nullptr) ++p;
  }
  const uint32_t a = part[0], b = part[1], c = part[2], d = part[3];
  const uint32_t v = b * 1114112u + c * 4352u + d * 17u;
  uint32_t t;
  if (a == 10) {
    // Each constant is 17 times the size of the earlier ranges, minus 49152, so ports 49152 to
    // 49168 fill an address's 17 slots. A smaller port wraps the unsigned sum past the bound, and
    // the result is -1.
    t = v + port - 49152u;
  } else if (a == 172 && b >= 16 && b <= 31) {
    t = v + port + 267337728u;
  } else if (a == 192 && b == 168) {
    t = c * 4352u + d * 17u + port + 302989312u;
  } else {
    return -1;
  }
  if (t > ORVA_PROJECTION_CODE_MAX) return -1;

  char digits[16];
  int n = 0;
  // Letters come out most significant first: t = 1 gives "b", 26 gives "ba", and 0 gives an empty
  // code.
  for (uint32_t x = t; x != 0; x /= 26) digits[n++] = static_cast<char>('a' + x % 26);
  size_t out = 0;
  while (n > 0 && out + 1 < size) buf[out++] = digits[--n];
  buf[out] = '\0';
  return 0;
}

int32_t ORVAGetProjectionCode(char* buf, size_t size) {
  if (buf == nullptr) return -1;
  if (size == 0) return 0;
  buf[0] = '\0';
  OrvaServiceState& s = orva_service_state();
  // A failed computation leaves the code empty, so it is tried again on the next call.
  if (s.projectionCode[0] == '\0') {
    getProjectionCodeByIp(s.exportIp, s.serverPort, s.projectionCode, sizeof(s.projectionCode));
  }
  snprintf(buf, size, "%s", s.projectionCode);
  return 0;
}
