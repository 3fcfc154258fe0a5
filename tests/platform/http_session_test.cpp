/*
 * Exercises the HTTP session API against a local TestHttpServer that serves bodies registered per
 * path and records the headers of the last request. Each test gets a fresh server and a session
 * opened with the agent "TestAgent". A test opens a request for one URL, reads it in chunks until
 * a read reports zero bytes, and closes the request; TearDown then closes the session. The cases
 * cover full-buffer reads of a large binary body, an empty body, refused opens, a body that stops
 * short, and URL canonicalisation with its 1024-byte output limit.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/http_session.h"
#include "test_http_server.h"

namespace {

class HttpSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the session opens, so that a proxy named in the environment is bypassed for the
    // loopback server by libraries that honour no_proxy.
    setenv("no_proxy", "127.0.0.1", 1);
    ASSERT_TRUE(server_.ok());
    ASSERT_EQ(zeph_http_session_open("TestAgent", &session_), 0);
  }
  // Runs after every test, including one that stopped at an ASSERT, so the session is closed in
  // every case.
  void TearDown() override { zeph_http_session_close(session_); }

  TestHttpServer server_;
  ZephHttpSession* session_ = nullptr;
};

// Deterministic binary content: it starts with a NUL, and neighbouring bytes differ. For example,
// i = 7 gives (917 + 1) & 0xff = 150. A dropped, repeated or reordered chunk therefore changes the
// comparison.
std::string body_of_size(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

TEST_F(HttpSessionTest, ReadsFillTheBufferUntilTheEnd) {
  // Larger than what is buffered before the transfer pauses.
  std::string body = body_of_size(700000 + 123);
  server_.set("/big.bin", body);
  ZephHttpRequest* request = nullptr;
  ASSERT_EQ(zeph_http_open_url(session_, server_.url("/big.bin").c_str(), &request), 0);
  std::string received;
  uint8_t chunk[4096];
  int32_t got = 0;
  int reads = 0;
  // 700123 bytes are 170 reads of 4096, then a 3803-byte tail, then a read of zero that ends the
  // loop.
  do {
    ASSERT_EQ(zeph_http_read(request, chunk, sizeof(chunk), &got), 0);
    // Every read but the last two (the tail and the end mark) is full.
    if (got > 0 && received.size() + static_cast<size_t>(got) < body.size()) {
      // The tail read is excluded because received plus 3803 equals the body size rather than
      // falling below it.
      EXPECT_EQ(got, 4096);
    }
    received.append(reinterpret_cast<char*>(chunk), static_cast<size_t>(got));
    ++reads;
  } while (got > 0);
  zeph_http_request_close(request);
  EXPECT_EQ(received, body);
  EXPECT_EQ(server_.last_header("User-Agent"), "TestAgent");
  EXPECT_EQ(server_.last_header("Cache-Control"), "no-cache");
}

TEST_F(HttpSessionTest, EmptyBodyOpensAndEndsAtOnce) {
  server_.set("/empty", "");
  ZephHttpRequest* request = nullptr;
  ASSERT_EQ(zeph_http_open_url(session_, server_.url("/empty").c_str(), &request), 0);
  uint8_t buf[16];
  // Starts at -1 so the check proves that the read itself wrote zero.
  int32_t got = -1;
  EXPECT_EQ(zeph_http_read(request, buf, sizeof(buf), &got), 0);
  EXPECT_EQ(got, 0);
  zeph_http_request_close(request);
}

TEST_F(HttpSessionTest, ErrorsToOpen) {
  server_.set("/gone", "gone", 410);
  server_.set("/fail", "oops", 500);
  // A port with nobody listening: bind one, learn it, close it.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // sin_port is still zero from value-initialisation, so bind lets the kernel choose a free port.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // Reads back the port the kernel chose, in network byte order.
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(fd);
  std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";
  // In order: a path never registered, status 410, status 500, a closed port, and a non-HTTP
  // scheme.
  const std::string urls[] = {server_.url("/missing"), server_.url("/gone"), server_.url("/fail"), refused,
                              "ftp://127.0.0.1/x"};
  for (const auto& url : urls) {
    // A non-null sentinel, so the test sees that a failed open writes nullptr rather than leaving
    // the pointer alone.
    ZephHttpRequest* request = reinterpret_cast<ZephHttpRequest*>(1);
    EXPECT_NE(zeph_http_open_url(session_, url.c_str(), &request), 0) << url;
    EXPECT_EQ(request, nullptr) << url;
  }
}

TEST_F(HttpSessionTest, BodyCutShortFailsAfterWhatArrived) {
  // The server is given 10000 bytes and a fourth value of 50000. The test expects exactly those
  // 10000 bytes to arrive, followed by a read error instead of a clean zero-byte end.
  server_.set("/cut", std::string(10000, 'c'), 200, 50000);
  ZephHttpRequest* request = nullptr;
  ASSERT_EQ(zeph_http_open_url(session_, server_.url("/cut").c_str(), &request), 0);
  uint8_t chunk[4096];
  int32_t got = 0;
  size_t total = 0;
  int32_t rc = 0;
  while ((rc = zeph_http_read(request, chunk, sizeof(chunk), &got)) == 0 && got > 0) total += static_cast<size_t>(got);
  zeph_http_request_close(request);
  EXPECT_EQ(rc, ZEPH_HTTP_ERR_READ);
  // 10000 bytes arrive as 4096, 4096 and 1808 before the failing read.
  EXPECT_EQ(total, 10000u);
}

TEST(HttpCanonicalize, Table) {
  const struct {
    const char* in;
    int32_t rc;
    const char* out;
  } cases[] = {
      {"http://h.example.com/a/b.txt", 0, "http://h.example.com/a/b.txt"},
      {"HTTPS://h.example.com/a b", 0, "HTTPS://h.example.com/a%20b"},
      {"http://h/%41?q=1&r=<x>", 0, "http://h/%41?q=1&r=%3Cx%3E"},
      {"http://h/\xe6\x96\x87\n", 0, "http://h/%E6%96%87%0A"},
      {"http://h/\"{|}^`\\", 0, "http://h/%22%7B%7C%7D%5E%60%5C"},
      {"file:///etc/passwd", ZEPH_HTTP_ERR_URL, ""},
      {"h.example.com/x", ZEPH_HTTP_ERR_URL, ""},
  };
  for (const auto& c : cases) {
    char out[1024];
    EXPECT_EQ(zeph_http_canonicalize_url(c.in, out, sizeof(out)), c.rc) << c.in;
    // The error rows expect "", so a rejected URL leaves an empty string in the output.
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // The result must fit: 1023 characters and the terminator.
  std::string url = "http://h/" + std::string(1014, 'a');
  char out[1024];
  EXPECT_EQ(zeph_http_canonicalize_url(url.c_str(), out, sizeof(out)), 0);
  // With 1024 characters the result no longer fits.
  url += "a";
  EXPECT_EQ(zeph_http_canonicalize_url(url.c_str(), out, sizeof(out)), ZEPH_HTTP_ERR_URL);
  // An overflow also empties the output.
  EXPECT_STREQ(out, "");
  std::string spaces = "http://h/" + std::string(1000, 'a') + "   ";  // 1009 + 9 escaped
  EXPECT_EQ(zeph_http_canonicalize_url(spaces.c_str(), out, sizeof(out)), 0);
  // Nine spaces escape to 27 characters, giving 1009 + 27 = 1036, which exceeds 1023.
  spaces += "      ";
  EXPECT_EQ(zeph_http_canonicalize_url(spaces.c_str(), out, sizeof(out)), ZEPH_HTTP_ERR_URL);
}

}  // namespace
