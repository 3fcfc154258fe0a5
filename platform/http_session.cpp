/*
 * Wraps libcurl's multi interface to give blocking, pull-style downloads. zeph_http_open_url
 * starts a GET on a private multi handle and pumps it until the first body byte or the end
 * arrives; zeph_http_read then pumps until the caller's request is filled. Body bytes collect in a
 * per-request buffer through on_body, which pauses the transfer once enough is waiting, and
 * zeph_http_read resumes it. The want field links the two: it raises the pause threshold for a
 * large read and tells pump how much is awaited.
 */
#include "platform/http_session.h"

#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/http_client.h"
#include "base/log.h"

namespace {

// Body bytes held between reads before the transfer is paused; keeps memory
// flat however fast the server sends.
constexpr size_t kMaxPendingBytes = 64 * 1024;
// A stalled server must not hold the background thread forever.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kLowSpeedSeconds = 60;
constexpr int kPollTimeoutMs = 1000;

}  // namespace

struct ZephHttpSession {
  std::string user_agent;
};

struct ZephHttpRequest {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  // Bytes before offset have been handed out; the vector is emptied once offset reaches its end,
  // so it does not grow without bound.
  std::vector<uint8_t> pending;
  size_t offset = 0;
  size_t want = 0;  // bytes the current read still asks for
  bool paused = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  char error[CURL_ERROR_SIZE] = {0};

  size_t available() const { return pending.size() - offset; }
};

namespace {

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<ZephHttpRequest*>(user);
  size_t len = size * count;
  // The threshold is the larger of 64 KiB and the pending read: a read of 100000 bytes lets up to
  // 100000 accumulate before pausing.
  size_t limit = r->want > kMaxPendingBytes ? r->want : kMaxPendingBytes;
  // The check comes before appending, so a single chunk can push the buffer past the threshold.
  // Returning CURL_WRITEFUNC_PAUSE makes libcurl hold this chunk and deliver it again once the
  // transfer is resumed.
  if (r->available() >= limit) {
    r->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (r->offset > 0 && r->offset == r->pending.size()) {
    r->pending.clear();
    r->offset = 0;
  }
  r->pending.insert(r->pending.end(), reinterpret_cast<uint8_t*>(data),
                    reinterpret_cast<uint8_t*>(data) + len);
  return len;
}

// One round of the transfer: let curl move data, note completion, and wait for
// the socket while the current read is still short.
void pump(ZephHttpRequest* r) {
  int running = 0;
  if (curl_multi_perform(r->multi, &running) != CURLM_OK) {
    r->done = true;
    r->result = CURLE_RECV_ERROR;
    return;
  }
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(r->multi, &left)) {
    if (msg->msg == CURLMSG_DONE) {
      r->done = true;
      r->result = msg->data.result;
    }
  }
  // The poll is skipped once enough data is held or the transfer is over, so a satisfied read
  // returns without waiting; otherwise it waits up to one second for socket activity.
  size_t wanted = r->want > 0 ? r->want : 1;
  if (!r->done && r->available() < wanted) curl_multi_poll(r->multi, nullptr, 0, kPollTimeoutMs, nullptr);
}

bool needs_escape(unsigned char c) {
  // c <= 0x20 covers control bytes and space, c >= 0x7f covers DEL and every non-ASCII byte.
  return c <= 0x20 || c >= 0x7f || std::strchr("\"<>\\^`{|}", c) != nullptr;
}

}  // namespace

int32_t zeph_http_session_open(const char* user_agent, ZephHttpSession** out) {
  if (out == nullptr) return zeph_error(ZEPH_HTTP_ERR_ARG, "http session: no output");
  *out = nullptr;
  if (!zeph_http_client_ready()) return zeph_error(ZEPH_HTTP_ERR_INIT, "http session: libcurl did not initialise");
  auto* s = new ZephHttpSession;
  s->user_agent = user_agent != nullptr ? user_agent : "";
  *out = s;
  return 0;
}

void zeph_http_session_close(ZephHttpSession* session) { delete session; }

int32_t zeph_http_connected_state() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  int32_t connected = 0;
  for (ifaddrs* a = list; a != nullptr && !connected; a = a->ifa_next) {
    if (a->ifa_addr == nullptr) continue;
    if (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6) continue;
    unsigned flags = a->ifa_flags;
    if ((flags & IFF_LOOPBACK) != 0) continue;
    if ((flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0) connected = 1;
  }
  freeifaddrs(list);
  return connected;
}

int32_t zeph_http_canonicalize_url(const char* url, char* out, int32_t out_size) {
  if (url == nullptr || out == nullptr || out_size <= 0) return zeph_error(ZEPH_HTTP_ERR_ARG, "canonicalize: bad arguments");
  out[0] = '\0';
  if (strncasecmp(url, "http://", 7) != 0 && strncasecmp(url, "https://", 8) != 0)
    return zeph_error(ZEPH_HTTP_ERR_URL, "canonicalize: not an http(s) URL: %s", url);
  static const char kHex[] = "0123456789ABCDEF";
  int32_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(url); *p != '\0'; ++p) {
    int32_t need = needs_escape(*p) ? 3 : 1;
    // Room is kept for the terminator: an escaped byte takes three characters (0xE9 becomes %E9)
    // and is written only while n + 3 < out_size; a URL that does not fit leaves out empty.
    if (n + need >= out_size) {
      out[0] = '\0';
      return zeph_error(ZEPH_HTTP_ERR_URL, "canonicalize: URL longer than %d characters", out_size - 1);
    }
    if (need == 3) {
      out[n++] = '%';
      out[n++] = kHex[*p >> 4];
      out[n++] = kHex[*p & 0x0f];
    } else {
      out[n++] = static_cast<char>(*p);
    }
  }
  out[n] = '\0';
  return 0;
}

int32_t zeph_http_open_url(ZephHttpSession* session, const char* url, ZephHttpRequest** out) {
  if (session == nullptr || url == nullptr || out == nullptr) return zeph_error(ZEPH_HTTP_ERR_ARG, "http open: bad arguments");
  *out = nullptr;
  auto* r = new ZephHttpRequest;
  r->multi = curl_multi_init();
  r->easy = curl_easy_init();
  if (r->multi == nullptr || r->easy == nullptr) {
    zeph_http_request_close(r);
    return zeph_error(ZEPH_HTTP_ERR_INIT, "http open: no curl handle");
  }
  // The version file must be fresh on every check: bypass caches on the way.
  r->headers = curl_slist_append(r->headers, "Cache-Control: no-cache");
  r->headers = curl_slist_append(r->headers, "Pragma: no-cache");
  CURL* e = r->easy;
  // The program's HTTP policy for a download: http and https, redirects
  // followed, proxies from the environment, no overall limit (a large file
  // takes its time; the low-speed bound below ends a stalled one).
  ZephHttpExchange policy;
  policy.url = url;
  policy.method = "GET";
  policy.https_allowed = true;
  policy.follow_redirects = true;
  policy.connect_timeout_ms = kConnectTimeoutSeconds * 1000;
  policy.total_timeout_ms = 0;
  zeph_http_apply_policy(e, &policy);
  curl_easy_setopt(e, CURLOPT_USERAGENT, session->user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, r->headers);
  // A status of 400 or more then fails the transfer instead of delivering the error page as body.
  curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  // With the limit at 1 byte per second, a transfer that moves less than that for 60 seconds is
  // aborted.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r->error);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, r);
  if (curl_multi_add_handle(r->multi, e) != CURLM_OK) {
    zeph_http_request_close(r);
    return zeph_error(ZEPH_HTTP_ERR_INIT, "http open: cannot start the transfer");
  }
  // want 1 makes pump wait for the first byte rather than return after a single round.
  r->want = 1;
  while (!r->done && r->available() == 0) pump(r);
  r->want = 0;
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // A body that breaks off after its first bytes is still opened: the reads
  // hand those bytes out and then report the failure.
  bool failed = r->done && r->result != CURLE_OK && r->available() == 0;
  if (failed || status < 200 || status > 299) {
    int32_t rc = zeph_error(ZEPH_HTTP_ERR_OPEN, "http open %s: status %ld, %s", url, status,
                            r->error[0] != '\0' ? r->error : curl_easy_strerror(r->result));
    zeph_http_request_close(r);
    return rc;
  }
  *out = r;
  return 0;
}

int32_t zeph_http_read(ZephHttpRequest* r, uint8_t* buffer, int32_t size, int32_t* got) {
  if (got != nullptr) *got = 0;
  if (r == nullptr || buffer == nullptr || size < 0 || got == nullptr) return zeph_error(ZEPH_HTTP_ERR_ARG, "http read: bad arguments");
  size_t need = static_cast<size_t>(size);
  // Setting want before pumping raises on_body's pause threshold, so a read larger than 64 KiB can
  // be filled in one call.
  r->want = need;
  while (r->available() < need && !r->done) {
    if (r->paused) {
      r->paused = false;
      // Resuming can deliver the held chunk through on_body inside this call, which may already
      // satisfy the read.
      curl_easy_pause(r->easy, CURLPAUSE_CONT);
      if (r->available() >= need) break;
    }
    pump(r);
  }
  r->want = 0;
  size_t n = r->available() < need ? r->available() : need;
  // A failed transfer still hands out what it received; the error comes only on a read that finds
  // nothing left. A read of size 0 returns 0 with *got 0.
  if (n == 0 && need > 0 && r->done && r->result != CURLE_OK) {
    return zeph_error(ZEPH_HTTP_ERR_READ, "http read: %s",
                      r->error[0] != '\0' ? r->error : curl_easy_strerror(r->result));
  }
  if (n > 0) std::memcpy(buffer, r->pending.data() + r->offset, n);
  r->offset += n;
  if (r->offset == r->pending.size()) {
    r->pending.clear();
    r->offset = 0;
  }
  *got = static_cast<int32_t>(n);
  return 0;
}

void zeph_http_request_close(ZephHttpRequest* r) {
  if (r == nullptr) return;
  // The easy handle is detached from the multi handle before either is cleaned up.
  if (r->multi != nullptr && r->easy != nullptr) curl_multi_remove_handle(r->multi, r->easy);
  if (r->easy != nullptr) curl_easy_cleanup(r->easy);
  if (r->multi != nullptr) curl_multi_cleanup(r->multi);
  curl_slist_free_all(r->headers);
  delete r;
}
