// The SRS-style signaling endpoint that a receiver posts its offer to
// (HTTP/1.1 POST /rtc/v1/play/, JSON body with "sdp"). One request per
// connection, handled one at a time on the server's own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// Largest request we read (headers and body).
constexpr size_t kSignalingRequestLimit = 65536;
// Time a client has to deliver its whole request.
constexpr int32_t kSignalingRequestTimeoutMs = 3000;

// The "sdp" value of a JSON body with its escapes undone (the receiver writes
// line ends as \r\n inside the string). Empty when there is none.
std::string signaling_offer_from_body(const std::string& body);

// A complete HTTP reply with a plain-text body, for refusals.
std::string signaling_plain_reply(int32_t status, const char* reason, const std::string& text);

class SignalingServer {
 public:
  // (peer address, request path, body) -> the whole HTTP reply to send.
  using Handler = std::function<std::string(const std::string& peer, const std::string& path, const std::string& body)>;

  SignalingServer() = default;
  ~SignalingServer();
  SignalingServer(const SignalingServer&) = delete;
  SignalingServer& operator=(const SignalingServer&) = delete;

  // Listens on all addresses at `port`; false with a one-line message (for
  // example when the port is in use).
  // Port 0 takes any free port; port() tells which.
  bool start(int32_t port, Handler handler, std::string* error);
  void stop();
  int32_t port() const { return port_; }

 private:
  void run();
  void serve(int fd, const std::string& peer);

  Handler handler_;
  int listen_fd_ = -1;
  int32_t port_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
};
