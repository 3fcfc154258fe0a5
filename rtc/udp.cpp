#include "rtc/udp.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "rtc/errors.h"
#include "base/log.h"

namespace {

void receive_loop(ZephUdpTransport* udp) {
  uint8_t buffer[kZephUdpReceiveBufferSize];
  if (!udp->learn_peer.load(std::memory_order_acquire) && udp->on_start) udp->on_start(udp->user);

  while (udp->looping.load()) {
    memset(buffer, 0, sizeof(buffer));
    sockaddr_in source{};
    socklen_t source_length = sizeof(source);
    // MSG_TRUNC reports the real length, so a datagram that did not fit is
    // recognised and skipped instead of being delivered cut short.
    ssize_t n = recvfrom(udp->socket.load(), buffer, sizeof(buffer), MSG_TRUNC,
                         reinterpret_cast<sockaddr*>(&source), &source_length);
    if (n <= 0 || n > static_cast<ssize_t>(sizeof(buffer))) continue;
    if (udp->learn_peer.load(std::memory_order_acquire)) {
      udp->peer_address = source;
      udp->remote_port = ntohs(source.sin_port);
      udp->learn_peer.store(0, std::memory_order_release);
    }
    if (udp->on_datagram) udp->on_datagram(buffer, static_cast<int32_t>(n), udp->user);
  }
  udp->running = 0;
}

void wait_for_thread(ZephUdpTransport* udp) {
  udp->looping = 0;
  if (!udp->thread.joinable()) return;
  if (udp->thread.get_id() == std::this_thread::get_id()) return;
  // The thread sees the cleared flag after at most one receive time-out.
  while (udp->running.load()) usleep(1000);
  udp->thread.join();
}

}  // namespace

int32_t zeph_udp_setup(ZephUdpTransport* udp, const char* peer, int32_t remote_port,
                       int32_t local_port) {
  if (!udp) return zeph_error(kZephErrorUdp, "udp setup without a transport");
  udp->local_port = local_port;
  udp->remote_port = remote_port;
  udp->learn_peer = remote_port <= 0 ? 1 : 0;
  udp->running = 0;
  udp->looping = 0;

  udp->local_address = sockaddr_in{};
  udp->local_address.sin_family = AF_INET;
  udp->local_address.sin_port = htons(static_cast<uint16_t>(local_port));
  udp->local_address.sin_addr.s_addr = htonl(INADDR_ANY);

  udp->peer_address = sockaddr_in{};
  udp->peer_address.sin_family = AF_INET;
  udp->peer_address.sin_port = htons(static_cast<uint16_t>(remote_port > 0 ? remote_port : 0));
  if (!peer || inet_pton(AF_INET, peer, &udp->peer_address.sin_addr) != 1) {
    if (!udp->learn_peer) return zeph_error(kZephErrorUdp, "udp setup bad peer address");
  }

  int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) return zeph_error(kZephErrorUdp, "udp socket error(%d)", errno);
  udp->socket = fd;
  return 0;
}

int32_t zeph_udp_start(ZephUdpTransport* udp) {
  if (!udp || udp->socket.load() < 0 || udp->thread.joinable()) {
    return zeph_error(kZephErrorUdp, "udp start without a fresh transport");
  }
  int fd = udp->socket.load();
  timeval timeout{};
  timeout.tv_sec = 0;
  timeout.tv_usec = kZephUdpReceiveTimeoutMs * 1000;
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  // Anyone on the network can aim datagrams at the media port. With the
  // default buffer (a few hundred datagrams) a burst of junk fills it within
  // milliseconds whenever the receive thread is not running, and the
  // stream's own packets are the ones dropped; a deeper buffer rides that
  // out (the kernel caps it at net.core.rmem_max).
  const int receiveBuffer = kZephUdpReceiveBufferBytes;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
  zeph_trace(ZEPH_LOG_TRACE, "\n udp server is starting,localPort=%d", udp->local_port);

  // The bind happens before the thread exists, so that a taken port fails this
  // transport (and the session's connect) rather than the whole process.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&udp->local_address), sizeof(udp->local_address)) != 0) {
    return zeph_error(kZephErrorUdp, "Udp server bind error");
  }
  sockaddr_in bound{};
  socklen_t bound_length = sizeof(bound);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length) == 0) {
    udp->local_port = ntohs(bound.sin_port);
  }

  // Both flags are set before the thread exists, so an early stop is never lost.
  udp->running = 1;
  udp->looping = 1;
  try {
    udp->thread = std::thread(receive_loop, udp);
  } catch (...) {
    udp->running = 0;
    udp->looping = 0;
    return zeph_error(kZephErrorUdp, "ZephThread::start could not start thread");
  }
  return 0;
}

int32_t zeph_udp_send(ZephUdpTransport* udp, const uint8_t* bytes, int32_t length) {
  if (!udp || !bytes || length < 0) return kZephErrorUdp;
  if (!udp->running.load() || udp->learn_peer.load(std::memory_order_acquire)) return kZephErrorUdp;
  ssize_t n = sendto(udp->socket.load(), bytes, static_cast<size_t>(length), 0,
                     reinterpret_cast<const sockaddr*>(&udp->peer_address), sizeof(udp->peer_address));
  return n == static_cast<ssize_t>(length) ? 0 : 1;
}

void zeph_udp_stop(ZephUdpTransport* udp) {
  if (!udp) return;
  wait_for_thread(udp);
}

void zeph_udp_close(ZephUdpTransport* udp) {
  if (!udp) return;
  wait_for_thread(udp);
  if (udp->thread.joinable()) return;  // called on the receive thread: it still needs the socket
  int fd = udp->socket.exchange(-1);
  if (fd >= 0) ::close(fd);
}
