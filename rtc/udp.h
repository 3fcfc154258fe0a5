// UDP transport of an RTC session and the session's driver loop: one IPv4
// socket bound to the session's local port and one thread that waits on it
// with a timeout equal to the owner's next deadline. Every datagram goes to
// the owner's datagram callback and, after each wake, the owner's poll
// callback runs what is due and names the next deadline. The send path is
// usable from any thread. STUN, DTLS, SRTP and SRTCP all travel over it.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <thread>

// Size of the one receive buffer of the thread; longer datagrams are skipped.
constexpr int32_t kZephUdpReceiveBufferSize = 2048;
// Datagrams taken from the socket in one go before the poll callback runs, so
// that a burst of media cannot hold back a due retransmission.
constexpr int32_t kZephUdpReceiveBatch = 64;
// Name of the thread as /proc and debuggers show it.
constexpr const char* kZephUdpThreadName = "lv-rtc-driver";
// No deadline.
constexpr int64_t kZephUdpNoDeadline = INT64_MAX;
// Receive buffer asked for on the media socket (bytes).
constexpr int32_t kZephUdpReceiveBufferBytes = 4 * 1024 * 1024;

// Called on the driver thread for every datagram, one at a time. The bytes
// live in the thread's buffer and may be changed in place (SRTP unprotect);
// copy what must outlive the call.
typedef void (*ZephUdpDatagramFn)(uint8_t* bytes, int32_t length, void* user);
// Called once on the driver thread after the bind when the peer was given at
// set-up (not when it is learned from the first datagram).
typedef void (*ZephUdpStartFn)(void* user);
// Called on the driver thread after every wake: runs what is due at `now_us`
// (zeph_now_us) and returns the next absolute deadline on that clock, or
// kZephUdpNoDeadline.
typedef int64_t (*ZephUdpPollFn)(void* user, int64_t now_us);

struct ZephUdpTransport {
  std::atomic<int32_t> socket{-1};
  int32_t wake_fd = -1;    // eventfd that ends the thread's wait early
  int32_t local_port = 0;  // after start: the port actually bound
  int32_t remote_port = 0;
  std::atomic<int32_t> running{0};     // the driver thread is alive; sends refused while clear
  std::atomic<int32_t> looping{0};     // the driver thread should go on
  std::atomic<int32_t> learn_peer{0};  // the peer is taken from the first datagram
  std::thread thread;
  void* user = nullptr;
  sockaddr_in local_address{};
  // Written by the driver thread only while learn_peer is set; readers check
  // learn_peer (acquire) first.
  sockaddr_in peer_address{};
  // Source of the datagram being delivered (driver thread only).
  sockaddr_in last_source{};
  ZephUdpDatagramFn on_datagram = nullptr;
  ZephUdpStartFn on_start = nullptr;
  ZephUdpPollFn on_poll = nullptr;  // absent: the thread waits for datagrams only
};

// Fills the record and creates the (unbound) socket. peer is dotted IPv4 text;
// remote_port <= 0 means the peer is learned from the first datagram (the text
// may then be empty). local_port 0 lets the system pick a port.
// 0, or 5010 (no record, bad address, no socket).
int32_t zeph_udp_setup(ZephUdpTransport* udp, const char* peer, int32_t remote_port,
                       int32_t local_port);

// Binds the socket and starts the driver thread. A bind failure (the port is
// drawn at random, so it may be taken) fails this transport only: it is logged
// "Udp server bind error" and returned as 5010, and no thread runs.
// 0, or 5010.
int32_t zeph_udp_start(ZephUdpTransport* udp);

// One datagram to the peer; callable from any thread. 5010 when the record or
// the bytes are missing, the thread is not running or the peer is not known
// yet; 0 when the system took the datagram, 1 when it did not.
int32_t zeph_udp_send(ZephUdpTransport* udp, const uint8_t* bytes, int32_t length);

// Makes the driver thread run its poll callback now (a new deadline may be
// earlier than the one it waits for). Any thread; harmless when not running.
void zeph_udp_wake(ZephUdpTransport* udp);

// Asks the driver thread to end and waits until it has; the wait is cut short
// at once. From the driver thread itself it only asks.
void zeph_udp_stop(ZephUdpTransport* udp);

// Stops as above, then closes the socket. Call it after every other sender
// (data channel) has stopped, so that no send can meet a reused descriptor.
void zeph_udp_close(ZephUdpTransport* udp);
