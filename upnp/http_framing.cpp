// Where an HTTP request ends, so that the front hands libupnp only whole
// requests (RFC 9112 section 6: Content-Length, or chunked transfer coding).
#include <strings.h>

#include <cctype>
#include <cstring>

#include "upnp/http_front.h"

namespace {

const int kIncomplete = 0;
const int kWhole = 1;
const int kBadRequest = 400;
const int kTooLarge = 413;

// The next line of buf from at: its end (past the LF) in *next and its length
// without CR LF in *lineLen. false when no LF follows yet.
bool next_line(const char* buf, size_t len, size_t at, size_t* lineLen, size_t* next) {
  const void* lf = memchr(buf + at, '\n', len - at);
  if (lf == nullptr) return false;
  size_t end = static_cast<size_t>(static_cast<const char*>(lf) - buf);
  *next = end + 1;
  *lineLen = end - at;
  if (*lineLen > 0 && buf[end - 1] == '\r') --*lineLen;
  return true;
}

bool field_is(const char* line, size_t lineLen, const char* name, const char** value,
              size_t* valueLen) {
  const size_t n = strlen(name);
  if (lineLen <= n || line[n] != ':' || strncasecmp(line, name, n) != 0) return false;
  size_t b = n + 1, e = lineLen;
  while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
  while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
  *value = line + b;
  *valueLen = e - b;
  return true;
}

// Decimal or hex digits of text into *out, refusing overflow past limit.
bool parse_number(const char* text, size_t n, int base, size_t limit, size_t* out) {
  if (n == 0) return false;
  size_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const int c = static_cast<unsigned char>(text[i]);
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && isxdigit(c)) {
      d = tolower(c) - 'a' + 10;
    } else {
      return false;
    }
    if (v > (limit + 1) / static_cast<size_t>(base)) {
      v = limit + 1;  // saturate: the caller only needs "too large"
      continue;
    }
    v = v * static_cast<size_t>(base) + static_cast<size_t>(d);
  }
  *out = v > limit ? limit + 1 : v;
  return true;
}

// The chunked body starting at at: 1 with its end in *end, 0, 400 or 413.
int chunked_end(const char* buf, size_t len, size_t at, size_t maxBody, size_t* end) {
  size_t body = 0;
  for (;;) {
    size_t lineLen = 0, next = 0;
    if (!next_line(buf, len, at, &lineLen, &next)) return len - at > 64 ? kBadRequest : kIncomplete;
    size_t sizeLen = 0;
    while (sizeLen < lineLen && buf[at + sizeLen] != ';' && buf[at + sizeLen] != ' ') ++sizeLen;
    size_t size = 0;
    if (!parse_number(buf + at, sizeLen, 16, maxBody, &size)) return kBadRequest;
    if (size > maxBody - body) return kTooLarge;
    body += size;
    at = next;
    if (size == 0) break;
    if (len - at < size + 2) return kIncomplete;
    at += size;
    if (buf[at] == '\r') ++at;
    if (buf[at] != '\n') return kBadRequest;
    ++at;
  }
  // Trailer fields up to an empty line.
  for (;;) {
    size_t lineLen = 0, next = 0;
    if (!next_line(buf, len, at, &lineLen, &next)) return kIncomplete;
    at = next;
    if (lineLen == 0) break;
  }
  *end = at;
  return kWhole;
}

}  // namespace

int DmrFrontRequestLength(const char* buf, size_t len, size_t maxHeader, size_t maxBody,
                          size_t* total) {
  size_t at = 0;
  size_t contentLength = 0;
  bool haveLength = false, chunked = false, first = true;
  for (;;) {
    size_t lineLen = 0, next = 0;
    if (!next_line(buf, len, at, &lineLen, &next)) {
      return len > maxHeader ? kBadRequest : kIncomplete;
    }
    if (next > maxHeader) return kBadRequest;
    const char* line = buf + at;
    at = next;
    if (first) {
      // The request line: method, target and version, none of them empty.
      if (lineLen == 0 || memchr(line, ' ', lineLen) == nullptr) return kBadRequest;
      first = false;
      continue;
    }
    if (lineLen == 0) break;
    const char* value = nullptr;
    size_t valueLen = 0;
    if (field_is(line, lineLen, "Content-Length", &value, &valueLen)) {
      size_t v = 0;
      if (!parse_number(value, valueLen, 10, maxBody, &v)) return kBadRequest;
      if (haveLength && v != contentLength) return kBadRequest;
      haveLength = true;
      contentLength = v;
    } else if (field_is(line, lineLen, "Transfer-Encoding", &value, &valueLen)) {
      if (valueLen != 7 || strncasecmp(value, "chunked", 7) != 0) return kBadRequest;
      chunked = true;
    }
  }
  if (chunked) return chunked_end(buf, len, at, maxBody, total);
  if (contentLength > maxBody) return kTooLarge;
  if (len - at < contentLength) return kIncomplete;
  *total = at + contentLength;
  return kWhole;
}
