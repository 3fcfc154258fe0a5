#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "rtc/certificate.h"
#include "rtc/dtls.h"
#include "rtc/srtp.h"
#include "rtc/udp.h"
#include "tests/rtc/transport_support.h"

using transport_test::Inbox;
using transport_test::LogCapture;
using transport_test::thread_count;
using transport_test::wait_until;

namespace {

// A second certificate for the server end, made here, so that each end checks
// a certificate other than its own.
struct OwnCertificate {
  ZephCertificate record{};
  OwnCertificate() {
    record.ecdsa = 1;
    record.key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 4242);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("peer"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, record.key);
    X509_sign(x, record.key, EVP_sha256());
    record.certificate = x;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    X509_digest(x, EVP_sha256(), md, &n);
    size_t at = 0;
    for (unsigned int i = 0; i < n; ++i) {
      at += static_cast<size_t>(snprintf(record.fingerprint + at, sizeof(record.fingerprint) - at,
                                         i ? ":%02X" : "%02X", md[i]));
    }
  }
  ~OwnCertificate() {
    X509_free(record.certificate);
    EVP_PKEY_free(record.key);
  }
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// One end: a UDP transport whose driver thread feeds DTLS records to the
// end's ZephDtls, drives its retransmission timer and unprotects SRTP/SRTCP,
// keeping what it got.
struct End {
  ZephUdpTransport udp;
  ZephDtls dtls;
  ZephSrtp srtp;
  Inbox received;     // every datagram, as it arrived
  Inbox plain;        // unprotected RTP/RTCP
  Inbox app_data;     // what the data-channel hook got
  std::atomic<int> record_errors{0};
  std::atomic<int> keys_ready{0};

  End() {
    udp.user = this;
    udp.on_datagram = &End::on_datagram;
    udp.on_poll = [](void* user, int64_t now_us) { return zeph_dtls_poll(&static_cast<End*>(user)->dtls, now_us); };
    dtls.user = this;
    dtls.on_keys = [](void* user) { static_cast<End*>(user)->keys_ready++; };
    dtls.on_data = [](void* datachannel, const uint8_t* bytes, int32_t length) {
      static_cast<End*>(datachannel)->app_data.add(bytes, length);
    };
  }
  ~End() { shut(); }

  void shut() {
    zeph_dtls_stop(&dtls);
    zeph_udp_stop(&udp);
    zeph_udp_close(&udp);
    zeph_dtls_free(&dtls);
    zeph_srtp_free(&srtp);
  }

  static void on_datagram(uint8_t* bytes, int32_t length, void* user) {
    End* self = static_cast<End*>(user);
    self->received.add(bytes, length);
    uint8_t b = bytes[0];
    if (b >= 20 && b <= 63) {
      if (zeph_dtls_on_record(self, &self->dtls, bytes, length) != 0) self->record_errors++;
    } else if (b >= 128 && b <= 191 && length >= 13) {
      int32_t n = length;
      int32_t r = (bytes[1] >= 192 && bytes[1] <= 223) ? zeph_srtp_unprotect_rtcp(&self->srtp, bytes, &n)
                                                        : zeph_srtp_unprotect_rtp(&self->srtp, bytes, &n);
      if (r == 0) self->plain.add(bytes, n);
    }
  }
};

class DtlsLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    threads_before_ = thread_count();
    ASSERT_EQ(zeph_cert_acquire(&shared_), 0);
  }
  void TearDown() override { zeph_cert_release(); }

  // Server end: learns its peer from the first datagram, like a controlled
  // session. Client end: aimed at the server's port.
  void connect_udp(End* client, End* server) {
    ASSERT_EQ(zeph_udp_setup(&server->udp, "", 0, 0), 0);
    ASSERT_EQ(zeph_udp_start(&server->udp), 0);
    ASSERT_EQ(zeph_udp_setup(&client->udp, "127.0.0.1", server->udp.local_port, 0), 0);
    ASSERT_EQ(zeph_udp_start(&client->udp), 0);
  }

  // Client uses the process certificate, server its own one.
  void setup_dtls(End* client, End* server, const std::string& client_expects, const std::string& server_expects) {
    zeph_dtls_attach(&server->dtls, &server_cert_.record, &server->udp, &server->srtp);
    zeph_dtls_set_remote_fingerprint(&server->dtls, "sha-256", server_expects.c_str());
    ASSERT_EQ(zeph_dtls_setup(&server->dtls, 1), 0);
    zeph_dtls_attach(&client->dtls, shared_, &client->udp, &client->srtp);
    zeph_dtls_set_remote_fingerprint(&client->dtls, "sha-256", client_expects.c_str());
    ASSERT_EQ(zeph_dtls_setup(&client->dtls, 0), 0);
  }

  ZephCertificate* shared_ = nullptr;
  OwnCertificate server_cert_;
  int threads_before_ = 0;
};

std::vector<uint8_t> rtp_packet(uint16_t seq, uint8_t fill) {
  std::vector<uint8_t> p = {0x80, 111, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                            0, 0, 0x03, 0xC0, 0x01, 0x02, 0x03, 0x04};
  p.resize(12 + 160, fill);
  return p;
}

std::vector<uint8_t> rtcp_rr(uint8_t fill) {
  std::vector<uint8_t> p = {0x81, 201, 0, 7, 0x0A, 0x0B, 0x0C, 0x0D};
  p.resize(32, fill);
  return p;
}

// Protects, sends over the end's transport, and waits until the other end has
// unprotected it back to the original bytes.
void send_protected(End* from, End* to, const std::vector<uint8_t>& packet, bool rtcp) {
  std::vector<uint8_t> buf(packet);
  buf.resize(packet.size() + kZephSrtpTrailerRoom);
  int32_t n = static_cast<int32_t>(packet.size());
  ASSERT_EQ(rtcp ? zeph_srtp_protect_rtcp(&from->srtp, buf.data(), &n)
                 : zeph_srtp_protect_rtp(&from->srtp, buf.data(), &n),
            0);
  size_t before = to->plain.count();
  ASSERT_EQ(zeph_udp_send(&from->udp, buf.data(), n), 0);
  ASSERT_TRUE(wait_until([&] { return to->plain.count() == before + 1; }));
  EXPECT_EQ(to->plain.at(before), packet);
}

TEST_F(DtlsLoopback, HandshakeOverUdpThenSrtpBothWaysAndCloseStopsEveryThread) {
  {
    End client, server;
    connect_udp(&client, &server);
    setup_dtls(&client, &server, server_cert_.record.fingerprint, shared_->fingerprint);
    ASSERT_EQ(zeph_dtls_start(&client.dtls), 0);
    zeph_udp_wake(&client.udp);  // its driver picks the retransmission timer up
    ASSERT_TRUE(wait_until([&] { return client.dtls.state == 5 && server.dtls.state == 5; }))
        << "client state " << client.dtls.state << ", server state " << server.dtls.state;
    EXPECT_EQ(client.keys_ready.load(), 1);
    EXPECT_EQ(server.keys_ready.load(), 1);
    EXPECT_EQ(client.record_errors.load(), 0);
    EXPECT_EQ(server.record_errors.load(), 0);
    ASSERT_TRUE(wait_until([&] { return client.dtls.arq_running == 0; }));

    // The first thing the client sent: a handshake record (22) carrying a ClientHello (1).
    std::vector<uint8_t> first = server.received.at(0);
    ASSERT_GE(first.size(), 15u);
    EXPECT_EQ(first[0], 22);
    EXPECT_EQ(first[13], 1);

    send_protected(&client, &server, rtp_packet(1, 0xA1), false);
    send_protected(&server, &client, rtp_packet(900, 0xB2), false);
    send_protected(&client, &server, rtcp_rr(0xC3), true);
    send_protected(&server, &client, rtcp_rr(0xD4), true);

    // Application data reaches the data-channel hook of the other end.
    const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(zeph_dtls_write(&client.dtls, hello, 5), 0);
    ASSERT_TRUE(wait_until([&] { return server.app_data.count() == 1; }));
    EXPECT_EQ(server.app_data.at(0), std::vector<uint8_t>(hello, hello + 5));

    ASSERT_EQ(zeph_dtls_close_notify(&client.dtls), 0);
    EXPECT_EQ(client.dtls.close_notified.load(), 1);
    ASSERT_TRUE(wait_until([&] { return server.dtls.close_notified == 1; }));
  }
  EXPECT_EQ(thread_count(), threads_before_);
}

// Each end checks the other's certificate against the fingerprint it was
// told; a mismatch fails that end's handshake before any key is installed.
TEST_F(DtlsLoopback, PeerFingerprintDecidesWhetherKeysAreInstalled) {
  struct Case {
    const char* name;
    bool client_told_right, server_told_right;
    bool lower_case;
  } cases[] = {
      {"lower case on both ends", true, true, true},
      {"client told a wrong fingerprint", false, true, false},
      {"server told a wrong fingerprint", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    End client, server;
    connect_udp(&client, &server);
    // The wrong value is the end's own fingerprint: only a check of the peer's
    // certificate tells the two apart.
    std::string client_expects = c.client_told_right ? server_cert_.record.fingerprint : shared_->fingerprint;
    std::string server_expects = c.server_told_right ? shared_->fingerprint : server_cert_.record.fingerprint;
    if (c.lower_case) {
      client_expects = lower(client_expects);
      server_expects = lower(server_expects);
    }
    setup_dtls(&client, &server, client_expects, server_expects);
    ASSERT_EQ(zeph_dtls_start(&client.dtls), 0);
    zeph_udp_wake(&client.udp);  // its driver picks the retransmission timer up

    auto settled = [](End& e, bool right) {
      return right ? e.dtls.state == 5 : e.dtls.handshake_failed == 1;
    };
    ASSERT_TRUE(wait_until([&] {
      return settled(client, c.client_told_right) && settled(server, c.server_told_right);
    }));
    for (End* e : {&client, &server}) {
      bool right = e == &client ? c.client_told_right : c.server_told_right;
      EXPECT_EQ(e->dtls.state == 5, right);
      EXPECT_EQ(e->keys_ready.load(), right ? 1 : 0);
      if (!right) {
        EXPECT_EQ(e->record_errors.load(), 1);
        uint8_t buf[64] = {0x80, 0x60};
        int32_t n = 12;
        EXPECT_EQ(zeph_srtp_protect_rtp(&e->srtp, buf, &n), 5014) << "no SRTP without a matching peer";
      }
    }
    if (!c.client_told_right || !c.server_told_right) {
      EXPECT_TRUE(log.contains("Zeph Error(5009): dtls peer certificate does not match its fingerprint"));
    }
  }
}

// The peer listens but never answers.
struct SilentPeer {
  ZephUdpTransport udp;
  Inbox inbox;
  SilentPeer() {
    udp.user = this;
    udp.on_datagram = [](uint8_t* bytes, int32_t length, void* user) {
      static_cast<SilentPeer*>(user)->inbox.add(bytes, length);
    };
  }
  ~SilentPeer() { zeph_udp_close(&udp); }
};

void start_towards_silence(SilentPeer* peer, End* client, ZephCertificate* cert) {
  ASSERT_EQ(zeph_udp_setup(&peer->udp, "", 0, 0), 0);
  ASSERT_EQ(zeph_udp_start(&peer->udp), 0);
  ASSERT_EQ(zeph_udp_setup(&client->udp, "127.0.0.1", peer->udp.local_port, 0), 0);
  ASSERT_EQ(zeph_udp_start(&client->udp), 0);
  zeph_dtls_attach(&client->dtls, cert, &client->udp, &client->srtp);
  ASSERT_EQ(zeph_dtls_setup(&client->dtls, 0), 0);
  ASSERT_EQ(zeph_dtls_start(&client->dtls), 0);
  zeph_udp_wake(&client->udp);  // its driver picks the retransmission timer up
  EXPECT_EQ(client->dtls.state, 1);
}

void expect_client_hellos(Inbox* inbox, size_t n) {
  ASSERT_EQ(inbox->count(), n);
  std::vector<uint8_t> first = inbox->at(0);
  for (size_t i = 0; i < n; ++i) {
    std::vector<uint8_t> d = inbox->at(i);
    ASSERT_GE(d.size(), 15u);
    EXPECT_EQ(d[0], 22) << i;
    EXPECT_EQ(d[13], 1) << i;
    // A resend repeats the message; only the record sequence number (bytes 5..10) moves.
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 11, d.end()), std::vector<uint8_t>(first.begin() + 11, first.end()));
  }
}

TEST_F(DtlsLoopback, SilentPeerGetsTheClientHelloAgainUntilTheResendLimit) {
  SilentPeer peer;
  End client;
  client.dtls.arq_timer_us = 20000;  // fixed short timer instead of the engine's 1 s doubling one
  client.dtls.arq_max_resends = 3;
  start_towards_silence(&peer, &client, shared_);
  ASSERT_TRUE(wait_until([&] { return client.dtls.arq_running == 0; }));
  EXPECT_EQ(client.dtls.arq_resends.load(), 3);
  ASSERT_TRUE(wait_until([&] { return peer.inbox.count() >= 4; }));
  expect_client_hellos(&peer.inbox, 4);
}

TEST_F(DtlsLoopback, EngineTimerPacesTheResend) {
  SilentPeer peer;
  End client;
  // One resend, when the engine's first (1 s) timer runs out.
  client.dtls.arq_max_resends = 1;
  start_towards_silence(&peer, &client, shared_);
  ASSERT_TRUE(wait_until([&] { return client.dtls.arq_running == 0; }));
  ASSERT_TRUE(wait_until([&] { return peer.inbox.count() >= 2; }));
  expect_client_hellos(&peer.inbox, 2);
  EXPECT_EQ(client.dtls.arq_resends.load(), 1);
  EXPECT_GE(peer.inbox.arrivals[1] - peer.inbox.arrivals[0], std::chrono::milliseconds(900));
}

TEST_F(DtlsLoopback, StopEndsTheRetransmissionsAtOnce) {
  {
    SilentPeer peer;
    End client;
    start_towards_silence(&peer, &client, shared_);
    ASSERT_TRUE(wait_until([&] { return peer.inbox.count() == 1; }));
    EXPECT_EQ(client.dtls.arq_running.load(), 1);
    auto t0 = std::chrono::steady_clock::now();
    zeph_dtls_stop(&client.dtls);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(client.dtls.arq_running.load(), 0);
    EXPECT_EQ(client.dtls.arq_resends.load(), 0);
    EXPECT_EQ(zeph_dtls_poll(&client.dtls, 0), kZephDtlsNoDeadline);
  }
  EXPECT_EQ(thread_count(), threads_before_);
}

TEST_F(DtlsLoopback, OnlyAClientStartsAHandshake) {
  LogCapture log;
  End server;
  zeph_dtls_attach(&server.dtls, shared_, &server.udp, &server.srtp);
  ASSERT_EQ(zeph_dtls_setup(&server.dtls, 1), 0);
  EXPECT_EQ(zeph_dtls_start(&server.dtls), 5009);
  EXPECT_EQ(server.dtls.arq_running.load(), 0);
}

// Two records joined in memory through their send hooks, no socket: each
// flight is a queued datagram that the test delivers or drops, and both
// retransmission timers are driven by zeph_dtls_poll at the deadlines it
// names. The timers are the engine's own, shortened to 20 ms through
// DTLS_set_timer_cb, so the waits are real but short.
struct MemoryEnd {
  ZephDtls dtls;
  ZephSrtp srtp;
  std::vector<std::vector<uint8_t>> outbox;  // not yet delivered
  int sent = 0;                              // datagrams sent in all
  int keys = 0;
  MemoryEnd() {
    dtls.user = this;
    dtls.arq_timer_us = 20000;
    dtls.send = [](void* user, const uint8_t* bytes, int32_t length) {
      MemoryEnd* self = static_cast<MemoryEnd*>(user);
      self->outbox.emplace_back(bytes, bytes + length);
      self->sent++;
      return 0;
    };
    dtls.on_keys = [](void* user) { static_cast<MemoryEnd*>(user)->keys++; };
  }
  ~MemoryEnd() {
    zeph_dtls_free(&dtls);
    zeph_srtp_free(&srtp);
  }
};

struct LossCase {
  const char* name;
  // Which datagrams are lost: by sender and its running number (0 = first).
  bool (*lost)(bool from_client, int number);
  int32_t client_max_resends;
  bool completes;
};

class DtlsMemory : public DtlsLoopback {
 protected:
  // Delivers what is queued (minus the losses) and fires the timers when due,
  // until both ends have their keys, nothing is pending any more, or 3 s pass.
  static void run(MemoryEnd* client, MemoryEnd* server, const LossCase& c) {
    int from_client = 0, from_server = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until && !(client->keys && server->keys)) {
      bool moved = false;
      for (MemoryEnd* from : {client, server}) {
        MemoryEnd* to = from == client ? server : client;
        std::vector<std::vector<uint8_t>> batch;
        batch.swap(from->outbox);
        for (const std::vector<uint8_t>& d : batch) {
          const int number = from == client ? from_client++ : from_server++;
          if (c.lost(from == client, number)) continue;
          zeph_dtls_on_record(nullptr, &to->dtls, d.data(), static_cast<int32_t>(d.size()));
          moved = true;
        }
      }
      const int64_t now = zeph_now_us();
      const int64_t next = std::min(zeph_dtls_poll(&client->dtls, now), zeph_dtls_poll(&server->dtls, now));
      if (!client->outbox.empty() || !server->outbox.empty() || moved) continue;
      if (next == kZephDtlsNoDeadline) break;  // nothing will happen any more
      std::this_thread::sleep_for(std::chrono::microseconds(std::max<int64_t>(next - zeph_now_us(), 0)));
    }
  }
};

TEST_F(DtlsMemory, LostFlightsAreResentOnTheTimerAndTheCapEndsRetransmission) {
  const LossCase cases[] = {
      {"first flight (ClientHello) lost", [](bool client, int n) { return client && n == 0; }, kZephDtlsMaxResends,
       true},
      {"server's first flight lost", [](bool client, int n) { return !client && n == 0; }, kZephDtlsMaxResends, true},
      {"both first flights lost", [](bool, int n) { return n == 0; }, kZephDtlsMaxResends, true},
      {"client unheard, cap of 2", [](bool client, int) { return client; }, 2, false},
  };
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryEnd client, server;
    client.dtls.arq_max_resends = c.client_max_resends;
    zeph_dtls_attach(&server.dtls, &server_cert_.record, nullptr, &server.srtp);
    zeph_dtls_set_remote_fingerprint(&server.dtls, "sha-256", shared_->fingerprint);
    ASSERT_EQ(zeph_dtls_setup(&server.dtls, 1), 0);
    zeph_dtls_attach(&client.dtls, shared_, nullptr, &client.srtp);
    zeph_dtls_set_remote_fingerprint(&client.dtls, "sha-256", server_cert_.record.fingerprint);
    ASSERT_EQ(zeph_dtls_setup(&client.dtls, 0), 0);
    ASSERT_EQ(zeph_dtls_start(&client.dtls), 0);
    run(&client, &server, c);

    if (c.completes) {
      EXPECT_EQ(client.keys, 1);
      EXPECT_EQ(server.keys, 1);
      EXPECT_EQ(client.dtls.state, kZephDtlsKeysInstalled);
      EXPECT_GE(client.dtls.arq_resends.load() + server.dtls.arq_resends.load(), 1) << "a timer resent the flight";
      // Once through, nothing is due any more.
      EXPECT_EQ(zeph_dtls_poll(&client.dtls, zeph_now_us()), kZephDtlsNoDeadline);
    } else {
      EXPECT_EQ(client.keys, 0);
      EXPECT_EQ(client.dtls.arq_resends.load(), 2);
      EXPECT_EQ(client.sent, 3) << "the ClientHello and two resends";
      EXPECT_EQ(client.dtls.arq_running.load(), 0);
      EXPECT_EQ(zeph_dtls_poll(&client.dtls, zeph_now_us()), kZephDtlsNoDeadline);
      EXPECT_EQ(client.dtls.handshake_failed.load(), 0) << "the peer may still finish it";
    }
  }
}

}  // namespace
