// Fixtures of the negotiation suites: log capture, a session on the real
// shared certificate, and a one-shot HTTP server on 127.0.0.1 that plays a
// signaling API.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc/certificate.h"
#include "base/log.h"
#include "rtc/session.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback.h"

namespace nego_test {

// Every line the kit logs while alive.
using lumivane_test::LogCapture;

// Transport hooks that take a reference on the real process-wide certificate
// (so the offer carries its fingerprint) and count the start calls; no socket
// is opened.
struct CertificateTransport {
  static int& starts() {
    static int n = 0;
    return n;
  }
  static int32_t create(ZephRtcSession* s) {
    ZephCertificate* cert = nullptr;
    int32_t rc = zeph_cert_acquire(&cert);
    if (rc != 0) return rc;
    s->certificate = cert;
    snprintf(s->local_fingerprint, sizeof(s->local_fingerprint), "%s", cert->fingerprint);
    return 0;
  }
  static int32_t start(ZephRtcSession*, const char*, int32_t) {
    ++starts();
    return 0;
  }
  static void close(ZephRtcSession* s) {
    if (s->certificate) zeph_cert_release();
    s->certificate = nullptr;
  }
  static void install() {
    ZephSessionTransport t{};
    t.create = create;
    t.start = start;
    t.close = close;
    zeph_rtc_set_transport(&t);
    starts() = 0;
  }
};

// Settings and configuration as the mirroring path leaves them.
struct SessionFixture {
  ZephSettings settings;
  ZephStreamConfig config;
  ZephRtcSession* session = nullptr;

  explicit SessionFixture(int32_t port = 1985) {
    zeph_settings_init(&settings);
    settings.rtc.dataChannelEnabled = 0;
    snprintf(settings.system.localAddress, sizeof(settings.system.localAddress), "192.0.2.10");
    memset(&config, 0, sizeof(config));
    config.local_port = 16000;
    config.signaling_port = port;
    snprintf(config.server, sizeof(config.server), "127.0.0.1");
    snprintf(config.app, sizeof(config.app), "live");
    snprintf(config.stream, sizeof(config.stream), "livestream");
  }
  ZephRtcSession* create() {
    if (zeph_rtc_session_create(&settings, &config, &session) != 0) return nullptr;
    return session;
  }
  ~SessionFixture() {
    if (session) zeph_rtc_session_close(session, "\nwebrtc disconnect\n");
  }
};

// Accepts one connection on 127.0.0.1, reads one request (headers and the
// announced body), answers with a canned reply and closes. Every wait is bounded.
class OneShotHttpServer {
 public:
  explicit OneShotHttpServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = lumivane_test::listen_loopback_tcp(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneShotHttpServer() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  // The request as received; waits for the server to finish.
  std::string request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return;
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buf[4096];
    while (!complete() && std::chrono::steady_clock::now() < deadline) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 200) <= 0) continue;
      ssize_t n = recv(c, buf, sizeof(buf), 0);
      if (n <= 0) break;
      request_.append(buf, static_cast<size_t>(n));
    }
    send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    shutdown(c, SHUT_WR);
    // Let the client read everything before the connection goes.
    pollfd q{c, POLLIN, 0};
    poll(&q, 1, 2000);
    close(c);
  }
  bool complete() const {
    size_t end = request_.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    size_t cl = request_.find("Content-Length: ");
    if (cl == std::string::npos) return true;
    size_t length = strtoul(request_.c_str() + cl + 16, nullptr, 10);
    return request_.size() >= end + 4 + length;
  }
  std::string reply_;
  std::string request_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

inline std::string http_reply(const std::string& body, bool with_length = true) {
  std::string r = "HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Type: application/json\r\n";
  if (with_length) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// A free loopback port with nothing listening on it.
inline int closed_port() { return lumivane_test::closed_loopback_port(); }

}  // namespace nego_test
