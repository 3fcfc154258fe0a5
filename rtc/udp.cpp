#include "rtc/udp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/clock.h"
#include "base/log.h"
#include "rtc/errors.h"

namespace {

// Milliseconds for poll() until `deadline`: rounded up, so that the thread
// does not wake a little early and spin until the deadline.
int wait_ms(int64_t deadline) {
  if (deadline == kZephUdpNoDeadline) return -1;
  int64_t left = deadline - zeph_now_us();
  if (left <= 0) return 0;
  int64_t ms = (left + 999) / 1000;
  return ms > 60000 ? 60000 : static_cast<int>(ms);
}

void drain_wake(ZephUdpTransport* udp) {
  uint64_t count = 0;
  if (read(udp->wake_fd, &count, sizeof(count)) < 0) return;  // EAGAIN: nothing pending
}

// Takes up to one batch of datagrams without waiting.
void receive_batch(ZephUdpTransport* udp, uint8_t* buffer) {
  for (int32_t i = 0; i < kZephUdpReceiveBatch && udp->looping.load(); ++i) {
    sockaddr_in source{};
    socklen_t source_length = sizeof(source);
    // MSG_TRUNC reports the real length, so a datagram that did not fit is
    // recognised and skipped instead of being delivered cut short.
    ssize_t n = recvfrom(udp->socket.load(), buffer, kZephUdpReceiveBufferSize, MSG_TRUNC | MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&source), &source_length);
    if (n < 0) return;  // EAGAIN: the socket is empty
    if (n == 0 || n > kZephUdpReceiveBufferSize) continue;
    if (udp->learn_peer.load(std::memory_order_acquire)) {
      udp->peer_address = source;
      udp->remote_port = ntohs(source.sin_port);
      udp->learn_peer.store(0, std::memory_order_release);
    }
    udp->last_source = source;
    if (udp->on_datagram) udp->on_datagram(buffer, static_cast<int32_t>(n), udp->user);
  }
}

void driver_loop(ZephUdpTransport* udp) {
  pthread_setname_np(pthread_self(), kZephUdpThreadName);
  uint8_t buffer[kZephUdpReceiveBufferSize];
  if (!udp->learn_peer.load(std::memory_order_acquire) && udp->on_start) udp->on_start(udp->user);
  int64_t deadline = udp->on_poll ? udp->on_poll(udp->user, zeph_now_us()) : kZephUdpNoDeadline;

  while (udp->looping.load()) {
    pollfd fds[2];
    fds[0] = {udp->socket.load(), POLLIN, 0};
    fds[1] = {udp->wake_fd, POLLIN, 0};
    int ready = poll(fds, 2, wait_ms(deadline));
    if (!udp->looping.load()) break;
    if (ready < 0 && errno != EINTR) {
      zeph_error(kZephErrorUdp, "udp poll error(%d)", errno);
      break;
    }
    if (ready > 0 && (fds[1].revents & POLLIN)) drain_wake(udp);
    if (ready > 0 && (fds[0].revents & POLLIN)) receive_batch(udp, buffer);
    if (udp->on_poll) deadline = udp->on_poll(udp->user, zeph_now_us());
  }
  udp->running = 0;
}

void wait_for_thread(ZephUdpTransport* udp) {
  udp->looping = 0;
  zeph_udp_wake(udp);
  if (!udp->thread.joinable()) return;
  if (udp->thread.get_id() == std::this_thread::get_id()) return;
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

  if (udp->wake_fd < 0) udp->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (udp->wake_fd < 0) return zeph_error(kZephErrorUdp, "udp wake event error(%d)", errno);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return zeph_error(kZephErrorUdp, "udp socket error(%d)", errno);
  udp->socket = fd;
  return 0;
}

int32_t zeph_udp_start(ZephUdpTransport* udp) {
  if (!udp || udp->socket.load() < 0 || udp->wake_fd < 0 || udp->thread.joinable()) {
    return zeph_error(kZephErrorUdp, "udp start without a fresh transport");
  }
  int fd = udp->socket.load();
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
    udp->thread = std::thread(driver_loop, udp);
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

void zeph_udp_wake(ZephUdpTransport* udp) {
  if (!udp || udp->wake_fd < 0) return;
  const uint64_t one = 1;
  if (write(udp->wake_fd, &one, sizeof(one)) < 0) return;  // counter full: a wake is pending anyway
}

void zeph_udp_stop(ZephUdpTransport* udp) {
  if (!udp) return;
  wait_for_thread(udp);
}

void zeph_udp_close(ZephUdpTransport* udp) {
  if (!udp) return;
  wait_for_thread(udp);
  if (udp->thread.joinable()) return;  // called on the driver thread: it still needs the socket
  int fd = udp->socket.exchange(-1);
  if (fd >= 0) ::close(fd);
  if (udp->wake_fd >= 0) ::close(udp->wake_fd);
  udp->wake_fd = -1;
}
