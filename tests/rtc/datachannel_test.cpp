// Data channel over a real DTLS association between two ends on 127.0.0.1:
// each end has its own UDP transport, DTLS record and SCTP association, wired
// the way a session wires them.
#include <gtest/gtest.h>
#include <usrsctp.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc/certificate.h"
#include "rtc/datachannel.h"
#include "rtc/dtls.h"
#include "rtc/sctp_stack.h"
#include "rtc/srtp.h"
#include "rtc/udp.h"
#include "tests/rtc/transport_support.h"

using transport_test::LogCapture;
using transport_test::thread_count;
using transport_test::wait_until;

namespace {

struct Message {
  uint16_t stream_id;
  uint32_t ppid;
  int32_t flags;
  std::vector<uint8_t> bytes;
};

struct Peer {
  ZephUdpTransport udp;
  ZephDtls dtls;
  ZephSrtp srtp;
  ZephDataChannel dc;
  std::atomic<bool> dc_ready{false};
  std::atomic<int32_t> connected{0};
  std::mutex mutex;
  std::vector<Message> got;

  Peer() {
    udp.user = this;
    udp.on_datagram = &Peer::on_datagram;
  }
  ~Peer() { shut(); }

  // As the session demultiplexes: DTLS records, with the data channel once it exists.
  static void on_datagram(uint8_t* bytes, int32_t length, void* user) {
    Peer* self = static_cast<Peer*>(user);
    if (bytes[0] >= 20 && bytes[0] <= 63) {
      zeph_dtls_on_record(self->dc_ready ? &self->dc : nullptr, &self->dtls, bytes, length);
    }
  }
  static int32_t is_connected(void* context) { return static_cast<Peer*>(context)->connected.load(); }
  static void deliver(void* context, uint16_t stream_id, uint16_t, uint32_t ppid, int32_t flags,
                      const uint8_t* bytes, int32_t length) {
    Peer* self = static_cast<Peer*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->got.push_back({stream_id, ppid, flags, std::vector<uint8_t>(bytes, bytes + length)});
  }

  void open_channel() {
    ASSERT_EQ(zeph_datachannel_create(&dc, &dtls, this, &Peer::is_connected, &Peer::deliver), 0);
    ASSERT_NE(dc.association, nullptr);
    dc_ready = true;
  }
  ZephSctpAssociation* association() { return dc.association; }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return got.size();
  }
  std::vector<Message> messages() {
    std::lock_guard<std::mutex> lock(mutex);
    return got;
  }

  // The session's close order: not connected, receiving stopped, data channel
  // closed, then DTLS freed.
  void shut() {
    connected = 0;
    zeph_dtls_stop(&dtls);
    zeph_udp_stop(&udp);
    if (dc.association) zeph_datachannel_close(dc.association);
    dc_ready = false;
    zeph_udp_close(&udp);
    zeph_dtls_free(&dtls);
    zeph_srtp_free(&srtp);
  }
};

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

class DataChannel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(zeph_cert_acquire(&cert_), 0); }
  void TearDown() override { zeph_cert_release(); }

  // The client opens its channel at preparation, before DTLS is up (its first
  // SCTP packets meet a closed gate); the server opens its channel once DTLS
  // is up, as a browser does, and its INIT brings the association up.
  void connect(Peer* client, Peer* server) {
    ASSERT_EQ(zeph_udp_setup(&server->udp, "", 0, 0), 0);
    ASSERT_EQ(zeph_udp_start(&server->udp), 0);
    ASSERT_EQ(zeph_udp_setup(&client->udp, "127.0.0.1", server->udp.local_port, 0), 0);
    ASSERT_EQ(zeph_udp_start(&client->udp), 0);
    for (Peer* p : {client, server}) {
      zeph_dtls_attach(&p->dtls, cert_, &p->udp, &p->srtp);
      zeph_dtls_set_remote_fingerprint(&p->dtls, "sha-256", cert_->fingerprint);
    }
    ASSERT_EQ(zeph_dtls_setup(&server->dtls, 1), 0);
    ASSERT_EQ(zeph_dtls_setup(&client->dtls, 0), 0);
    client->open_channel();
    ASSERT_EQ(zeph_dtls_start(&client->dtls), 0);
    ASSERT_TRUE(wait_until([&] { return client->dtls.state == 5 && server->dtls.state == 5; }));
    client->connected = 1;
    server->connected = 1;
    server->open_channel();
    ASSERT_TRUE(wait_until([&] {
      return client->association()->established == 1 && server->association()->established == 1;
    }));
  }

  // Sends and waits until the other end has delivered one more message.
  static void send_and_wait(Peer* from, Peer* to, uint32_t ppid, const std::vector<uint8_t>& bytes) {
    size_t before = to->count();
    ASSERT_EQ(zeph_datachannel_send(from->association(), ppid, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    ASSERT_TRUE(wait_until([&] { return to->count() > before; }));
  }

  ZephCertificate* cert_ = nullptr;
};

TEST_F(DataChannel, StringAndBinaryMessagesArriveWholeBothWaysAndControlMessagesDoNot) {
  LogCapture log;
  Peer client, server;
  connect(&client, &server);
  EXPECT_EQ(zeph_sctp_stack_users(), 2);

  struct Case {
    const char* name;
    Peer* from;
    Peer* to;
    uint32_t ppid;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"string, receiver to sender", &client, &server, 51, bytes_of("hello from the receiver")},
      {"binary, receiver to sender", &client, &server, 53, pattern(1000, 3)},
      {"string, sender to receiver", &server, &client, 51, bytes_of("\xe4\xbd\xa0\xe5\xa5\xbd, receiver")},
      {"binary, sender to receiver", &server, &client, 53, pattern(700, 9)},
      // Many SCTP packets, and more than the library hands up in one piece.
      {"large binary, sender to receiver", &server, &client, 53, pattern(200 * 1024, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    send_and_wait(c.from, c.to, c.ppid, c.bytes);
    Message m = c.to->messages().back();
    EXPECT_EQ(m.stream_id, 0);
    EXPECT_EQ(m.ppid, c.ppid);
    EXPECT_EQ(m.bytes.size(), c.bytes.size());
    EXPECT_TRUE(m.bytes == c.bytes);
  }

  // An establishment-protocol message (PPID 50) is not delivered; the marker
  // sent after it on the same ordered stream shows it has been received.
  size_t before = server.count();
  const uint8_t open_request[] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  ASSERT_EQ(zeph_datachannel_send(client.association(), kZephSctpPpidControl, open_request, sizeof(open_request)), 0);
  send_and_wait(&client, &server, 51, bytes_of("marker"));
  std::vector<Message> got = server.messages();
  ASSERT_EQ(got.size(), before + 1);
  EXPECT_EQ(got.back().bytes, bytes_of("marker"));

  EXPECT_FALSE(log.contains("failed")) << "every socket option is accepted";
  EXPECT_FALSE(log.contains("Zeph Error"));
}

// Ordered sending, and unordered sending under each partial-reliability policy.
TEST_F(DataChannel, EverySendPolicyIsAcceptedAndUnorderedIsMarked) {
  LogCapture log;
  Peer client, server;
  connect(&client, &server);
  struct Case {
    const char* name;
    uint16_t ordered, lifetime_limited, retransmit_limited;
  } cases[] = {
      {"ordered", 1, 0, 0xFFFF},
      {"unordered, time to live", 0, 500, 0xFFFF},
      {"unordered, retransmission limit", 0, 0, 3},
      {"unordered, fully reliable", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZephSctpAssociation* a = client.association();
    a->ordered = c.ordered;
    a->lifetime_limited = c.lifetime_limited;
    a->retransmit_limited = c.retransmit_limited;
    send_and_wait(&client, &server, 53, pattern(300, 5));
    Message m = server.messages().back();
    EXPECT_EQ(m.bytes, pattern(300, 5));
    EXPECT_EQ((m.flags & SCTP_UNORDERED) != 0, c.ordered == 0);
  }

  // What the library refuses (more than its send buffer holds) is reported.
  std::vector<uint8_t> huge(8 * 1024 * 1024, 0x55);
  EXPECT_EQ(zeph_datachannel_send(client.association(), 53, huge.data(), static_cast<int32_t>(huge.size())),
            kZephErrorDataChannel);
  EXPECT_TRUE(log.contains("Zeph Error(5020): sctp send error("));
}

// The library's output runs with its association lock held while the driver
// thread holds the DTLS mutex and waits for that lock: a send must therefore
// never wait for DTLS itself.
TEST_F(DataChannel, SendingNeverWaitsForTheDtlsLock) {
  Peer client, server;
  connect(&client, &server);
  std::unique_lock<std::mutex> receive_thread_busy(client.dtls.mutex);
  std::atomic<int32_t> result{-1};
  std::thread sender([&] {
    std::vector<uint8_t> m = bytes_of("while DTLS is busy");
    result = zeph_datachannel_send(client.association(), 51, m.data(), static_cast<int32_t>(m.size()));
  });
  bool returned = wait_until([&] { return result != -1; }, 2000);
  receive_thread_busy.unlock();
  sender.join();
  EXPECT_TRUE(returned) << "send waited for the DTLS mutex";
  EXPECT_EQ(result.load(), 0);
  ASSERT_TRUE(wait_until([&] { return server.count() == 1; }));
  EXPECT_EQ(server.messages()[0].bytes, bytes_of("while DTLS is busy"));
}

// Packets go out only with the keys installed, no close notify seen, and the
// session connected.
TEST(DataChannelGate, OpenOnlyWhenKeysAreInstalledNoCloseNotifyAndConnected) {
  struct Case {
    const char* name;
    int32_t state, close_notified, connected;
    bool with_predicate, open;
  } cases[] = {
      {"all conditions met", 5, 0, 1, true, true},
      {"second flight sent, no keys yet", 3, 0, 1, true, false},
      {"nothing sent yet", 0, 0, 1, true, false},
      {"close notify seen", 5, 1, 1, true, false},
      {"session not connected", 5, 0, 0, true, false},
      {"no connected predicate", 5, 0, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZephDtls dtls;
    dtls.state = c.state;
    dtls.close_notified = c.close_notified;
    ZephSctpAssociation a;
    int32_t connected = c.connected;
    a.dtls = &dtls;
    a.context = &connected;
    if (c.with_predicate) a.connected = [](void* context) { return *static_cast<int32_t*>(context); };
    EXPECT_EQ(zeph_datachannel_output_open(&a), c.open);
    // A closed gate drops the packet quietly: no DTLS write is tried.
    if (!c.open) {
      EXPECT_EQ(zeph_datachannel_output(&a, reinterpret_cast<const uint8_t*>("x"), 1), 0);
    }
  }
}

// Associations one after another: each close gives back everything, and the
// last one ends the stack and its timer thread (LSan checks the memory in the
// sanitizer build).
TEST_F(DataChannel, TenPairsOneAfterAnotherLeaveNoThreadBehind) {
  const int threads_before = thread_count();
  {
    // A channel that never came up.
    Peer lone;
    zeph_dtls_attach(&lone.dtls, cert_, &lone.udp, &lone.srtp);
    ASSERT_EQ(zeph_dtls_setup(&lone.dtls, 0), 0);
    lone.open_channel();
    EXPECT_EQ(zeph_sctp_stack_users(), 1);
  }
  EXPECT_EQ(zeph_sctp_stack_users(), 0);
  EXPECT_EQ(thread_count(), threads_before);

  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    {
      Peer client, server;
      connect(&client, &server);
      send_and_wait(&client, &server, 51, bytes_of("ping " + std::to_string(i)));
      send_and_wait(&server, &client, 53, pattern(64, static_cast<uint8_t>(i)));
      EXPECT_EQ(server.messages().back().bytes, bytes_of("ping " + std::to_string(i)));
      EXPECT_EQ(client.messages().back().bytes, pattern(64, static_cast<uint8_t>(i)));
    }
    EXPECT_EQ(zeph_sctp_stack_users(), 0);
    EXPECT_EQ(thread_count(), threads_before);
  }
}

}  // namespace
