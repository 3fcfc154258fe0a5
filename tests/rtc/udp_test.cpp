/*
 * Exercises the UDP transport through its call sequence of setup, start, send, stop and close,
 * with each transport wrapped in an Endpoint whose callbacks fill an Inbox and count on_start
 * calls. The tests check when a send is refused with 5010 (before start, before a peer is known,
 * with null data, after stop or a failed bind), that whole datagrams arrive and replies reach the
 * learned source, that oversized datagrams are skipped, and that stop ends the receive thread
 * promptly. Thread counts taken before and after show that no receive thread outlives its
 * transport.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "rtc/udp.h"
#include "tests/rtc/transport_support.h"

using transport_test::Inbox;
using transport_test::LogCapture;
using transport_test::thread_count;
using transport_test::wait_until;

namespace {

// A transport with an inbox behind it; on_start calls are counted.
struct Endpoint {
  ZephUdpTransport udp;
  Inbox inbox;
  std::atomic<int> starts{0};

  // The callbacks are captureless lambdas, so each finds its Endpoint again through the user
  // pointer the transport hands back on every call.
  Endpoint() {
    udp.user = this;
    udp.on_datagram = [](uint8_t* bytes, int32_t length, void* user) {
      static_cast<Endpoint*>(user)->inbox.add(bytes, length);
    };
    udp.on_start = [](void* user) { static_cast<Endpoint*>(user)->starts++; };
  }
  // Runs even when an ASSERT leaves a test early, so every transport is closed; a test that
  // already closed it explicitly gets a second close here.
  ~Endpoint() { zeph_udp_close(&udp); }
};

// Byte i is i*7+1 modulo 256, e.g. 0→1, 1→8, 37→260→4, so a shifted or truncated copy compares
// unequal.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

// A listener that learns its peer and a sender aimed at it: sends are refused
// until each side may send, whole datagrams arrive, replies go to the source.
TEST(UdpTransport, PeerGivenOrLearnedAndSendsRefusedUntilKnown) {
  const int threads_before = thread_count();
  {
    Endpoint listener;
    Endpoint sender;
    // An empty host and remote port 0 make this a listener that learns its peer; local port 0 lets
    // the port be drawn at random, read back in local_port after start.
    ASSERT_EQ(zeph_udp_setup(&listener.udp, "", 0, 0), 0);
    EXPECT_EQ(listener.udp.learn_peer.load(), 1);
    ASSERT_EQ(zeph_udp_start(&listener.udp), 0);
    ASSERT_GT(listener.udp.local_port, 0);

    std::vector<uint8_t> one = pattern(1500);
    ASSERT_EQ(zeph_udp_setup(&sender.udp, "127.0.0.1", listener.udp.local_port, 0), 0);
    // 5010 is the refusal code every failure case in these tests checks for.
    EXPECT_EQ(zeph_udp_send(&sender.udp, one.data(), 1500), 5010) << "not started yet";
    ASSERT_EQ(zeph_udp_start(&sender.udp), 0);
    // Waits for the receive thread's on_start, since start may return before it runs.
    ASSERT_TRUE(wait_until([&] { return sender.starts.load() == 1; }));

    EXPECT_EQ(zeph_udp_send(&listener.udp, one.data(), 10), 5010) << "peer not learned yet";
    EXPECT_EQ(zeph_udp_send(&sender.udp, nullptr, 10), 5010);
    ASSERT_EQ(zeph_udp_send(&sender.udp, one.data(), 1500), 0);
    ASSERT_TRUE(wait_until([&] { return listener.inbox.count() == 1; }));
    EXPECT_EQ(listener.inbox.at(0), one);
    // The listener took its peer from the first datagram's source, so its reply below needs no
    // address.
    EXPECT_EQ(listener.udp.remote_port, sender.udp.local_port);

    std::vector<uint8_t> reply = pattern(33);
    ASSERT_EQ(zeph_udp_send(&listener.udp, reply.data(), 33), 0);
    ASSERT_TRUE(wait_until([&] { return sender.inbox.count() == 1; }));
    EXPECT_EQ(sender.inbox.at(0), reply);
    // A learned peer is no start of keepalives.
    EXPECT_EQ(listener.starts.load(), 0);

    zeph_udp_stop(&sender.udp);
    EXPECT_EQ(sender.udp.running.load(), 0);
    EXPECT_EQ(zeph_udp_send(&sender.udp, one.data(), 10), 5010) << "stopped";
    zeph_udp_close(&sender.udp);
    EXPECT_EQ(sender.udp.socket.load(), -1);
  }
  // Both Endpoints were destroyed at the closing brace, so their receive threads must be gone.
  EXPECT_EQ(thread_count(), threads_before);
}

TEST(UdpTransport, DatagramLongerThanTheBufferIsSkipped) {
  Endpoint listener;
  Endpoint sender;
  ASSERT_EQ(zeph_udp_setup(&listener.udp, "", 0, 0), 0);
  ASSERT_EQ(zeph_udp_start(&listener.udp), 0);
  ASSERT_EQ(zeph_udp_setup(&sender.udp, "127.0.0.1", listener.udp.local_port, 0), 0);
  ASSERT_EQ(zeph_udp_start(&sender.udp), 0);

  std::vector<uint8_t> big = pattern(3000);
  std::vector<uint8_t> edge = pattern(2048);
  std::vector<uint8_t> small = pattern(10);
  // A 2048-byte datagram arrives whole and a 3000-byte one does not, so the receive buffer's size
  // lies between the two.
  ASSERT_EQ(zeph_udp_send(&sender.udp, big.data(), 3000), 0);
  ASSERT_EQ(zeph_udp_send(&sender.udp, edge.data(), 2048), 0);
  ASSERT_EQ(zeph_udp_send(&sender.udp, small.data(), 10), 0);
  // Loopback keeps the order, so once the small one is in, the big one was skipped.
  ASSERT_TRUE(wait_until([&] { return listener.inbox.count() == 2; }));
  EXPECT_EQ(listener.inbox.at(0), edge);
  EXPECT_EQ(listener.inbox.at(1), small);
}

TEST(UdpTransport, StopWithoutTrafficEndsTheThreadWithinTheReceiveTimeout) {
  const int threads_before = thread_count();
  Endpoint quiet;
  // A given peer starts the transport at once (starts becomes 1), but nothing is ever sent to it,
  // so stop must end a thread blocked in an idle receive.
  ASSERT_EQ(zeph_udp_setup(&quiet.udp, "127.0.0.1", 9, 0), 0);
  ASSERT_EQ(zeph_udp_start(&quiet.udp), 0);
  ASSERT_TRUE(wait_until([&] { return quiet.starts.load() == 1; }));
  EXPECT_EQ(thread_count(), threads_before + 1);

  auto t0 = std::chrono::steady_clock::now();
  zeph_udp_stop(&quiet.udp);
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(waited, std::chrono::milliseconds(1000));
  EXPECT_EQ(quiet.udp.running.load(), 0);
  EXPECT_FALSE(quiet.udp.thread.joinable());
  EXPECT_EQ(thread_count(), threads_before);
  zeph_udp_close(&quiet.udp);
  EXPECT_EQ(quiet.udp.socket.load(), -1);
}

// The local port is drawn at random; a taken one must fail this transport only.
TEST(UdpTransport, PortInUseFailsTheTransportAndTheProcessLives) {
  LogCapture log;
  Endpoint first;
  ASSERT_EQ(zeph_udp_setup(&first.udp, "127.0.0.1", 9, 0), 0);
  ASSERT_EQ(zeph_udp_start(&first.udp), 0);

  Endpoint second;
  // Reuses the first transport's local port; setup still succeeds and the bind fails only in
  // start.
  ASSERT_EQ(zeph_udp_setup(&second.udp, "127.0.0.1", 9, first.udp.local_port), 0);
  EXPECT_EQ(zeph_udp_start(&second.udp), 5010);
  EXPECT_TRUE(log.contains("Zeph Error(5010): Udp server bind error"));
  EXPECT_EQ(second.udp.running.load(), 0);
  EXPECT_FALSE(second.udp.thread.joinable());
  EXPECT_EQ(second.starts.load(), 0);
  uint8_t b = 0;
  EXPECT_EQ(zeph_udp_send(&second.udp, &b, 1), 5010);
  // The first transport is untouched.
  EXPECT_EQ(first.udp.running.load(), 1);
}

TEST(UdpTransport, SetupRejectsMissingRecordAndBadPeerText) {
  EXPECT_EQ(zeph_udp_setup(nullptr, "127.0.0.1", 8000, 0), 5010);
  ZephUdpTransport udp;
  EXPECT_EQ(zeph_udp_setup(&udp, "not-an-address", 8000, 0), 5010);
  // A failed setup leaves no socket open.
  EXPECT_EQ(udp.socket.load(), -1);
  zeph_udp_close(&udp);
}

}  // namespace
