#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "update/update_agent.h"

namespace {

constexpr int kVersionParts = 4;

// A decimal-prefix conversion as atoi does it (leading blanks, a sign, digits;
// anything else ends it, nothing numeric gives 0), clamped to the int range.
int32_t decimal_prefix(const char* text) {
  errno = 0;
  long v = std::strtol(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Splits at runs of '.' into parts (most significant first). Returns the
// number of components found, which may exceed kVersionParts.
int32_t split_version(const char* text, int32_t parts[kVersionParts]) {
  for (int i = 0; i < kVersionParts; ++i) parts[i] = 0;
  int32_t count = 0;
  const char* p = text;
  while (*p != '\0') {
    while (*p == '.') ++p;
    if (*p == '\0') break;
    if (count < kVersionParts) parts[count] = decimal_prefix(p);
    ++count;
    while (*p != '\0' && *p != '.') ++p;
  }
  return count;
}

// One component of the compiled-in version: 1..5 digits, at most 65535.
bool parse_word(const char* begin, const char* end, uint32_t* out) {
  if (begin == end || end - begin > 5) return false;
  uint32_t v = 0;
  for (const char* p = begin; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint32_t>(*p - '0');
  }
  if (v > 0xffff) return false;
  *out = v;
  return true;
}

}  // namespace

int32_t CompareVersions(const char* update, const char* local) {
  int32_t u[kVersionParts];
  int32_t l[kVersionParts];
  int32_t nu = split_version(update != nullptr ? update : "", u);
  if (nu == 0 || nu > kVersionParts) return -21;
  int32_t nl = split_version(local != nullptr ? local : "", l);
  if (nl == 0 || nl > kVersionParts) return -22;
  for (int i = 0; i < kVersionParts; ++i) {
    if (u[i] > l[i]) return 1;
    if (u[i] < l[i]) return -1;
  }
  return 0;
}

void GetFileVersionString(const char* compiled_version, char* out, int32_t out_size) {
  if (out == nullptr || out_size <= 0) return;
  out[0] = '\0';
  if (compiled_version == nullptr) return;
  uint32_t w[kVersionParts] = {0, 0, 0, 0};
  int count = 0;
  const char* p = compiled_version;
  for (;;) {
    const char* end = std::strchr(p, '.');
    if (end == nullptr) end = p + std::strlen(p);
    if (count == kVersionParts || !parse_word(p, end, &w[count])) return;
    ++count;
    if (*end == '\0') break;
    p = end + 1;
  }
  uint32_t high = (w[0] << 16) | w[1];
  uint32_t low = (w[2] << 16) | w[3];
  if (low != 0) {
    std::snprintf(out, static_cast<size_t>(out_size), "%u.%u.%u.%u", w[0], w[1], w[2], w[3]);
  } else if (high != 0) {
    std::snprintf(out, static_cast<size_t>(out_size), "%u.%u", w[0], w[1]);
  }
}
