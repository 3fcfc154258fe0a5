// TCP sockets on 127.0.0.1 for the small servers the tests run.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lumivane_test {

// A socket bound to a free loopback port; *port receives the port.
inline int bind_loopback_tcp(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// A listening socket on a free loopback port.
inline int listen_loopback_tcp(int* port, int backlog = 1) {
  int fd = bind_loopback_tcp(port);
  listen(fd, backlog);
  return fd;
}

// A free loopback port where nobody listens: a connect is refused.
inline int closed_loopback_port() {
  int port = 0;
  close(bind_loopback_tcp(&port));
  return port;
}

}  // namespace lumivane_test
