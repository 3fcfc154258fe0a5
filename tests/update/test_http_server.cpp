/*
 * Runs a loopback HTTP server on a port the kernel picks. One background thread accepts one
 * connection at a time, reads the request head, records the path and headers, and answers from a
 * path-to-route table. The constructor binds the socket and starts the thread. The destructor
 * shuts the listening socket down so that accept fails and run returns before the join. set,
 * remove and the query methods share routes_, requests_ and headers_ with the serving thread under
 * mutex_.
 */
#include "test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <sstream>

namespace {

// Loops because send may write fewer bytes than asked. An interrupted call is retried, while an
// error or a zero-byte write stops with false. MSG_NOSIGNAL keeps a peer that has gone away from
// raising SIGPIPE in the test process.
bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Lowercases a copy taken by value. The unsigned char lambda parameter keeps tolower defined for
// bytes above 127.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

TestHttpServer::TestHttpServer() {
  // sin_port stays zero from addr{}, so bind lets the kernel choose a free port, which getsockname
  // then reports back.
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // On any failure the socket is closed and fd_ becomes -1, so ok() reports false and the
  // destructor returns without joining a thread that never started.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd_, 16) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
  // port_ is written before the thread starts, so url() reads it without the lock.
  thread_ = std::thread([this] { run(); });
}

TestHttpServer::~TestHttpServer() {
  // Construction failed, so there is no thread to stop.
  if (fd_ < 0) return;
  shutdown(fd_, SHUT_RDWR);  // wakes accept()
  if (thread_.joinable()) thread_.join();
  // The close comes after the join, so fd_ cannot be reused while run may still be inside accept4
  // on it.
  close(fd_);
}

void TestHttpServer::set(const std::string& path, const std::string& body, int status, size_t declared_length) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A later set for the same path replaces the earlier route.
  routes_[path] = Route{body, status, declared_length};
}

void TestHttpServer::remove(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  routes_.erase(path);
}

std::string TestHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> TestHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool TestHttpServer::requested(const std::string& path) const {
  // Searches a copy taken under the lock, so mutex_ is not held during the search.
  auto r = requests();
  return std::find(r.begin(), r.end(), path) != r.end();
}

std::string TestHttpServer::last_header(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // serve stores names lowercased, so lowering the query gives the case-insensitive match.
  // headers_ spans all requests, and a later request overwrites earlier values of the same name.
  auto it = headers_.find(lower(name));
  return it == headers_.end() ? "" : it->second;
}

void TestHttpServer::run() {
  for (;;) {
    int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      // EINTR and ECONNABORTED are transient and retried. Any other error, including the one
      // caused by the destructor's shutdown, ends the thread.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    // Connections are served one after another on this thread, so a slow client holds up the next
    // one.
    serve(client);
    close(client);
  }
}

void TestHttpServer::serve(int client) {
  std::string head;
  char buf[2048];
  // Reads until the blank line that ends the head, or until 64 KiB have arrived; any request body
  // is left unread. If the peer closes or fails first, nothing is recorded or answered.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    ssize_t n = recv(client, buf, sizeof(buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  std::istringstream lines(head);
  std::string method, path, version;
  // Splits the request line on whitespace. A malformed line leaves path empty, and the empty path
  // is still recorded.
  lines >> method >> path >> version;
  Route route{"not found", 404, 0};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(path);
    std::string line;
    // Consumes the rest of the request line, so the loop starts at the first header.
    std::getline(lines, line);
    // getline splits on \n only, so each line keeps its \r, and a line holding just \r is the
    // blank line that ends the head. For example "User-Agent:  X\r" gives key user-agent and value
    // X. Lines without a colon are skipped.
    while (std::getline(lines, line) && line != "\r") {
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      // A value made only of spaces makes find_first_not_of return npos, and the erase then clears
      // the whole value.
      value.erase(0, value.find_first_not_of(' '));
      if (!value.empty() && value.back() == '\r') value.pop_back();
      headers_[lower(line.substr(0, colon))] = value;
    }
    auto it = routes_.find(path);
    if (it != routes_.end()) route = it->second;
  }
  // Announces the larger of declared_length and the body size, so zero means the real size. With a
  // 100000-byte body and a declared length of 300000, the header says 300000 and the connection
  // then closes after 100000 bytes.
  size_t length = std::max(route.declared_length, route.body.size());
  char header[256];
  int n = std::snprintf(header, sizeof(header),
                        "HTTP/1.1 %d %s\r\nContent-Type: application/octet-stream\r\n"
                        "Content-Length: %zu\r\nConnection: close\r\n\r\n",
                        route.status, route.status == 200 ? "OK" : "Error", length);
  // The body goes out only if the whole head was sent.
  if (send_all(client, header, static_cast<size_t>(n))) send_all(client, route.body.data(), route.body.size());
  // Half-closing the write side marks the end of the response before run closes the socket.
  shutdown(client, SHUT_WR);
}
