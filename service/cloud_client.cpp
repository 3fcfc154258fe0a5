/*
 * Registers this receiver with a cloud service and obtains its projection code. getCreateDevice
 * resolves the host, builds a JSON device description from the host name, MAC, app id and the
 * exported address and port in the shared service state, then POSTs it with a bearer token.
 * orva_cloud_answer_code checks the reply and supplies the pjCode stored in the state's
 * projectionCode. On any failure after resolution, getProjectionCodeByIp fills that field from the
 * address and port instead.
 */
#include "service/cloud_client.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "base/http_client.h"
#include "service/net_facts.h"
#include "service/projection_code.h"
#include "service/service_log.h"
#include "service/service_settings.h"
#include "service/service_state.h"

namespace {

const int kConnectTimeoutMs = 3000;
// The cloud's answer must not hold the start thread forever.
const int kExchangeTimeoutSeconds = 5;
// The answer is a small JSON object; anything longer is refused.
const size_t kMaxAnswerBytes = 4095;

// A plain memset of a buffer that is not read again may be left out by the
// compiler; the volatile stores stay.
void wipe(char* p, size_t n) {
  volatile char* v = p;
  while (n-- > 0) *v++ = 0;
}

}  // namespace

// The value is whatever follows the first occurrence of `pattern`, up to the next double quote.
// For text {"a":"xy"} and pattern "a":" the result is xy. Returns -1 when the value would not fit
// in `size` bytes with its terminator.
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

int32_t orva_cloud_answer_code(const char* text, char* code, size_t size) {
  // The false argument makes a parse error yield a discarded value instead of throwing; null text
  // parses as empty input, which is also discarded.
  const nlohmann::json doc = nlohmann::json::parse(text ? text : "", nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    orva_print("[%s][%d]the answer is not a JSON object", "orva_cloud_answer_code", __LINE__);
    return -1;
  }
  auto success = doc.find("success");
  if (success == doc.end() || !success->is_boolean()) {
    orva_print("[%s][%d]no boolean success in the answer", "orva_cloud_answer_code", __LINE__);
    return -1;
  }
  if (!success->get<bool>()) return -1;
  auto value = doc.find("pjCode");
  if (value == doc.end() || !value->is_string()) {
    orva_print("[%s][%d]no pjCode text in the answer", "orva_cloud_answer_code", __LINE__);
    return -1;
  }
  const std::string pj = value->get<std::string>();
  // The code must fit with its terminator, so the 16-byte buffer below accepts at most 15
  // characters; an embedded NUL would cut the copy short, so it is refused.
  if (pj.size() >= size || pj.find('\0') != std::string::npos) return -1;
  memcpy(code, pj.c_str(), pj.size() + 1);
  return 0;
}

int32_t orva_build_create_device_body(char* out, size_t size, const char* hostName, const char* ip, int32_t port,
                                      const char* mac, const char* appId) {
  int n = snprintf(out, size,
                   "{\r\n\"country\": \"China\",\r\n\"language\": \"ZH\",\r\n\"screenHeight\": 0,\r\n"
                   "\"screenWidth\": 0,\r\n\"vRelease\": \"unknown\",\r\n\"vSdkInt\": \"unknown\",\r\n"
                   "\"model\": \"unknown\",\r\n\"brand\": \"unknown\",\r\n\"board\": \"unknown\",\r\n"
                   "\"product\": \"unknown\",\r\n\"host\": \"unknown\",\r\n\"user\": \"unknown\",\r\n"
                   "\"manufacturer\": \"seabrook\",\r\n\"name\": \"%s\",\r\n\"ip\": \"%s\",\r\n\"port\": \"%d\",\r\n"
                   "\"mac\": \"%s\",\r\n\"os\": \"Windows\",\r\n\"appId\": \"%s\"\r\n }",
                   hostName, ip, port, mac, appId);
  // snprintf returns the length it needed, so a result of `size` or more means the body was cut
  // off. Otherwise the count excludes the terminator and serves as the Content-Length.
  return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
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
  char mac[20] = "";
  getDeviceMac(mac, sizeof(mac));
  char hostName[256] = "";
  // hostName starts zeroed and only size-1 bytes are offered, so the last byte stays a terminator
  // even if the name is cut off.
  if (gethostname(hostName, sizeof(hostName) - 1) != 0 || hostName[0] == '\0') {
    snprintf(hostName, sizeof(hostName), "%s", "seabrook");
  }
  char body[1024];
  const int32_t body_length =
      orva_build_create_device_body(body, sizeof(body), hostName, state.exportIp, state.serverPort, mac, appId);
  // A body that did not fit skips the exchange and leaves result at -1, so only the address-based
  // code is filled in.
  if (body_length >= 0) {
    // The headers the cloud has always been sent, each line as before; the
    // Host line names the configured host, the connection goes to its address.
    const std::string url = "http://" + std::string(remote) + ":" + std::to_string(port) +
                            "/api/services/app/WorkingLifeCycle/CreateDevice";
    std::string host_line = "Host: " + std::string(host);
    std::string auth_line = "authorization: Bearer " + std::string(ORVAGetServiceSettings().bearerToken);
    std::string length_line = "Content-Length: " + std::to_string(body_length);
    // These pointers refer into the strings above, which must outlive the exchange; header_count
    // must match the five entries.
    const char* headers[] = {"Content-Type: application/json", host_line.c_str(), auth_line.c_str(),
                             length_line.c_str(), "Accept:"};
    ZephHttpExchange request;
    request.url = url.c_str();
    request.method = "POST";
    request.headers = headers;
    request.header_count = 5;
    request.body = body;
    request.body_length = body_length;
    request.connect_timeout_ms = kConnectTimeoutMs;
    request.total_timeout_ms = kExchangeTimeoutSeconds * 1000;
    request.max_body = static_cast<int64_t>(kMaxAnswerBytes);
    ZephHttpReply reply;
    const int32_t rc = zeph_http_exchange(&request, &reply);
    // The header line holds the bearer token: leave no copy of it behind.
    wipe(&auth_line[0], auth_line.size());
    // A connection failure returns -3, the same code as a failed resolve. An os_errno of 0 is
    // reported as ECONNREFUSED.
    if (rc == kZephHttpErrorConnect) {
      orva_print("[%s][%d]Connect Error: %s!", "connectSocket", __LINE__,
                 strerror(reply.os_errno ? reply.os_errno : ECONNREFUSED));
      orva_print("[%s][%d]socket connect fail.=[%d]", "getCreateDevice", __LINE__, -1);
      result = -3;
    } else {
      if (rc != kZephHttpOk) {
        orva_print("[%s][%d]cloud exchange failed: %s", "getCreateDevice", __LINE__, reply.detail.c_str());
      }
      char code[16];
      if (rc == kZephHttpOk && orva_cloud_answer_code(reply.body.c_str(), code, sizeof(code)) == 0) {
        snprintf(state.projectionCode, sizeof(state.projectionCode), "%s", code);
        // Success returns here, so the address-based code below never overwrites the cloud's code.
        return 0;
      }
      orva_print("[%s][%d]totalBuf=[%s]", "getCreateDevice", __LINE__, reply.body.c_str());
      result = -1;
    }
  }
  // Reached on every failure after resolution: the projection code is filled from the address and
  // port, and the error code is still returned.
  getProjectionCodeByIp(state.exportIp, state.serverPort, state.projectionCode, sizeof(state.projectionCode));
  return result;
}
