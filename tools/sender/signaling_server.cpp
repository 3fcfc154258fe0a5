/*
 * Serves the receiver's offer over minimal HTTP/1.1. A background thread polls the listening
 * socket and accepts one connection at a time. It reads a complete request within a size and time
 * limit and requires POST with a Content-Length. Peer address, path and body go to the handler,
 * whose return is sent as the whole reply before the connection closes. stop() clears running_ and
 * joins the thread before closing the socket, so the loop never polls a closed descriptor. The
 * free helpers extract the SDP from the JSON body and build refusal replies.
 */
#include "tools/sender/signaling_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// Loops because send may write only part of the data; EINTR retries. Any other error, or 0,
// returns false without saying how much went out. MSG_NOSIGNAL keeps a closed peer from raising
// SIGPIPE.
bool send_all(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Case-insensitive search for a header name at a line start.
size_t find_header(const std::string& head, const char* name) {
  const size_t n = strlen(name);
  // The search starts at the first CRLF, so the request line is never taken for a header. The
  // match is case-insensitive, so "content-length:" also matches. The returned offset is just past
  // the name, where the value and any leading spaces begin.
  for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    if (head.size() >= at + 2 + n && strncasecmp(head.c_str() + at + 2, name, n) == 0) return at + 2 + n;
  }
  return std::string::npos;
}

}  // namespace

// Scans rather than parses JSON. It takes the first "sdp" text anywhere in the body, skips
// whitespace after the colon, and reads the string up to an unescaped quote. For example,
// {"sdp":"v=0\r\n"} yields v=0 followed by a real CR and LF. Escapes other than the six handled,
// such as \b, give empty.
std::string signaling_offer_from_body(const std::string& body) {
  size_t key = body.find("\"sdp\"");
  if (key == std::string::npos) return std::string();
  size_t at = body.find(':', key + 5);
  if (at == std::string::npos) return std::string();
  at = body.find_first_not_of(" \t\r\n", at + 1);
  if (at == std::string::npos || body[at] != '"') return std::string();
  std::string out;
  for (size_t i = at + 1; i < body.size(); ++i) {
    char c = body[i];
    if (c == '"') return out;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= body.size()) break;
    switch (body[i]) {
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case '/': out.push_back('/'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      default: return std::string();  // \u escapes have no place in an SDP
    }
  }
  return std::string();  // the string never ended
}

// Connection: Close matches the server closing each connection after its one reply; Content-Length
// counts the bytes of text.
std::string signaling_plain_reply(int32_t status, const char* reason, const std::string& text) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nConnection: Close\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\n\r\n" + text;
}

SignalingServer::~SignalingServer() { stop(); }

// The handler is stored before the thread starts, so run sees it. SO_REUSEADDR lets a restart bind
// while old connections linger in TIME_WAIT. On a failed bind or listen, the descriptor is closed
// and reset to -1, so stop() closes nothing twice. getsockname reads back the bound port, which
// turns a request for port 0 into the real number.
bool SignalingServer::start(int32_t port, Handler handler, std::string* error) {
  handler_ = std::move(handler);
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    *error = std::string("cannot open the signaling socket: ") + strerror(errno);
    return false;
  }
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(listen_fd_, 8) != 0) {
    const int e = errno;
    close(listen_fd_);
    listen_fd_ = -1;
    *error = e == EADDRINUSE ? "signaling port " + std::to_string(port) + " is in use (choose another with --port)"
                             : "cannot listen on signaling port " + std::to_string(port) + ": " + strerror(e);
    return false;
  }
  socklen_t len = sizeof(a);
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  running_ = true;
  thread_ = std::thread(&SignalingServer::run, this);
  return true;
}

// Repeat calls, including the destructor's, find no joinable thread and a descriptor of -1, so
// they do nothing.
void SignalingServer::stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
}

// A poll timeout, a poll error or a failed accept just loops. Each connection is served to the end
// before the next is accepted, so a slow client holds others back for up to the request timeout.
void SignalingServer::run() {
  while (running_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // A short wait so that stop() is seen promptly.
    if (poll(&p, 1, 100) <= 0) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    char text[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
    serve(fd, text);
    close(fd);
  }
}

void SignalingServer::serve(int fd, const std::string& peer) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  std::string request;
  size_t header_end = std::string::npos;
  size_t body_length = 0;
  // One deadline covers the whole request, not each read; on timeout or peer close, the connection
  // is dropped with no reply.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSignalingRequestTimeoutMs);
  char buf[4096];
  for (;;) {
    if (header_end != std::string::npos && request.size() >= header_end + body_length) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return;  // too slow: dropped
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
    // The accumulated bytes are checked on every read. The declared Content-Length is checked
    // separately, so a body too large is refused before any of it arrives.
    if (request.size() > kSignalingRequestLimit) {
      send_all(fd, signaling_plain_reply(413, "Payload Too Large", "request too large"));
      return;
    }
    if (header_end == std::string::npos) {
      size_t end = request.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      header_end = end + 4;
      size_t at = find_header(request.substr(0, header_end), "Content-Length:");
      if (at == std::string::npos) {
        send_all(fd, signaling_plain_reply(411, "Length Required", "Content-Length required"));
        return;
      }
      char* stop = nullptr;
      // strtoul skips the spaces after the colon; a value that is not a number gives 0, which is
      // taken as an empty body.
      unsigned long v = strtoul(request.c_str() + at, &stop, 10);
      if (v > kSignalingRequestLimit) {
        send_all(fd, signaling_plain_reply(413, "Payload Too Large", "request too large"));
        return;
      }
      body_length = v;
    }
  }
  const size_t line_end = request.find("\r\n");
  const std::string line = request.substr(0, line_end);
  // The method is checked only once the whole request is in. For "POST /rtc/v1/play/ HTTP/1.1",
  // the path is "/rtc/v1/play/". Bytes beyond body_length are not passed to the handler.
  if (line.compare(0, 5, "POST ") != 0) {
    send_all(fd, signaling_plain_reply(405, "Method Not Allowed", "POST only"));
    return;
  }
  const size_t path_end = line.find(' ', 5);
  const std::string path = line.substr(5, path_end == std::string::npos ? std::string::npos : path_end - 5);
  send_all(fd, handler_(peer, path, request.substr(header_end, body_length)));
}
