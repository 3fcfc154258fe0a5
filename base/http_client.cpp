#include "base/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
  ZephHttpReply* reply;
  int64_t max_body;
  int64_t idle_timeout_ms;
  Clock::time_point last_data;
  bool replying = false;  // the first byte of the reply has arrived
  bool too_large = false;
  bool idle = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  Transfer* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_data = Clock::now();
  // The bound holds for bodies of unannounced length too (chunked,
  // close-delimited): stop as soon as it is passed instead of keeping a cut
  // body.
  if (t->max_body > 0 && static_cast<int64_t>(t->reply->body.size() + n) > t->max_body) {
    t->too_large = true;
    return 0;
  }
  t->reply->body.append(data, n);
  return n;
}

size_t on_header(char*, size_t size, size_t count, void* user) {
  Transfer* t = static_cast<Transfer*>(user);
  t->last_data = Clock::now();
  t->replying = true;
  return size * count;
}

// libcurl's low-speed limit counts whole seconds; the idle bound here is in
// milliseconds, checked on each progress call (at least once a second, and
// whenever data moves). It runs once the reply has begun: a server may think
// before it answers (a WebRTC peer gathers its candidates first), within the
// total time-out.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  Transfer* t = static_cast<Transfer*>(user);
  if (t->idle_timeout_ms <= 0 || !t->replying) return 0;
  const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t->last_data).count();
  if (quiet > t->idle_timeout_ms) {
    t->idle = true;
    return 1;
  }
  return 0;
}

int32_t code_of(CURLcode rc, const Transfer& t) {
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) return kZephHttpErrorTooLarge;
  if (t.idle || rc == CURLE_OPERATION_TIMEDOUT) return kZephHttpErrorTimeout;
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kZephHttpErrorConnect;
    default:
      return kZephHttpErrorProtocol;
  }
}

}  // namespace

bool zeph_http_client_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

void zeph_http_apply_policy(void* curl_easy, const ZephHttpExchange* request) {
  CURL* easy = static_cast<CURL*>(curl_easy);
  const char* schemes = request->https_allowed ? "http,https" : "http";
  curl_easy_setopt(easy, CURLOPT_URL, request->url);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, schemes);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request->follow_redirects ? 1L : 0L);
  if (request->follow_redirects) curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  if (request->no_proxy) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request->connect_timeout_ms));
  if (request->total_timeout_ms > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request->total_timeout_ms));
}

int32_t zeph_http_exchange(const ZephHttpExchange* request, ZephHttpReply* reply) {
  if (!request || !reply || !request->url || (request->body_length > 0 && !request->body)) {
    return kZephHttpErrorArgument;
  }
  reply->status = 0;
  reply->body.clear();
  reply->os_errno = 0;
  reply->detail.clear();
  if (!zeph_http_client_ready()) {
    reply->detail = "libcurl did not initialise";
    return kZephHttpErrorArgument;
  }
  CURL* easy = curl_easy_init();
  if (!easy) {
    reply->detail = "no libcurl handle";
    return kZephHttpErrorArgument;
  }
  Transfer t{reply, request->max_body, request->idle_timeout_ms, Clock::now()};
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (int32_t i = 0; i < request->header_count; ++i) headers = curl_slist_append(headers, request->headers[i]);
  // libcurl would add "Expect: 100-continue" to larger bodies and wait for the
  // server's go-ahead; the servers we talk to expect the body at once.
  headers = curl_slist_append(headers, "Expect:");

  zeph_http_apply_policy(easy, request);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (request->method && std::string(request->method) == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request->body ? request->body : "");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->body_length));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  // An announced length over the bound fails before any of the body is read.
  if (request->max_body > 0) curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request->max_body));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = curl_easy_perform(easy);
  int32_t result = kZephHttpOk;
  if (rc != CURLE_OK) {
    result = code_of(rc, t);
    long os_errno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    reply->os_errno = static_cast<int>(os_errno);
    reply->detail = error[0] ? error : curl_easy_strerror(rc);
    if (t.idle) reply->detail = "no data for " + std::to_string(request->idle_timeout_ms) + " ms";
    reply->body.clear();
  } else {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply->status);
    if (!request->follow_redirects && reply->status >= 300 && reply->status < 400) {
      result = kZephHttpErrorRedirect;
      reply->detail = "redirect " + std::to_string(reply->status) + " refused";
      reply->body.clear();
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return result;
}
