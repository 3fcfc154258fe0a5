/*
 * Tests getCreateDevice, which registers the device with a cloud over HTTP and stores the returned
 * projection code, and getJsonValue, its string extractor. CloudServer accepts one connection on a
 * loopback port in its own thread, captures the full request and replays scripted answer pieces.
 * Each test can therefore check the exact bytes sent and how the client handles chunked, split,
 * closed or malformed answers. The fixture seeds the service state with an export address, a port
 * and a bearer token, and installs one wired adapter whose MAC appears in the body. Return 0 means
 * a code was accepted, -1 a refused answer, -3 a lookup or connect failure.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "service/cloud_client.h"
#include "service/service_settings.h"
#include "service/service_state.h"
#include "service_test_util.h"

namespace {

// One-connection HTTP server on 127.0.0.1: reads the whole request (headers,
// Content-Length bytes and whatever follows within a short quiet time), sends
// the answer pieces one by one, then closes or keeps the connection open
// until the client goes.
class CloudServer {
 public:
  // sin_port is left zero, so the system picks a free port, read back through getsockname. The
  // serving thread starts last, so every member it reads is already set.
  CloudServer(std::vector<std::string> answer, bool closeAfter) : answer_(std::move(answer)), close_(closeAfter) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    EXPECT_EQ(listen(fd_, 1), 0);
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Joins before closing the listener, so the serving thread never polls a closed descriptor.
  ~CloudServer() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  // join waits for serve to return, so request_ is complete and no longer written when it is read.
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  static bool wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
  }
  void serve() {
    // Waits up to ten seconds for a connection; when a test never connects, the thread exits
    // without accepting.
    if (!wait_readable(fd_, 10000)) return;
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char buf[4096];
    // Headers, then the counted body.
    size_t want = std::string::npos;
    // Reading ends once the counted body has arrived, or after five quiet seconds, or when the
    // peer closes. Example: a header block ending at offset 200 with Content-Length: 50 gives want
    // = 200 + 4 + 50 = 254.
    while (want == std::string::npos || request_.size() < want) {
      if (!wait_readable(c, 5000)) break;
      ssize_t n = recv(c, buf, sizeof(buf), 0);
      if (n <= 0) break;
      request_.append(buf, static_cast<size_t>(n));
      size_t head = request_.find("\r\n\r\n");
      size_t cl = request_.find("Content-Length: ");
      if (head != std::string::npos && cl != std::string::npos) {
        // stoul stops at the first non-digit, the CR that ends the header line, so only the length
        // itself is parsed.
        want = head + 4 + std::stoul(request_.substr(cl + 16));
      }
    }
    for (const std::string& piece : answer_) {
      send(c, piece.data(), piece.size(), MSG_NOSIGNAL);
      // Let the client take each piece on its own where it can.
      wait_readable(c, 20);
    }
    if (!close_) wait_readable(c, 10000);  // the client ends the exchange
    close(c);
  }

  std::vector<std::string> answer_;
  bool close_;
  int fd_ = -1;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

// A 32-character app id, echoed verbatim as the last field of the request body.
const char kAppId[] = "0123456789abcdef0123456789ABCDEF";

std::string chunked(const std::string& json) {
  char size[16];
  snprintf(size, sizeof(size), "%zx", json.size());
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n" +
         std::string(size) + "\r\n" + json + "\r\n0\r\n\r\n";
}

class CloudRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    orva_service_state_reset();
    OrvaServiceState& s = orva_service_state();
    // This address and the port below become the ip and port fields of the request body.
    snprintf(s.exportIp, sizeof(s.exportIp), "%s", "192.168.1.100");
    s.serverPort = 49152;  // local code: zndysi
    ORVAServiceSettings settings;
    ORVAServiceSettingsDefaults(&settings);
    // The token goes into the authorization header, and the first test checks that it never
    // reaches the log.
    snprintf(settings.bearerToken, sizeof(settings.bearerToken), "%s", "t0ken-for-tests");
    ORVASetServiceSettings(&settings);
    // One wired adapter that is up with this address supplies the MAC, which the body writes in
    // upper case.
    tree.add({"eth0", 2, 1, "pci0000:00/0000:00:1f.6", "a4:bb:6d:01:02:0f", "up", false, "192.168.1.100", ""});
    tree.install();
  }
  void TearDown() override {
    ORVASetServiceSettings(nullptr);
    orva_service_state_reset();
  }
  const char* code() { return orva_service_state().projectionCode; }

  FakeNetTree tree;
  PrintCapture log;
};

TEST_F(CloudRegistration, RequestBytesAndCloudAssignedCode) {
  // The server keeps the connection open, so the answer can only be seen as complete through its
  // chunked framing.
  CloudServer server({chunked("{\"result\":null,\"success\":true,\"pjCode\":\"abc123\",\"error\":null}")}, false);
  EXPECT_EQ(getCreateDevice("127.0.0.1", server.port(), kAppId), 0);
  EXPECT_STREQ(code(), "abc123");

  char host[256] = "";
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  const std::string body =
      "{\r\n\"country\": \"China\",\r\n\"language\": \"ZH\",\r\n\"screenHeight\": 0,\r\n\"screenWidth\": 0,\r\n"
      "\"vRelease\": \"unknown\",\r\n\"vSdkInt\": \"unknown\",\r\n\"model\": \"unknown\",\r\n\"brand\": "
      "\"unknown\",\r\n\"board\": \"unknown\",\r\n\"product\": \"unknown\",\r\n\"host\": \"unknown\",\r\n\"user\": "
      "\"unknown\",\r\n\"manufacturer\": \"seabrook\",\r\n\"name\": \"" +
      std::string(host) +
      "\",\r\n\"ip\": \"192.168.1.100\",\r\n\"port\": \"49152\",\r\n\"mac\": \"A4:BB:6D:01:02:0F\",\r\n\"os\": "
      "\"Windows\",\r\n\"appId\": \"0123456789abcdef0123456789ABCDEF\"\r\n }";
  // The request line, the four header lines the cloud has always been sent
  // and nothing else, then the body byte for byte.
  const std::string request = server.request();
  const size_t head_end = request.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << request;
  std::vector<std::string> lines;
  // Collects each CRLF-terminated line up to the blank line; the bound head_end + 2 takes in the
  // last header's own CRLF.
  for (size_t at = 0; at < head_end + 2;) {
    const size_t end = request.find("\r\n", at);
    lines.push_back(request.substr(at, end - at));
    at = end + 2;
  }
  // Exactly five lines: the request line and four headers, in any order.
  ASSERT_EQ(lines.size(), 5u) << request;
  EXPECT_EQ(lines[0], "POST /api/services/app/WorkingLifeCycle/CreateDevice HTTP/1.1");
  for (const std::string& want : {std::string("Content-Type: application/json"), std::string("Host: 127.0.0.1"),
                                  std::string("authorization: Bearer t0ken-for-tests"),
                                  "Content-Length: " + std::to_string(body.size())}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want << "\n" << request;
  }
  EXPECT_EQ(request.substr(head_end + 4), body);
  // The bearer token is sent, never written out.
  EXPECT_FALSE(log.contains("t0ken-for-tests"));
}

TEST_F(CloudRegistration, HeadersAndChunkInSeparateBuffers) {
  std::string all = chunked("{\"success\":true,\"pjCode\":\"qwerty\"}");
  size_t split = all.find("\r\n\r\n") + 4;
  CloudServer server({all.substr(0, split), all.substr(split)}, false);
  EXPECT_EQ(getCreateDevice("127.0.0.1", server.port(), kAppId), 0);
  EXPECT_STREQ(code(), "qwerty");
}

TEST_F(CloudRegistration, RefusedAnswersFallBackToTheLocalCode) {
  struct Case {
    const char* name;
    std::vector<std::string> answer;
    bool closes;
  } cases[] = {
      {"success false", {chunked("{\"success\":false,\"pjCode\":\"abc123\"}")}, false},
      {"pjCode of 16 characters", {chunked("{\"success\":true,\"pjCode\":\"abcdefghijklmnop\"}")}, false},
      {"no success field", {chunked("{\"error\":\"unauthorized\"}")}, false},
      {"success as text", {chunked("{\"success\":\"true\",\"pjCode\":\"abc123\"}")}, false},
      {"pjCode as a number", {chunked("{\"success\":true,\"pjCode\":123}")}, false},
      {"not JSON", {chunked("<html>maintenance</html>")}, false},
      {"not chunked, then closed",
       {"HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: 27\r\n\r\n"
        "{\"error\":\"unauthorized\"}\r\n"},
       true},
      {"closed without answer", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The code is cleared before each case, so the fallback is seen being written again.
    orva_service_state().projectionCode[0] = '\0';
    PrintCapture capture;
    CloudServer server(c.answer, c.closes);
    // Every case returns -1: success false, missing or given as text, a code of 16 characters or
    // given as a number, a non-JSON body, an unchunked answer without the code, or a close with no
    // answer.
    EXPECT_EQ(getCreateDevice("127.0.0.1", server.port(), kAppId), -1);
    EXPECT_STREQ(code(), "zndysi");
    EXPECT_TRUE(capture.contains("[getCreateDevice]")) << capture.text();
    EXPECT_TRUE(capture.contains("totalBuf=[")) << capture.text();
  }
}

TEST_F(CloudRegistration, EscapedCodeIsDecoded) {
  CloudServer server({chunked("{\"success\":true,\"pjCode\":\"q\\u0077e\\/rt\"}")}, false);
  EXPECT_EQ(getCreateDevice("127.0.0.1", server.port(), kAppId), 0);
  EXPECT_STREQ(code(), "qwe/rt");
}

TEST_F(CloudRegistration, NotChunkedButClosedStillCountsWhenTheAnswerHoldsTheCode) {
  // The answer has no chunked framing and no length, so it ends when the server closes; it still
  // counts because it holds success true and a code.
  CloudServer server({"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"success\":true,\"pjCode\":\"xyz\"}\r\n"}, true);
  EXPECT_EQ(getCreateDevice("127.0.0.1", server.port(), kAppId), 0);
  EXPECT_STREQ(code(), "xyz");
}

TEST_F(CloudRegistration, UnresolvableHostGivesMinusThreeAndNoCode) {
  // The .invalid name never resolves, so the call returns -3 and the code stays empty.
  EXPECT_EQ(getCreateDevice("cloud.invalid", 80, kAppId), -3);
  EXPECT_STREQ(code(), "");  // computed later, on the window's first request
  EXPECT_TRUE(log.contains("[getCreateDevice]"));
  EXPECT_TRUE(log.contains("phostent is null.=[-3]"));
}

TEST_F(CloudRegistration, RefusedConnectionGivesMinusThreeAndTheLocalCode) {
  int port;
  {
    // A port that was just free: nothing listens there now.
    CloudServer server({}, true);
    port = server.port();
    // The server closes without answering, so this first call gives -1. Once the server is
    // destroyed nothing listens on the port, so the second call fails at connect with -3 and still
    // writes the local code.
    EXPECT_EQ(getCreateDevice("127.0.0.1", port, kAppId), -1);  // served and closed
  }
  orva_service_state().projectionCode[0] = '\0';
  EXPECT_EQ(getCreateDevice("127.0.0.1", port, kAppId), -3);
  EXPECT_STREQ(code(), "zndysi");
  EXPECT_TRUE(log.contains("Connect Error:"));
  EXPECT_TRUE(log.contains("socket connect fail."));
}

TEST_F(CloudRegistration, MissingArguments) {
  // A null host or null app id returns -1 before anything is sent, leaving the code untouched.
  EXPECT_EQ(getCreateDevice(nullptr, 80, kAppId), -1);
  EXPECT_EQ(getCreateDevice("127.0.0.1", 80, nullptr), -1);
  EXPECT_STREQ(code(), "");
}

TEST(JsonValue, FindsAndBoundsValues) {
  PrintCapture log;
  // An 8-byte buffer holds at most 7 characters plus the terminator, which sets the limits tested
  // below.
  char out[8] = "";
  EXPECT_EQ(getJsonValue("{\"pjCode\":\"abc\"}", "\"pjCode\":\"", out, sizeof(out)), 0);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(getJsonValue("{\"pjCode\":\"\"}", "\"pjCode\":\"", out, sizeof(out)), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(getJsonValue("{\"pjCode\":\"1234567\"}", "\"pjCode\":\"", out, sizeof(out)), 0);
  // Eight characters do not fit, so the call returns -1 and leaves the previous value in place.
  EXPECT_EQ(getJsonValue("{\"pjCode\":\"12345678\"}", "\"pjCode\":\"", out, sizeof(out)), -1);
  EXPECT_STREQ(out, "1234567");  // untouched by the refused value
  // A value with no closing quote and a missing key both return -1.
  EXPECT_EQ(getJsonValue("{\"pjCode\":\"cut off", "\"pjCode\":\"", out, sizeof(out)), -1);
  EXPECT_EQ(getJsonValue("{}", "\"pjCode\":\"", out, sizeof(out)), -1);
  EXPECT_TRUE(log.contains("---[getJsonValue]["));
  EXPECT_TRUE(log.contains("]----p1=NULL"));
}

}  // namespace
