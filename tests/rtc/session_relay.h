// A lossy UDP relay on 127.0.0.1 for the session suites: it stands between a
// player (which sends to the relay's front port, as the answer's candidate
// tells it) and a publisher (which learns the relay's back port as its peer
// from the first datagram). Datagrams are forwarded both ways; a seeded share
// of the SRTP and SRTCP datagrams is dropped in each direction, STUN and DTLS
// always pass.
//
// A drop is decided from what the datagram carries (RTP: payload type,
// sequence number and how often that number went by; SRTCP: packet type and
// index), not from the order of arrival, so a seed drops the same media
// packets however the threads are scheduled.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <thread>

namespace session_test {

class UdpRelay {
 public:
  // What went through one direction.
  struct Direction {
    std::atomic<int64_t> forwarded{0};  // every datagram passed on
    std::atomic<int64_t> rtp{0};        // SRTP datagrams seen (dropped ones included)
    std::atomic<int64_t> rtcp{0};       // SRTCP datagrams seen
    std::atomic<int64_t> dropped{0};    // SRTP and SRTCP datagrams held back
    std::atomic<int64_t> nacks{0};      // Generic NACK packets seen
    std::atomic<int64_t> plis{0};       // PLI packets seen
    std::atomic<int64_t> repeats{0};    // RTP sequence numbers seen again: retransmissions
    std::atomic<int64_t> binding_requests{0};  // STUN
  };

  // `target_port`: the publisher's port on 127.0.0.1.
  UdpRelay(int target_port, uint64_t seed, int drop_percent)
      : target_port_(target_port), seed_(seed), drop_percent_(drop_percent) {
    front_ = open_socket(&front_port_);
    back_ = open_socket(nullptr);
    running_ = front_ >= 0 && back_ >= 0;
    if (running_) thread_ = std::thread([this] { run(); });
  }
  ~UdpRelay() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (front_ >= 0) close(front_);
    if (back_ >= 0) close(back_);
  }
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  bool ok() const { return running_.load(); }
  int front_port() const { return front_port_; }
  Direction to_publisher;  // player -> publisher
  Direction to_player;     // publisher -> player

 private:
  static int open_socket(int* port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Whole key frames arrive in one burst; the relay must not add losses of
    // its own.
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close(fd);
      return -1;
    }
    if (port) *port = ntohs(a.sin_port);
    return fd;
  }

  static uint64_t mix(uint64_t x) {  // splitmix64
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }
  static uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }

  // true: forward. Counts what it sees.
  bool judge(Direction* d, uint64_t direction, const uint8_t* b, ssize_t n) {
    // The session's own classification: RTP/RTCP by the first byte, RTCP by
    // the packet type range.
    if (n >= 20 && b[0] == 0x00 && b[1] == 0x01) d->binding_requests++;
    if (n < 13 || b[0] < 128 || b[0] > 191) return true;
    uint64_t key;
    if (b[1] >= 192 && b[1] <= 223) {
      d->rtcp++;
      if (b[1] == 205 && (b[0] & 0x1F) == 1) d->nacks++;
      if (b[1] == 206 && (b[0] & 0x1F) == 1) d->plis++;
      // SRTCP trailer: E flag and index, then the 10-byte tag.
      const uint32_t index = n >= 22 ? be32(b + n - 14) & 0x7FFFFFFFu : 0;
      key = (direction << 60) | (uint64_t{1} << 56) | (uint64_t{b[1]} << 40) | index;
    } else {
      d->rtp++;
      const uint16_t sequence = static_cast<uint16_t>((b[2] << 8) | b[3]);
      const uint32_t id = (uint32_t{static_cast<uint8_t>(b[1] & 0x7F)} << 16) | sequence;
      const uint32_t seen = seen_[direction][id]++;
      if (seen > 0) d->repeats++;
      key = (direction << 60) | (uint64_t{seen} << 32) | id;
    }
    if (mix(seed_ ^ mix(key)) % 100 < static_cast<uint64_t>(drop_percent_)) {
      d->dropped++;
      return false;
    }
    return true;
  }

  void pump(int from_fd) {
    uint8_t buf[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      ssize_t n = recvfrom(from_fd, buf, sizeof(buf), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) return;
      if (from_fd == front_) {
        if (!player_known_) {
          player_ = from;
          player_known_ = true;
        }
        if (!judge(&to_publisher, 0, buf, n)) continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(target_port_));
        if (sendto(back_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == n) {
          to_publisher.forwarded++;
        }
      } else {
        if (!judge(&to_player, 1, buf, n) || !player_known_) continue;
        if (sendto(front_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&player_), sizeof(player_)) ==
            n) {
          to_player.forwarded++;
        }
      }
    }
  }

  void run() {
    while (running_.load()) {
      pollfd p[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
      if (poll(p, 2, 20) <= 0) continue;
      if (p[0].revents & POLLIN) pump(front_);
      if (p[1].revents & POLLIN) pump(back_);
    }
  }

  int target_port_;
  uint64_t seed_;
  int drop_percent_;
  int front_ = -1;
  int back_ = -1;
  int front_port_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
  // relay thread only
  sockaddr_in player_{};
  bool player_known_ = false;
  std::map<uint32_t, uint32_t> seen_[2];
};

}  // namespace session_test
