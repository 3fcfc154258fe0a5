/*
 * Builds and parses the HTTP signaling exchanges for three server dialects. Requests are written
 * with snprintf into the caller's buffers and rejected when cut short, and the ZLM path
 * percent-encodes app and stream. All three reply parsers share one routine: it escapes raw
 * control characters inside JSON strings, reads the code, and copies the string members into
 * malloc'd texts that zeph_signaling_answer_free releases. The p2p server side formats its own
 * HTTP reply, numbered by a process-wide counter.
 */
#include "rtc/signaling.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "rtc/errors.h"
#include "rtc/http.h"
#include "base/log.h"
#include "rtc/session.h"
#include "base/utils.h"

namespace {

// Returns a malloc'd copy that includes the terminator, or null when allocation fails, which
// leaves that answer field null.
char* dup_text(const std::string& text) {
  char* copy = static_cast<char*>(malloc(text.size() + 1));
  if (copy) memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Peers of the p2p kind (lumivane-send among them) write the description into
// the JSON string with raw line ends, which strict JSON forbids; escaping the
// control characters inside strings reads what they meant and leaves valid
// JSON as it is.
std::string escape_raw_controls(const char* text) {
  std::string out;
  bool in_string = false;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    // Inside a string, a backslash and the character after it are copied as a pair, so an escaped
    // quote cannot end the string. The p[1] check keeps a trailing backslash from skipping the
    // terminator. A raw line feed inside "sdp" becomes the two characters \n, while an existing \"
    // is left as it was.
    if (in_string && c == '\\' && p[1]) {
      out += c;
      out += *++p;
      continue;
    }
    if (c == '"') in_string = !in_string;
    if (in_string && c == '\r') {
      out += "\\r";
    } else if (in_string && c == '\n') {
      out += "\\n";
    } else if (in_string && c == '\t') {
      out += "\\t";
    } else {
      out += c;
    }
  }
  return out;
}

struct DialectRules {
  bool absolute;   // the code's absolute value is the result
  bool strip_cr;   // carriage returns are removed from the SDP
};

// Copies an optional string member; a member of another type is left out.
char* text_member(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return nullptr;
  return dup_text(it->get<std::string>());
}

int32_t parse_reply(const char* reply, ZephSignalingAnswer* out, const DialectRules& rules) {
  // Clearing first leaves every field 0 or null on any early return, so zeph_signaling_answer_free
  // can be called afterwards in every case.
  memset(out, 0, sizeof(*out));
  if (!reply) {
    out->code = kZephErrorSignaling;
    return zeph_error(kZephErrorSignaling, "signaling reply missing");
  }
  // Exceptions are off here: malformed JSON yields a discarded value instead of throwing.
  const nlohmann::json doc = nlohmann::json::parse(escape_raw_controls(reply), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    out->code = kZephErrorSignaling;
    return zeph_error(kZephErrorSignaling, "signaling reply is not a JSON object");
  }
  auto code_at = doc.find("code");
  if (code_at == doc.end() || !code_at->is_number_integer()) {
    out->code = kZephErrorSignaling;
    return zeph_error(kZephErrorSignaling, "signaling reply without an integer code");
  }
  const int64_t wide = code_at->get<int64_t>();
  // Codes beyond plus or minus INT32_MAX become kZephErrorSignaling, and leaving out INT32_MIN
  // keeps the negation below from overflowing. Under the absolute rules, a reply code of -400 is
  // returned as 400.
  int32_t code = wide > INT32_MAX || wide < -INT32_MAX ? kZephErrorSignaling : static_cast<int32_t>(wide);
  if (rules.absolute && code < 0) code = -code;
  out->code = code;
  // A nonzero code returns before any text is copied, so all four texts stay null.
  if (code != 0) return code;
  out->server = text_member(doc, "server");
  out->session_id = text_member(doc, "sessionid");
  out->id = text_member(doc, "id");
  auto sdp_at = doc.find("sdp");
  if (sdp_at != doc.end()) {
    if (!sdp_at->is_string()) {
      // Left null: the caller reports the reply as one without an SDP.
      zeph_error(kZephErrorNoAnswer, "signaling reply: sdp is not a string");
      return 0;
    }
    std::string sdp = sdp_at->get<std::string>();
    // Under the ZLM and p2p rules every carriage return is removed, so CRLF line ends become LF.
    if (rules.strip_cr) sdp.erase(std::remove(sdp.begin(), sdp.end(), '\r'), sdp.end());
    out->sdp = dup_text(sdp);
  }
  return 0;
}

// Rejects the space, every control byte, DEL, the double quote and the backslash. Bytes from 0x80
// upward pass, and so does an empty text.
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
  // The loop only continues while at least four bytes of room remain, which is enough for one %XX
  // triple plus the terminator, so a long name is cut instead of overrun. A space becomes %20 and
  // a slash becomes %2F.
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

// snprintf returns the length it needed; a negative result, or one at or above size, means the
// text was cut.
bool fits(int n, int32_t size) { return n >= 0 && n < size; }

// Shared by every thread that replies; fetch_add gives each reply its own number.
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
  return parse_reply(reply, out, DialectRules{false, false});
}

int32_t zeph_signaling_parse_zlm(const char* reply, ZephSignalingAnswer* out) {
  return parse_reply(reply, out, DialectRules{true, true});
}

int32_t zeph_signaling_parse_p2p(const char* reply, ZephSignalingAnswer* out) {
  return parse_reply(reply, out, DialectRules{true, true});
}

int32_t zeph_signaling_check_target(const ZephStreamConfig* config) {
  // Only the server must be non-empty; app and stream may be empty strings.
  if (!config || !config->server[0] || !safe_text(config->server) || !safe_text(config->app) ||
      !safe_text(config->stream)) {
    return zeph_error(kZephErrorSignaling, "invalid signaling target");
  }
  return 0;
}

int32_t zeph_signaling_srs_request(const ZephStreamConfig* c, int32_t direction, const char* offer, char* path,
                                   int32_t path_size, char* body, int32_t body_size) {
  const char* verb = direction == 0 ? "play" : "publish";
  // Every quote in the JSON body is inserted through %c using this character.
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
  // Sized so that every character of the field can become a three-byte triple, plus the
  // terminator.
  char app[3 * sizeof(c->app) + 1];
  char stream[3 * sizeof(c->stream) + 1];
  percent_encode(c->app, app, sizeof(app));
  percent_encode(c->stream, stream, sizeof(stream));
  // Direction 0 plays; any other value pushes.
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
  // The number is taken once and used both for the measured length and for the reply, so
  // Content-Length matches the body. It is taken before the fit check, so a reply that does not
  // fit still uses up a number.
  const int32_t number = g_p2p_replies.fetch_add(1);
  // A null buffer with size 0 makes snprintf measure the body without writing it.
  const int body_length = snprintf(nullptr, 0, "{\"code\":0,\"id\":\"Halyard_%d\",\"sdp\":\"%s\",\"type\":\"answer\"}",
                                   number, description);
  int n = snprintf(out, static_cast<size_t>(out_size),
                   "HTTP/1.1 200 OK\r\nAllow: OPTIONS, GET, HEAD, POST\r\nAccess-Control-Allow-Origin: *\r\n"
                   "Access-Control-Allow-Methods: POST\r\nConnection: Close\r\nContent-Length: %d\r\n"
                   "Content-Type: application/json\r\nServer: Halyard3\r\n\r\n"
                   "{\"code\":0,\"id\":\"Halyard_%d\",\"sdp\":\"%s\",\"type\":\"answer\"}",
                   body_length, number, description);
  if (!fits(n, out_size)) {
    // On overflow the buffer holds an empty string rather than a cut reply.
    if (out_size > 0) out[0] = '\0';
    zeph_error(kZephErrorSignaling, "p2p reply longer than %d bytes", out_size - 1);
    return -1;
  }
  return n;
}
