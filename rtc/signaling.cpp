#include "rtc/signaling.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rtc/errors.h"
#include "rtc/http.h"
#include "base/log.h"
#include "rtc/session.h"
#include "base/utils.h"

namespace {

char* dup_text(const char* text) {
  size_t n = strlen(text);
  char* copy = static_cast<char*>(malloc(n + 1));
  if (copy) memcpy(copy, text, n + 1);
  return copy;
}

// Removes every occurrence of the characters in `drop`, in place.
void remove_chars(char* text, const char* drop) {
  char* w = text;
  for (const char* r = text; *r; ++r) {
    if (!strchr(drop, *r)) *w++ = *r;
  }
  *w = '\0';
}

// The reply with braces removed and the JSON escape of a line end turned into
// a newline; the caller frees it.
char* normalise_reply(const char* reply) {
  size_t n = strlen(reply);
  char* stripped = static_cast<char*>(malloc(n + 1));
  char* out = static_cast<char*>(malloc(n + 1));
  if (!stripped || !out) {
    free(stripped);
    free(out);
    return nullptr;
  }
  memcpy(stripped, reply, n + 1);
  remove_chars(stripped, "{}");
  zeph_replace_all(stripped, out, static_cast<int32_t>(n + 1), "\\r\\n", "\n");
  free(stripped);
  return out;
}

// Value of a key found in a piece: the text `skip` characters after the key's
// first quote (empty when the piece is shorter), double quotes removed.
char* value_after(const char* key_at, size_t skip) {
  size_t n = strlen(key_at);
  char* value = dup_text(n > skip ? key_at + skip : "");
  if (value) remove_chars(value, "\"");
  return value;
}

struct DialectKeys {
  const char* code;  // the text that marks the code key
  size_t code_skip;  // characters from the key's first quote to the value
  const char* sdp;
  size_t sdp_skip;
  bool absolute;     // the code's absolute value is the result
  bool strip_cr;     // carriage returns are removed from the SDP
};

int32_t parse_reply(const char* reply, ZephSignalingAnswer* out, const DialectKeys& keys) {
  memset(out, 0, sizeof(*out));
  if (!reply) return 0;
  char* text = normalise_reply(reply);
  if (!text) return 0;
  ZephTokenList pieces;
  zeph_split(text, ",", &pieces);
  free(text);
  int32_t code = 0;
  for (int32_t i = 0; i < pieces.count; ++i) {
    const char* piece = pieces.items[i];
    if (const char* at = strstr(piece, keys.code)) {
      char* value = value_after(at, keys.code_skip);
      code = value ? static_cast<int32_t>(strtol(value, nullptr, 10)) : 0;
      free(value);
      if (keys.absolute && code < 0) code = -code;
      if (code != 0) break;
    } else if (const char* at = strstr(piece, keys.sdp)) {
      char* value = value_after(at, keys.sdp_skip);
      if (value && keys.strip_cr) remove_chars(value, "\r");
      free(out->sdp);
      out->sdp = value;
    } else if (const char* at = strstr(piece, "\"server\":")) {
      char* value = value_after(at, 9);
      free(out->server);
      out->server = value;
    } else if (const char* at = strstr(piece, "\"sessionid\":")) {
      char* value = value_after(at, 12);
      free(out->session_id);
      out->session_id = value;
    } else if (const char* at = strstr(piece, "\"id\"")) {
      char* value = value_after(at, 4);
      free(out->id);
      out->id = value;
    }
  }
  zeph_token_list_clear(&pieces);
  out->code = code;
  return code;
}

bool safe_text(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p <= 0x20 || *p == 0x7F || *p == '"' || *p == '\\') return false;
  }
  return true;
}

// Query-string form of a path element: unreserved characters stay, the rest
// is percent-encoded, so that a name cannot add or change parameters.
void percent_encode(const char* text, char* out, size_t size) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t used = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && used + 4 < size; ++p) {
    const bool plain = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
                       *p == '-' || *p == '.' || *p == '_' || *p == '~';
    if (plain) {
      out[used++] = static_cast<char>(*p);
    } else {
      out[used++] = '%';
      out[used++] = kHex[*p >> 4];
      out[used++] = kHex[*p & 15];
    }
  }
  out[used] = '\0';
}

bool fits(int n, int32_t size) { return n >= 0 && n < size; }

std::atomic<int32_t> g_p2p_replies{0};

}  // namespace

void zeph_signaling_answer_free(ZephSignalingAnswer* answer) {
  if (!answer) return;
  free(answer->sdp);
  free(answer->server);
  free(answer->session_id);
  free(answer->id);
  memset(answer, 0, sizeof(*answer));
}

int32_t zeph_signaling_parse_srs(const char* reply, ZephSignalingAnswer* out) {
  return parse_reply(reply, out, DialectKeys{"\"code\":", 7, "\"sdp\":", 6, false, false});
}

int32_t zeph_signaling_parse_zlm(const char* reply, ZephSignalingAnswer* out) {
  return parse_reply(reply, out, DialectKeys{"\"code\"", 9, "\"sdp\"", 8, true, true});
}

int32_t zeph_signaling_parse_p2p(const char* reply, ZephSignalingAnswer* out) {
  return parse_reply(reply, out, DialectKeys{"\"code\":", 7, "\"sdp\":", 6, true, true});
}

int32_t zeph_signaling_check_target(const ZephStreamConfig* config) {
  if (!config || !config->server[0] || !safe_text(config->server) || !safe_text(config->app) ||
      !safe_text(config->stream)) {
    return zeph_error(kZephErrorSignaling, "invalid signaling target");
  }
  return 0;
}

int32_t zeph_signaling_srs_request(const ZephStreamConfig* c, int32_t direction, const char* offer, char* path,
                                   int32_t path_size, char* body, int32_t body_size) {
  const char* verb = direction == 0 ? "play" : "publish";
  const char q = '"';
  int n = snprintf(path, static_cast<size_t>(path_size), "rtc/v1/%s/", verb);
  int m = snprintf(body, static_cast<size_t>(body_size),
                   "{%capi%c:%chttp://%s:%d/rtc/v1/%s/%c,%cstreamurl%c:%cwebrtc://%s:%d/%s/%s%c,%cclientip%c:null,"
                   "%csdp%c:%c%s%c}",
                   q, q, q, c->server, c->signaling_port, verb, q, q, q, q, c->server, c->signaling_port, c->app,
                   c->stream, q, q, q, q, q, q, offer, q);
  if (!fits(n, path_size) || !fits(m, body_size)) return zeph_error(kZephErrorSignaling, "signaling body too long");
  return 0;
}

int32_t zeph_signaling_zlm_request(const ZephStreamConfig* c, int32_t direction, const char* offer, char* path,
                                   int32_t path_size, char* body, int32_t body_size) {
  char app[3 * sizeof(c->app) + 1];
  char stream[3 * sizeof(c->stream) + 1];
  percent_encode(c->app, app, sizeof(app));
  percent_encode(c->stream, stream, sizeof(stream));
  int n = snprintf(path, static_cast<size_t>(path_size), "index/api/webrtc?app=%s&stream=%s&type=%s", app, stream,
                   direction == 0 ? "play" : "push");
  int m = snprintf(body, static_cast<size_t>(body_size), "%s", offer);
  if (!fits(n, path_size) || !fits(m, body_size)) return zeph_error(kZephErrorSignaling, "signaling body too long");
  return 0;
}

int32_t zeph_signaling_p2p_request(const ZephStreamConfig* /*config*/, const char* offer, char* path, int32_t path_size,
                                   char* body, int32_t body_size) {
  int n = snprintf(path, static_cast<size_t>(path_size), "rtc/v1/");
  int m = snprintf(body, static_cast<size_t>(body_size), "%s}", offer);
  if (!fits(n, path_size) || !fits(m, body_size)) return zeph_error(kZephErrorSignaling, "signaling body too long");
  return 0;
}

int32_t zeph_signaling_p2p_reply(const char* description, char* out, int32_t out_size) {
  const int32_t number = g_p2p_replies.fetch_add(1);
  const int body_length = snprintf(nullptr, 0, "{\"code\":0,\"id\":\"Halyard_%d\",\"sdp\":\"%s\",\"type\":\"answer\"}",
                                   number, description);
  int n = snprintf(out, static_cast<size_t>(out_size),
                   "HTTP/1.1 200 OK\r\nAllow: OPTIONS, GET, HEAD, POST\r\nAccess-Control-Allow-Origin: *\r\n"
                   "Access-Control-Allow-Methods: POST\r\nConnection: Close\r\nContent-Length: %d\r\n"
                   "Content-Type: application/json\r\nServer: Halyard3\r\n\r\n"
                   "{\"code\":0,\"id\":\"Halyard_%d\",\"sdp\":\"%s\",\"type\":\"answer\"}",
                   body_length, number, description);
  if (!fits(n, out_size)) {
    if (out_size > 0) out[0] = '\0';
    zeph_error(kZephErrorSignaling, "p2p reply longer than %d bytes", out_size - 1);
    return -1;
  }
  return n;
}
