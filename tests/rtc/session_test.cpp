// The session's life on loopback with real units: SRS-style signaling to a
// controlled p2p peer, STUN, the DTLS handshake with the fingerprint check,
// SRTP/SRTCP both ways, the demultiplexer, the keepalive, key-frame requests
// and close.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>

#include "rtc/dtls.h"
#include "rtc/errors.h"
#include "rtc/srtp.h"
#include "rtc/stun.h"
#include "base/timer.h"
#include "rtc/udp.h"
#include "base/buffer.h"
#include "rtp/play_stream.h"
#include "rtp/publish_stream.h"
#include "tests/rtc/negotiation_support.h"
#include "tests/rtc/session_support.h"
#include "tests/rtc/transport_support.h"

using session_test::Pair;
using session_test::Player;
using session_test::Publisher;
using session_test::SrsEndpoint;
using transport_test::LogCapture;
using transport_test::thread_count;
using transport_test::wait_until;

namespace {

constexpr int kHandshakeBoundMs = 10000;

// Rewrites the fingerprint value in the endpoint's reply (same length, so the
// Content-Length stays right).
std::string edit_fingerprint(std::string reply, const std::function<void(std::string*)>& edit) {
  const std::string key = "a=fingerprint:sha-256 ";
  size_t at = reply.find(key);
  if (at == std::string::npos) return reply;
  at += key.size();
  size_t end = reply.find("\\r\\n", at);
  std::string value = reply.substr(at, end - at);
  edit(&value);
  return reply.replace(at, end - at, value);
}

uint32_t rr_count(ZephPublishStream* p) {
  std::lock_guard<std::mutex> lock(p->stats_lock);
  return p->rr_count;
}

int64_t sr_received_at(ZephRecvTrack* t) {
  std::lock_guard<std::mutex> lock(t->lock);
  return t->sr_received_at;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Sends bytes to a local port from a socket of the test's own.
void send_udp(int port, const std::vector<uint8_t>& bytes) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  close(fd);
}

}  // namespace

// Signaling through the SRS-style endpoint, STUN, DTLS with the fingerprint
// check, then media one way and receiver reports the other: each side's
// SRTP/SRTCP is unprotected by the other.
TEST(SessionPair, ConnectsAndCarriesMediaAndReports) {
  Pair pair;
  ASSERT_EQ(pair.connect(), 0);
  EXPECT_EQ(pair.path, "/rtc/v1/play/");
  EXPECT_EQ(pair.publisher.start_result.load(), 0);
  EXPECT_EQ(pair.player->media_configs.load(), 1);
  ZephRtcSession* player = pair.player->session();
  ZephRtcSession* publisher = pair.publisher.session();
  ASSERT_NE(publisher, nullptr);
  EXPECT_EQ(publisher->controlled, 1);
  EXPECT_EQ(pair.publisher.handle->config.direction, 1);  // the player's offer receives only
  EXPECT_EQ(player->remote_port, pair.publisher.handle->config.local_port);

  ASSERT_TRUE(wait_until([&] { return pair.keys_both(); }, kHandshakeBoundMs));
  ZephRtcHandle* ph = pair.player->handle;
  EXPECT_EQ(ph->is_connected(&ph->priv), 1);
  EXPECT_EQ(ph->is_alive(&ph->priv), 1);
  EXPECT_GT(pair.player->connected_requests.load(), 0);
  EXPECT_TRUE(wait_until([&] { return publisher->connected.load() == 1; }));

  // Opus frames through the publisher's packetizer arrive unchanged.
  ZephRtcHandle* pub = pair.publisher.handle;
  std::vector<std::vector<uint8_t>> sent;
  for (uint8_t i = 0; i < 3; ++i) {
    sent.push_back({0xFC, i, 0x55, static_cast<uint8_t>(0xA0 + i), 0x01, 0x02});
    ZephFrame f;
    f.size = static_cast<int32_t>(sent.back().size());
    f.pts = 960 * i;
    f.payload = sent.back().data();
    ASSERT_EQ(pub->publish_audio(&pub->priv, &f), 0);
  }
  ASSERT_TRUE(wait_until([&] { return pair.player->count(&Player::audio) == sent.size(); }));
  {
    std::lock_guard<std::mutex> lock(pair.player->mutex);
    EXPECT_EQ(pair.player->audio, sent);
  }
  // An H.264 stream: the configuration, a key frame long enough to be cut into
  // fragments, and a delta frame. The player hands up each frame as one
  // Annex B unit, the parameter sets in front of the key frame.
  const std::vector<uint8_t> sps = {0x67, 0x42, 0xE0, 0x1F, 0x8C, 0x8D, 0x40, 0x50, 0x1E, 0x90, 0x0F, 0x08, 0x84, 0x6A};
  const std::vector<uint8_t> pps = {0x68, 0xCE, 0x3C, 0x80};
  std::vector<uint8_t> config = {0x17, 0x00, 0x00, 0x00, 0x00, 0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1,
                                 0x00, static_cast<uint8_t>(sps.size())};
  config.insert(config.end(), sps.begin(), sps.end());
  config.insert(config.end(), {0x01, 0x00, static_cast<uint8_t>(pps.size())});
  config.insert(config.end(), pps.begin(), pps.end());
  std::vector<uint8_t> idr(2900);
  idr[0] = 0x65;
  for (size_t i = 1; i < idr.size(); ++i) idr[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<uint8_t> delta = {0x41, 0x9A, 0x02, 0x11, 0x22, 0x33, 0x44};
  struct Unit {
    const std::vector<uint8_t>* bytes;
    int32_t type;
    int64_t pts;
  } units[] = {{&config, ZEPH_FRAME_CONFIG, 3000}, {&idr, ZEPH_FRAME_KEY, 3000}, {&delta, ZEPH_FRAME_ORDINARY, 6000}};
  for (const Unit& u : units) {
    ZephFrame f;
    f.frameType = u.type;
    f.size = static_cast<int32_t>(u.bytes->size());
    f.pts = u.pts;
    f.payload = const_cast<uint8_t*>(u.bytes->data());
    ASSERT_EQ(pub->publish_video(&pub->priv, &f), 0);
  }
  auto annexb = [](std::initializer_list<const std::vector<uint8_t>*> units) {
    std::vector<uint8_t> v;
    for (const std::vector<uint8_t>* unit : units) {
      v.insert(v.end(), {0, 0, 0, 1});
      v.insert(v.end(), unit->begin(), unit->end());
    }
    return v;
  };
  ASSERT_TRUE(wait_until([&] { return pair.player->count(&Player::video) >= 2; }));
  {
    std::lock_guard<std::mutex> lock(pair.player->mutex);
    ASSERT_EQ(pair.player->video.size(), 2u);
    EXPECT_EQ(pair.player->video[0], annexb({&sps, &pps, &idr}));
    EXPECT_EQ(pair.player->video[1], annexb({&delta}));
  }

  // The player's receiver report reaches the publisher through SRTCP.
  EXPECT_TRUE(wait_until([&] { return rr_count(publisher->publish_stream) > 0; }, 5000));
}

// The client checks the server's certificate against the answer's
// fingerprint: a wrong one ends the handshake without keys; case does not matter.
TEST(SessionPair, FingerprintCheck) {
  struct Case {
    const char* name;
    std::function<void(std::string*)> edit;
    bool keys;
  } cases[] = {
      {"one digit changed", [](std::string* v) { (*v)[0] = (*v)[0] == 'A' ? 'B' : 'A'; }, false},
      {"lower case", [](std::string* v) {
         for (char& c : *v) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::function<void(std::string*)> edit = c.edit;
    Pair pair([edit](const std::string& reply) { return edit_fingerprint(reply, edit); });
    ASSERT_EQ(pair.connect(), 0);
    ZephRtcSession* player = pair.player->session();
    if (c.keys) {
      EXPECT_TRUE(wait_until([&] { return pair.keys_both(); }, kHandshakeBoundMs));
    } else {
      ASSERT_TRUE(wait_until([&] { return player->dtls->handshake_failed.load() == 1; }, kHandshakeBoundMs));
      EXPECT_FALSE(Pair::keys_installed(player));
      std::lock_guard<std::mutex> lock(player->srtp->mutex);
      EXPECT_EQ(player->srtp->receive, nullptr);
      EXPECT_EQ(player->srtp->send, nullptr);
    }
  }
}

// In the client role against a bare UDP peer: the binding request goes out
// at connect, the first DTLS datagram after an accepted response is a
// ClientHello, and every retransmission and keepalive repeats the first byte
// for byte.
TEST(SessionClient, ClientHelloAfterFirstResponseAndIdenticalKeepalives) {
  const char kUfrag[] = "k3a9x1p2";
  const char kPwd[] = "q8w7e6r5t4y3u2i1o0p9a8s7d6f5g4h3";
  int peer = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t alen = sizeof(a);
  getsockname(peer, reinterpret_cast<sockaddr*>(&a), &alen);
  const std::string port = std::to_string(ntohs(a.sin_port));
  const std::string sdp = std::string("v=0\\r\\no=peer 1 2 IN IP4 0.0.0.0\\r\\ns=-\\r\\nt=0 0\\r\\na=ice-lite\\r\\n") +
                          "m=audio 9 UDP/TLS/RTP/SAVPF 111\\r\\nc=IN IP4 0.0.0.0\\r\\na=ice-ufrag:" + kUfrag +
                          "\\r\\na=ice-pwd:" + kPwd + "\\r\\na=fingerprint:sha-256 3B:7E:D1:59\\r\\na=setup:passive\\r\\n" +
                          "a=mid:0\\r\\na=sendonly\\r\\na=rtcp-mux\\r\\na=rtpmap:111 opus/48000/2\\r\\n" +
                          "a=ssrc:4211625498 cname:v4f8h6o9\\r\\na=candidate:0 1 udp 2130706431 127.0.0.1 " + port +
                          " typ host generation 0\\r\\n";
  nego_test::OneShotHttpServer server(nego_test::http_reply("{\"code\":0,\"sdp\":\"" + sdp + "\"}"));
  Player player(server.port());
  ASSERT_EQ(player.init_and_connect(), 0);

  auto receive = [&](std::vector<uint8_t>* out, sockaddr_in* from) {
    pollfd p{peer, POLLIN, 0};
    if (poll(&p, 1, 3000) <= 0) return false;
    uint8_t buf[2048];
    socklen_t flen = sizeof(*from);
    ssize_t n = recvfrom(peer, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(from), &flen);
    if (n <= 0) return false;
    out->assign(buf, buf + n);
    return true;
  };
  std::vector<uint8_t> first;
  sockaddr_in from{};
  ASSERT_TRUE(receive(&first, &from));
  ASSERT_GE(first.size(), 20u);
  EXPECT_EQ(first[0], 0x00);
  EXPECT_EQ(first[1], 0x01);
  ZephStunRequest request;
  ASSERT_EQ(zeph_stun_decode_request_with(first.data(), static_cast<int32_t>(first.size()), kUfrag, kPwd, &request), 0);
  EXPECT_EQ(request.ice_controlling, 1);
  EXPECT_EQ(player.handle->is_connected(&player.handle->priv), 0);
  EXPECT_EQ(player.handle->is_alive(&player.handle->priv), 0);

  ZephStunMessage m;
  memset(&m, 0, sizeof(m));
  m.message_type = 0x0101;
  memcpy(m.transaction_id, request.transaction_id, 12);
  snprintf(m.local_ufrag, sizeof(m.local_ufrag), "%s", kUfrag);
  snprintf(m.remote_ufrag, sizeof(m.remote_ufrag), "%s", request.remote_ufrag);
  m.peer_ipv4 = ntohl(from.sin_addr.s_addr);
  m.peer_port = ntohs(from.sin_port);
  uint8_t response[kZephStunMessageSize];
  int32_t length = 0;
  ASSERT_EQ(zeph_stun_encode_response(&m, kPwd, response, sizeof(response), &length), 0);
  sendto(peer, response, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&from), sizeof(from));

  // Retransmissions of the request sent before the response arrived may come first.
  std::vector<uint8_t> hello;
  do {
    ASSERT_TRUE(receive(&hello, &from));
    if (hello[0] <= 1) {
      EXPECT_EQ(hello, first);
    }
  } while (hello[0] <= 1);
  ASSERT_GT(hello.size(), 13u);
  EXPECT_EQ(hello[0], 22);  // handshake record
  EXPECT_EQ(hello[13], 1);  // ClientHello
  EXPECT_TRUE(wait_until([&] { return player.session()->dtls_started.load() == 1; }));
  EXPECT_EQ(player.handle->is_alive(&player.handle->priv), 1);

  // Retransmitted hellos may come in between; the next STUN datagram is the
  // next keepalive.
  std::vector<uint8_t> next;
  do {
    ASSERT_TRUE(receive(&next, &from));
  } while (next[0] > 1);
  EXPECT_EQ(next, first);
  // A second response does not start another handshake.
  sendto(peer, response, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&from), sizeof(from));
  EXPECT_EQ(player.handle->is_connected(&player.handle->priv), 0);  // the peer sent no DTLS
  EXPECT_EQ(player.handle->disconnect(&player.handle->priv), 0);
  close(peer);
}

// The handle's answers around a session's life, and close ends every thread.
TEST(SessionHandle, KeyFrameRequestDisconnectAndThreads) {
  const int before = thread_count();
  {
    Pair pair;
    ZephRtcHandle* h = pair.player->handle;
    EXPECT_EQ(h->request_key_frame(&h->priv, 0), kZephErrorNoSession);
    EXPECT_EQ(h->disconnect(&h->priv), kZephErrorNoSession);
    ASSERT_EQ(h->init(&h->priv), 0);
    EXPECT_EQ(h->request_key_frame(&h->priv, 0), 1);  // no play stream before connect
    EXPECT_EQ(h->request_key_frame(&h->priv, 1), 1);
    ASSERT_EQ(pair.connect(), 0);
    ASSERT_TRUE(wait_until([&] { return pair.keys_both(); }, kHandshakeBoundMs));
    EXPECT_GT(thread_count(), before);
    EXPECT_EQ(h->request_key_frame(&h->priv, 1), 0);
    EXPECT_EQ(h->request_key_frame(&h->priv, 0), 0);  // a PLI went out
    EXPECT_EQ(zeph_key_request_stats(&pair.player->session()->play_stream->video_track.key_request)
                  .reasons[ZEPH_KEY_REASON_DECODER],
              1);
    EXPECT_EQ(h->disconnect(&h->priv), 0);
    EXPECT_EQ(h->disconnect(&h->priv), kZephErrorNoSession);
    EXPECT_EQ(h->request_key_frame(&h->priv, 0), kZephErrorNoSession);
    EXPECT_EQ(h->is_connected(&h->priv), 0);
    ZephRtcHandle* p = pair.publisher.handle;
    EXPECT_EQ(p->stop(&p->priv), 0);
    EXPECT_EQ(p->stop(&p->priv), kZephErrorNoSession);
  }
  // None of the session's threads is left; one of an earlier case may have
  // ended meanwhile.
  EXPECT_LE(thread_count(), before);
}

// A local port that is taken fails connect with the UDP code; the session
// stays unconnected and closes cleanly.
TEST(SessionHandle, TakenLocalPortFailsConnect) {
  int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  socklen_t alen = sizeof(a);
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &alen);
  const int before = thread_count();
  {
    Pair pair;
    pair.player->handle->config.local_port = ntohs(a.sin_port);
    LogCapture log;
    EXPECT_EQ(pair.connect(), kZephErrorUdp);
    EXPECT_TRUE(log.contains("Udp server bind error"));
    ZephRtcHandle* h = pair.player->handle;
    EXPECT_EQ(h->is_connected(&h->priv), 0);
    EXPECT_EQ(pair.player->session()->started.load(), 0);
    EXPECT_EQ(h->disconnect(&h->priv), 0);
  }
  EXPECT_EQ(thread_count(), before);
  close(holder);
}

// SRTCP on the receive path: a valid SR is taken, its replay is dropped
// without a word, a corrupted packet is logged with 5015; a 12-byte datagram
// starting 0x80 is no RTP and runs the connected step.
TEST(SessionPair, SrtcpReplayCorruptionAndShortDatagram) {
  Pair pair;
  ASSERT_EQ(pair.connect(), 0);
  ASSERT_TRUE(wait_until([&] { return pair.keys_both(); }, kHandshakeBoundMs));
  ZephRtcSession* player = pair.player->session();
  ZephRtcSession* publisher = pair.publisher.session();
  const int port = player->udp->local_port;

  auto protected_sr = [&](uint32_t packets) {
    std::vector<uint8_t> b(28 + kZephSrtpTrailerRoom, 0);
    ZephBuffer w;
    zeph_buffer_init(&w, b.data(), 28);
    zeph_buffer_write_u8(&w, 0x80);
    zeph_buffer_write_u8(&w, 200);
    zeph_buffer_write_u16(&w, 6);
    zeph_buffer_write_u32(&w, publisher->audio_ssrc);
    zeph_buffer_write_u32(&w, 0xE1000000u);  // NTP seconds
    zeph_buffer_write_u32(&w, 0);
    zeph_buffer_write_u32(&w, 48000);
    zeph_buffer_write_u32(&w, packets);
    zeph_buffer_write_u32(&w, packets * 100);
    int32_t n = 28;
    EXPECT_EQ(zeph_srtp_protect_rtcp(publisher->srtp, b.data(), &n), 0);
    b.resize(static_cast<size_t>(n));
    return b;
  };
  ZephRecvTrack* audio = &player->play_stream->audio_track;
  nego_test::LogCapture log;
  std::vector<uint8_t> sr = protected_sr(1);
  send_udp(port, sr);
  ASSERT_TRUE(wait_until([&] { return sr_received_at(audio) != 0; }));
  const int64_t first_sr = sr_received_at(audio);
  send_udp(port, sr);  // replay
  std::vector<uint8_t> bad = protected_sr(2);
  bad[10] ^= 0x5A;
  send_udp(port, bad);
  ASSERT_TRUE(wait_until([&] { return log.contains("rtcp unprotect r0="); }));
  EXPECT_TRUE(log.contains("Zeph Error(5015): rtcp unprotect r0=")) << log.all();
  // Datagrams are handled in order on one thread: the replay came first and left no line.
  EXPECT_EQ(occurrences(log.all(), "rtcp unprotect"), 1u) << log.all();
  EXPECT_EQ(sr_received_at(audio), first_sr);  // neither the replay nor the corrupted one was taken
  EXPECT_FALSE(log.contains("decode rtcp"));

  const int32_t requests = pair.player->connected_requests.load();
  std::vector<uint8_t> short_one(12, 0);
  short_one[0] = 0x80;
  short_one[1] = 111;
  send_udp(port, short_one);
  EXPECT_TRUE(wait_until([&] { return pair.player->connected_requests.load() > requests; }));
  EXPECT_EQ(player->rtp_received.load(), 0);
}

// With data channels on both sides the answer's application section brings
// up SCTP over the session's DTLS; a message from the player's slot arrives at
// the peer's receive_message.
TEST(SessionPair, DataChannelMessage) {
  Pair pair(nullptr, 1, 1);
  ASSERT_EQ(pair.connect(), 0);
  ASSERT_TRUE(wait_until([&] { return pair.keys_both(); }, kHandshakeBoundMs));
  EXPECT_NE(pair.offer.find("m=application"), std::string::npos);
  ASSERT_EQ(pair.player->session()->has_datachannel, 1);
  ASSERT_NE(pair.publisher.session()->data_channel, nullptr);
  ZephRtcHandle* h = pair.player->handle;
  std::string text = "hello over sctp";
  ZephFrame f;
  f.frameType = 51;
  f.size = static_cast<int32_t>(text.size());
  f.payload = reinterpret_cast<uint8_t*>(&text[0]);
  // The association comes up some time after the handshake; until then a
  // message may be refused or dropped, so it is offered again.
  EXPECT_TRUE(wait_until(
      [&] {
        if (pair.publisher.message_count() > 0) return true;
        h->send_message(&h->priv, &f);
        return wait_until([&] { return pair.publisher.message_count() > 0; }, 200);
      },
      kHandshakeBoundMs));
  std::lock_guard<std::mutex> lock(pair.publisher.mutex);
  ASSERT_FALSE(pair.publisher.messages.empty());
  EXPECT_EQ(pair.publisher.messages[0], std::make_pair(int32_t{51}, text));
}
