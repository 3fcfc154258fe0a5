// A small HTTP/1.1 server on 127.0.0.1 for the download tests: fixed bodies by
// path, one connection at a time, "Connection: close" on every answer.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestHttpServer {
 public:
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Serves body at path. When declared_length exceeds the body, the header
  // announces that many bytes and the connection closes early.
  void set(const std::string& path, const std::string& body, int status = 200, size_t declared_length = 0);
  void remove(const std::string& path);
  std::string url(const std::string& path) const;
  // Paths requested so far, in order.
  std::vector<std::string> requests() const;
  bool requested(const std::string& path) const;
  // The last value of a request header (case-insensitive name), or "".
  std::string last_header(const std::string& name) const;

 private:
  struct Route {
    std::string body;
    int status;
    size_t declared_length;
  };
  void run();
  void serve(int client);

  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
  std::map<std::string, std::string> headers_;
  std::thread thread_;
};
