// Signaling: requests and replies of the three dialects, and connect against
// a small HTTP server on 127.0.0.1 playing the SRS API.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rtc/errors.h"
#include "rtc/http.h"
#include "rtc/rtc_handle.h"
#include "rtc/sdp.h"
#include "rtc/session.h"
#include "rtc/signaling.h"
#include "tests/rtc/negotiation_support.h"

using nego_test::CertificateTransport;
using nego_test::LogCapture;
using nego_test::OneShotHttpServer;
using nego_test::SessionFixture;

namespace {

// The answer as SRS puts it in JSON: line ends escaped.
const char kAnswerJson[] =
    "v=0\\r\\no=SRS/6.0.36 94383553453872 2 IN IP4 0.0.0.0\\r\\ns=SRSPlaySession\\r\\nt=0 0\\r\\na=ice-lite\\r\\n"
    "a=group:BUNDLE 0 1\\r\\na=msid-semantic: WMS live/livestream\\r\\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\\r\\nc=IN IP4 0.0.0.0\\r\\na=ice-ufrag:k3a9x1p2\\r\\n"
    "a=ice-pwd:q8w7e6r5t4y3u2i1o0p9a8s7d6f5g4h3\\r\\na=fingerprint:sha-256 3B:7E:D1:59\\r\\na=setup:passive\\r\\n"
    "a=mid:0\\r\\na=sendonly\\r\\na=rtcp-mux\\r\\na=rtpmap:111 opus/48000/2\\r\\na=ssrc:4211625498 cname:v4f8h6o9\\r\\n"
    "a=candidate:0 1 udp 2130706431 192.168.1.20 8000 typ host generation 0\\r\\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 125 114\\r\\nc=IN IP4 0.0.0.0\\r\\na=ice-ufrag:k3a9x1p2\\r\\n"
    "a=ice-pwd:q8w7e6r5t4y3u2i1o0p9a8s7d6f5g4h3\\r\\na=mid:1\\r\\na=sendonly\\r\\na=rtcp-mux\\r\\n"
    "a=rtpmap:125 H264/90000\\r\\na=rtpmap:114 red/90000\\r\\na=ssrc:4211625499 cname:v4f8h6o9\\r\\n"
    "a=candidate:0 1 udp 2130706431 192.168.1.20 8000 typ host generation 0\\r\\n";

// Builds an SRS-style JSON reply: the code first, fixed server, service and pid fields, then the
// sdp key only when sdp is non-empty, and the sessionid last. For example, srs_body(400, "") gives
// {"code":400,...,"pid":"81","sessionid":"k3a9x1p2:abcd"} with no sdp key.
std::string srs_body(int code, const std::string& sdp) {
  std::string b = "{\"code\":" + std::to_string(code) + ",\"server\":\"vid-8x2k1p\",\"service\":\"z3l9s7\",\"pid\":\"81\"";
  // The SDP goes in verbatim, so callers pass text whose line ends are already JSON-escaped, as
  // kAnswerJson is.
  if (!sdp.empty()) b += ",\"sdp\":\"" + sdp + "\"";
  return b + ",\"sessionid\":\"k3a9x1p2:abcd\"}";
}

// Counts calls of the media-config hook; the session hands back config.streams as the opaque first
// argument, so the test sets that to the counter itself.
struct MediaConfigCount {
  int calls = 0;
  // Only the opaque pointer is used; the audio and video parameters are ignored.
  static void hook(void* streams, int32_t, ZephAudioParam*, ZephVideoParam*) {
    ++static_cast<MediaConfigCount*>(streams)->calls;
  }
};

// One certificate serves the whole suite and is released at its end; each test installs the
// recording transport and clears it afterwards, so no later test sees a stale transport.
class SignalingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ZephCertificate* cert = nullptr;
    // A non-zero result from zeph_cert_acquire fails suite setup, and then every test in the suite
    // fails.
    ASSERT_EQ(zeph_cert_acquire(&cert), 0);
  }
  static void TearDownTestSuite() { zeph_cert_release(); }
  void SetUp() override { CertificateTransport::install(); }
  void TearDown() override { zeph_rtc_set_transport(nullptr); }
};

}  // namespace

// Path, body and streamurl for a URL without a port (1985).
TEST(SignalingRequest, SrsDefaultPortPathAndBody) {
  // Port 1985 is passed explicitly, and both the api and streamurl values are expected to carry
  // ":1985".
  SessionFixture f(1985);
  char path[256], body[kZephHttpBufferSize];
  // Direction 0 selects the play path and 1 the publish path. The offer is already escaped and is
  // copied into "sdp" unchanged.
  ASSERT_EQ(zeph_signaling_srs_request(&f.config, 0, "v=0\\r\\n", path, sizeof(path), body, sizeof(body)), 0);
  EXPECT_STREQ(path, "rtc/v1/play/");
  // Compared as whole strings, so key order (api, streamurl, clientip, sdp) and the literal null
  // are part of what is checked.
  EXPECT_STREQ(body,
               "{\"api\":\"http://127.0.0.1:1985/rtc/v1/play/\",\"streamurl\":\"webrtc://127.0.0.1:1985/live/livestream\","
               "\"clientip\":null,\"sdp\":\"v=0\\r\\n\"}");
  ASSERT_EQ(zeph_signaling_srs_request(&f.config, 1, "x", path, sizeof(path), body, sizeof(body)), 0);
  EXPECT_STREQ(path, "rtc/v1/publish/");
  EXPECT_NE(strstr(body, "\"api\":\"http://127.0.0.1:1985/rtc/v1/publish/\""), nullptr);
}

TEST(SignalingRequest, ZlmAndP2pShapes) {
  SessionFixture f;
  // The stream name holds &, = and #, which would otherwise end the stream value, add a query
  // parameter or start a fragment.
  snprintf(f.config.stream, sizeof(f.config.stream), "a&type=push#x");
  char path[512], body[kZephHttpBufferSize];
  ASSERT_EQ(zeph_signaling_zlm_request(&f.config, 0, "v=0\n", path, sizeof(path), body, sizeof(body)), 0);
  // A stream name cannot add parameters to the query.
  EXPECT_STREQ(path, "index/api/webrtc?app=live&stream=a%26type%3Dpush%23x&type=play");
  // The zlm body is the raw offer, with no JSON wrapping.
  EXPECT_STREQ(body, "v=0\n");
  ASSERT_EQ(zeph_signaling_zlm_request(&f.config, 1, "v=0\n", path, sizeof(path), body, sizeof(body)), 0);
  EXPECT_NE(strstr(path, "&type=push"), nullptr);
  // The p2p request takes no direction; its path is the fixed rtc/v1/ and its body is the offer
  // followed by "}".
  ASSERT_EQ(zeph_signaling_p2p_request(&f.config, "v=0\n", path, sizeof(path), body, sizeof(body)), 0);
  EXPECT_STREQ(path, "rtc/v1/");
  EXPECT_STREQ(body, "v=0\n}");
  // An offer that leaves no room is refused rather than sent cut.
  std::string big(kZephHttpBufferSize, 'a');
  EXPECT_EQ(zeph_signaling_p2p_request(&f.config, big.c_str(), path, sizeof(path), body, sizeof(body)), 1);
}

TEST(SignalingReply, ParsersOfTheThreeDialects) {
  // The table records the differences between dialects. zlm and p2p turn line ends into "\n" while
  // srs keeps "\r\n". A negative code becomes its absolute value for zlm and p2p but stays
  // negative for srs. A reply that is not a JSON object, or whose code is not a number, gives 1. A
  // non-string sdp gives code 0 and no SDP.
  struct Case {
    const char* name;
    // Any value other than 1 or 9 falls through to the srs parser in the dispatch below.
    int dialect;  // 0 srs, 1 zlm, 9 p2p
    std::string reply;
    int32_t want_code;
    // When this is null, the SDP is checked only for code 0 (it must then be absent); failure
    // cases leave it unchecked.
    const char* want_sdp;  // null: none
  } cases[] = {
      {"srs answer", 0, srs_body(0, "v=0\\r\\nm=audio 9 P 111\\r\\n"), 0, "v=0\r\nm=audio 9 P 111\r\n"},
      {"srs error code stops", 0, srs_body(400, "v=0\\r\\n"), 400, nullptr},
      {"srs negative code kept", 0, "{\"code\":-5}", -5, nullptr},
      {"srs no sdp", 0, srs_body(0, ""), 0, nullptr},
      {"zlm answer", 1,
       "{\n   \"code\" : 0,\n   \"id\" : \"zlm_1\",\n   \"sdp\" : \"v=0\\r\\nt=0 0\\r\\n\",\n   \"type\" : "
       "\"answer\"\n}",
       0, "v=0\nt=0 0\n"},
      {"zlm negative code absolute", 1, "{\n   \"code\" : -400,\n   \"msg\" : \"x\"\n}", 400,
       nullptr},
      {"p2p answer", 9, "{\"code\":0,\"id\":\"Halyard_3\",\"sdp\":\"v=0\r\ns=x\r\n\",\"type\":\"answer\"}",
       0, "v=0\ns=x\n"},
      {"p2p negative code absolute", 9, "{\"code\":-7}", 7, nullptr},
      {"every escape decoded", 0, "{\"code\":0,\"sdp\":\"a=x:\\\"q\\\" \\/p \\u0041\\u00e9\\t\\\\\\r\\n\"}", 0,
       "a=x:\"q\" /p A\xc3\xa9\t\\\r\n"},
      {"not JSON", 0, "<html>busy</html>", 1, nullptr},
      {"cut JSON", 0, "{\"code\":0,\"sdp\":\"v=0", 1, nullptr},
      {"code as text", 0, "{\"code\":\"0\",\"sdp\":\"v=0\"}", 1, nullptr},
      {"sdp not a string", 0, "{\"code\":0,\"sdp\":17}", 0, nullptr},
      {"array, not object", 0, "[0]", 1, nullptr},
      {"raw line ends in the string", 0, "{\"code\":0,\"sdp\":\"v=0\r\ns=x\r\n\"}", 0, "v=0\r\ns=x\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZephSignalingAnswer a;
    // Picks the parser by dialect: 1 for zlm, 9 for p2p, and srs for everything else.
    int32_t code = c.dialect == 1   ? zeph_signaling_parse_zlm(c.reply.c_str(), &a)
                   : c.dialect == 9 ? zeph_signaling_parse_p2p(c.reply.c_str(), &a)
                                    : zeph_signaling_parse_srs(c.reply.c_str(), &a);
    // The return value and the stored a.code must agree in every case, parse failures (1)
    // included.
    EXPECT_EQ(code, c.want_code);
    EXPECT_EQ(a.code, c.want_code);
    if (c.want_sdp) {
      ASSERT_NE(a.sdp, nullptr);
      EXPECT_STREQ(a.sdp, c.want_sdp);
    } else if (c.want_code == 0) {
      // A successful reply without a usable string sdp must leave the pointer null rather than
      // pointing at an empty string.
      EXPECT_EQ(a.sdp, nullptr);
    }
    // Freed after every case, failures included, so freeing has to cope with an answer whose sdp
    // is null.
    zeph_signaling_answer_free(&a);
  }
}

// The p2p server's reply: exact header block, counted ids, a body whose length
// the header announces, and that our own p2p parser reads back.
TEST(SignalingReply, P2pAnswerWriterRoundTrip) {
  char out[kZephHttpBufferSize];
  // The SDP is given already escaped and is placed into the JSON string as it is; n is the length
  // of the whole reply in bytes.
  int32_t n = zeph_signaling_p2p_reply("v=0\\r\\ns=x\\r\\n", out, sizeof(out));
  ASSERT_GT(n, 0);
  std::string reply(out, static_cast<size_t>(n));
  const std::string head =
      "HTTP/1.1 200 OK\r\nAllow: OPTIONS, GET, HEAD, POST\r\nAccess-Control-Allow-Origin: *\r\n"
      "Access-Control-Allow-Methods: POST\r\nConnection: Close\r\nContent-Length: ";
  // Everything up to the Content-Length value is compared byte for byte, header order included.
  ASSERT_EQ(reply.compare(0, head.size(), head), 0) << reply;
  // The body begins after the first blank line, 4 bytes past the "\r\n\r\n".
  size_t body_at = reply.find("\r\n\r\n") + 4;
  std::string body = reply.substr(body_at);
  // The announced length is the text between the head and the next CRLF; for a body of 70 bytes it
  // must read "70".
  EXPECT_EQ(std::to_string(body.size()), reply.substr(head.size(), reply.find("\r\n", head.size()) - head.size()));
  EXPECT_NE(reply.find("Content-Type: application/json\r\nServer: Halyard3\r\n\r\n"), std::string::npos);
  // Reads the decimal counter that follows "Halyard_" (8 characters), since its starting value
  // depends on earlier calls.
  int first = atoi(body.c_str() + body.find("Halyard_") + 8);
  EXPECT_EQ(body, "{\"code\":0,\"id\":\"Halyard_" + std::to_string(first) + "\",\"sdp\":\"v=0\\r\\ns=x\\r\\n\",\"type\":\"answer\"}");
  // A second reply carries the next id, so the counter is shared across calls.
  n = zeph_signaling_p2p_reply("v=0", out, sizeof(out));
  EXPECT_NE(std::string(out).find("Halyard_" + std::to_string(first + 1)), std::string::npos);
  ZephSignalingAnswer a;
  // Round trip: the p2p parser turns the escaped CRLF back into plain "\n" line ends.
  EXPECT_EQ(zeph_signaling_parse_p2p(body.c_str(), &a), 0);
  EXPECT_STREQ(a.sdp, "v=0\ns=x\n");
  zeph_signaling_answer_free(&a);
  // A 64-byte buffer cannot hold the header block, so the writer reports -1 instead of writing a
  // partial reply.
  EXPECT_EQ(zeph_signaling_p2p_reply("v=0", out, 64), -1);
}

// The whole SRS exchange: request line, Host header, body, and the answer
// applied to the session.
TEST_F(SignalingTest, ConnectPostsTheOfferAndAppliesTheAnswer) {
  // The server answers once with an SRS reply whose sdp is kAnswerJson: ICE-lite, two media
  // sections, and one host candidate on port 8000.
  OneShotHttpServer server(nego_test::http_reply(srs_body(0, kAnswerJson)));
  SessionFixture f(server.port());
  MediaConfigCount media;
  // The hook and its counter are installed before create, so applying the answer reaches them.
  f.config.streams = &media;
  f.config.setMediaConfig = MediaConfigCount::hook;
  ASSERT_NE(f.create(), nullptr);
  // Connect returns only after the whole exchange, so the captured request and the session state
  // can be checked directly.
  ASSERT_EQ(zeph_rtc_connect(f.session), 0);

  const std::string port = std::to_string(server.port());
  std::string request = server.request();
  // The request head is compared byte for byte, including the Content-Type header with no space
  // after its colon and the Host header carrying the server's port.
  const std::string head = "POST /rtc/v1/play/ HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                           "\r\nAccept: */*\r\nContent-Type:application/json;charset=UTF-8\r\nContent-Length: ";
  ASSERT_EQ(request.compare(0, head.size(), head), 0) << request;
  std::string body = request.substr(request.find("\r\n\r\n") + 4);
  EXPECT_EQ(std::to_string(body.size()), request.substr(head.size(), request.find("\r\n", head.size()) - head.size()));
  // The body starts with api and streamurl built from the server's port, then the escaped offer,
  // whose origin line begins "o=Halyard ".
  const std::string body_head = "{\"api\":\"http://127.0.0.1:" + port + "/rtc/v1/play/\",\"streamurl\":\"webrtc://127.0.0.1:" +
                                port + "/live/livestream\",\"clientip\":null,\"sdp\":\"v=0\\r\\no=Halyard ";
  EXPECT_EQ(body.compare(0, body_head.size(), body_head), 0) << body;
  // The last 6 characters are an escaped CRLF, the closing quote and the brace, so the offer ends
  // with a complete line.
  EXPECT_EQ(body.substr(body.size() - 6), "\\r\\n\"}");
  // The offer advertises the session's own ICE username fragment.
  EXPECT_NE(body.find("a=ice-ufrag:" + std::string(f.session->local_ice_ufrag) + "\\r\\n"), std::string::npos);

  // These values come from kAnswerJson: the ufrag and pwd lines, the candidate port 8000, the
  // audio ssrc, and the first video ssrc.
  EXPECT_STREQ(f.session->remote_ice_ufrag, "k3a9x1p2");
  EXPECT_STREQ(f.session->remote_ice_pwd, "q8w7e6r5t4y3u2i1o0p9a8s7d6f5g4h3");
  EXPECT_EQ(f.session->remote_port, 8000);
  EXPECT_EQ(f.session->remote_audio_ssrcs.ssrc, 4211625498u);
  EXPECT_EQ(f.session->remote_video_ssrcs.items[0].ssrc, 4211625499u);
  // The media configuration is applied exactly once per answer.
  EXPECT_EQ(media.calls, 1);
  // After the answer, a binding request longer than 20 bytes has been built.
  EXPECT_GT(f.session->binding_request_length, 20);
  // The transport started exactly once, after the answer was applied.
  EXPECT_EQ(CertificateTransport::starts(), 1);
}

TEST_F(SignalingTest, ConnectFailures) {
  // The result is the reply's own code when it is non-zero (400). A refused redirect or a non-HTTP
  // reply gives 1, a code 0 without sdp gives 5017, and a refused connection gives 201.
  struct Case {
    const char* name;
    std::string reply;  // empty: nothing listens
    int32_t want;
    const char* message;
  } cases[] = {
      {"code 400 is the result", nego_test::http_reply(srs_body(400, kAnswerJson)), 400, "Zeph Error(400)"},
      {"redirect refused", "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n", 1,
       "redirect 302 refused"},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", 1, "query srs sdp failure!"},
      {"code 0 without sdp", nego_test::http_reply(srs_body(0, "")), 5017, "signaling reply without sdp"},
      {"refused", "", 201, "http connect socket error(111)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // The start counter is shared across sessions, so it is reset before each case.
    CertificateTransport::starts() = 0;
    std::unique_ptr<OneShotHttpServer> server;
    // An empty reply means no server is started, so the case exercises a refused connection.
    if (!c.reply.empty()) server.reset(new OneShotHttpServer(c.reply));
    // closed_port gives a port where nothing listens, which produces the socket error 111 seen in
    // the last case.
    SessionFixture f(server ? server->port() : nego_test::closed_port());
    ASSERT_NE(f.create(), nullptr);
    EXPECT_EQ(zeph_rtc_connect(f.session), c.want);
    EXPECT_TRUE(log.contains(c.message)) << log.all();
    // Nothing goes further: no binding request, no transport start.
    EXPECT_EQ(f.session->binding_request, nullptr);
    EXPECT_EQ(CertificateTransport::starts(), 0);
    EXPECT_STREQ(f.session->remote_ice_ufrag, "");
  }
}

// The p2p dialect: the plain offer plus "}" posted to /rtc/v1/, then the p2p
// start with the answer (our direction taken from the peer's attributes).
TEST_F(SignalingTest, P2pConnectPostsPlainOffer) {
  // The host address source is replaced with one that adds nothing, so the offer does not depend
  // on the machine's interfaces. It is reset with nullptr right after connect.
  zeph_sdp_set_host_address_source([](ZephTextList*) {});
  // The p2p reply wraps the same escaped answer with an id and a type.
  OneShotHttpServer server(nego_test::http_reply(std::string("{\"code\":0,\"id\":\"Halyard_0\",\"sdp\":\"") + kAnswerJson +
                                                 "\",\"type\":\"answer\"}"));
  SessionFixture f(server.port());
  // Mode 9 selects the p2p dialect, the same value the parser table uses for p2p.
  f.settings.system.signalingMode = 9;
  // Direction 2 is set, and the peer's answer (sendonly in both sections) moves it to 0.
  f.config.direction = 2;
  ASSERT_NE(f.create(), nullptr);
  ASSERT_EQ(zeph_rtc_connect(f.session), 0);
  zeph_sdp_set_host_address_source(nullptr);
  std::string request = server.request();
  // rfind(prefix, 0) == 0 is a prefix test: the request must begin with this request line and Host
  // header.
  EXPECT_EQ(request.rfind("POST /rtc/v1/ HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n", 0), 0u)
      << request;
  std::string body = request.substr(request.find("\r\n\r\n") + 4);
  // The body is the offer with plain "\n" line ends and a trailing "}", and it offers sendrecv.
  EXPECT_EQ(body.rfind("v=0\no=Halyard ", 0), 0u) << body;
  EXPECT_EQ(body.substr(body.size() - 2), "\n}");
  EXPECT_NE(body.find("a=sendrecv\n"), std::string::npos);
  EXPECT_EQ(f.config.direction, 0);  // the peer sends only: we play
  EXPECT_STREQ(f.session->remote_ice_ufrag, "k3a9x1p2");
  EXPECT_EQ(CertificateTransport::starts(), 1);
}

// Names that would change the request or the JSON are refused before any
// connection is made.
TEST_F(SignalingTest, UnsafeTargetIsRefused) {
  // Each name would inject a header, break the JSON string, split the request line, or start a
  // JSON escape.
  const char* streams[] = {"live\r\nX-Evil: 1", "a\"b", "a b", "a\\b"};
  for (const char* s : streams) {
    SCOPED_TRACE(s);
    LogCapture log;
    SessionFixture f(nego_test::closed_port());
    snprintf(f.config.stream, sizeof(f.config.stream), "%s", s);
    ASSERT_NE(f.create(), nullptr);
    // Connect fails with 1 for each of them.
    EXPECT_EQ(zeph_rtc_connect(f.session), 1);
    EXPECT_TRUE(log.contains("invalid signaling target"));
    // The closed port would log a socket error if a connection were tried; its absence shows the
    // refusal happens first.
    EXPECT_FALSE(log.contains("http connect socket error"));
  }
}

// An HTTP reply longer than the reply buffer is refused, not overrun.
TEST(HttpPost, OverlongReplyIsRefused) {
  // The body is 100 bytes longer than the reply buffer.
  std::string body(kZephHttpBufferSize + 100, 'x');
  OneShotHttpServer server(nego_test::http_reply(body));
  // The buffer is exactly kZephHttpBufferSize bytes, the bound the client must respect.
  char* reply = static_cast<char*>(calloc(1, kZephHttpBufferSize));
  LogCapture log;
  // The arguments are the reply buffer, host, port, path, body and body length; the call returns 1
  // and logs the bound.
  EXPECT_EQ(zeph_http_post(reply, "127.0.0.1", server.port(), "p", "{}", 2), 1);
  EXPECT_TRUE(log.contains("http reply longer than"));
  free(reply);
  server.request();
}

// The slots of the handle around one session's life.
TEST_F(SignalingTest, HandleLifecycle) {
  ZephSettings settings;
  zeph_settings_init(&settings);
  ZephRtcHandle* h = zeph_rtc_handle_create(&settings);
  ASSERT_NE(h, nullptr);
  // Before init there is no session: connect and key-frame requests report kZephErrorNoSession,
  // and both status queries report 0.
  EXPECT_EQ(h->request_key_frame(&h->priv, 0), kZephErrorNoSession);
  EXPECT_EQ(h->connect(&h->priv), kZephErrorNoSession);
  EXPECT_EQ(h->is_connected(&h->priv), 0);
  EXPECT_EQ(h->is_alive(&h->priv), 0);
  EXPECT_EQ(h->init(&h->priv), 0);
  ZephRtcSession* first = h->priv.session;
  ASSERT_NE(first, nullptr);
  // A second init returns 0 and keeps the first session.
  EXPECT_EQ(h->init(&h->priv), 0);
  EXPECT_EQ(h->priv.session, first);  // init acts once
  // These are the defaults of a new session: remote port 8000, no negotiated twcc id (-1), twcc id
  // 3 in the offer, and a video ssrc one above the audio ssrc.
  EXPECT_EQ(first->remote_port, 8000);
  EXPECT_EQ(first->twcc_id, -1);
  EXPECT_EQ(first->offer_twcc_id, 3);
  EXPECT_EQ(first->video_ssrc, first->audio_ssrc + 1);
  // Key-frame requests fail with 1 for either argument while no play stream exists.
  EXPECT_EQ(h->request_key_frame(&h->priv, 1), 1);  // no play stream yet
  EXPECT_EQ(h->request_key_frame(&h->priv, 0), 1);
  char out[kZephHttpBufferSize];
  // A p2p answer can be written from a session that has not connected, and it carries an SDP
  // starting with v=0.
  EXPECT_EQ(h->p2p_answer(&h->priv, out, sizeof(out)), 0);
  EXPECT_NE(strstr(out, "\"sdp\":\"v=0"), nullptr);
  EXPECT_EQ(h->disconnect(&h->priv), 0);
  // The first disconnect removes the session, so a second one finds none.
  EXPECT_EQ(h->disconnect(&h->priv), kZephErrorNoSession);
  // After a disconnect, init still returns 0 but creates no new session.
  EXPECT_EQ(h->init(&h->priv), 0);
  EXPECT_EQ(h->priv.session, nullptr);  // a handle serves one session
  EXPECT_EQ(h->connect(&h->priv), kZephErrorNoSession);
  // Stop with a null argument is refused with 1.
  EXPECT_EQ(h->stop(nullptr), 1);
  zeph_rtc_handle_destroy(h);

  // Destroying a handle with a live session closes it.
  h = zeph_rtc_handle_create(&settings);
  // The session is still live when the handle is destroyed.
  ASSERT_EQ(h->init(&h->priv), 0);
  zeph_rtc_handle_destroy(h);
}

namespace {

// A loopback HTTP server that plays a scripted reply: pieces with pauses in
// between, an optional endless chunked tail, and a connection kept open after
// the reply for as long as asked.
class ScriptedHttpServer {
 public:
  // pause_ms is slept before the bytes are sent, so a piece can delay the start or split the body.
  struct Piece {
    std::string bytes;
    int pause_ms;  // before these bytes
  };
  // The listener opens and the thread starts in the constructor, so port() is valid as soon as the
  // object exists.
  ScriptedHttpServer(std::vector<Piece> pieces, bool endless_chunks, int hold_open_ms)
      : pieces_(std::move(pieces)), endless_(endless_chunks), hold_ms_(hold_open_ms) {
    fd_ = lumivane_test::listen_loopback_tcp(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  // Setting stop_ ends the endless tail and the hold; the join can still wait out a pause or the 5
  // s accept poll.
  ~ScriptedHttpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  // Serves a single connection accepted within 5 s; if none arrives it returns without replying.
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return;
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    // The request: headers, then the announced body.
    std::string request;
    char buf[4096];
    // Reads for up to 5 s until the headers and the announced body have arrived. Each 100 ms poll
    // rechecks the deadline and the completeness.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      size_t end = request.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t at = request.find("Content-Length: ");
        // 16 is the length of "Content-Length: ". With no such header the body is taken as empty;
        // for "{}" with length 2, reading stops once end + 6 bytes are in.
        size_t want = at == std::string::npos ? 0 : strtoul(request.c_str() + at + 16, nullptr, 10);
        if (request.size() >= end + 4 + want) break;
      }
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 100) <= 0) continue;
      ssize_t n = recv(c, buf, sizeof(buf), 0);
      // A closed peer or a receive error ends reading, and the reply is still attempted.
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    // A failed send clears open, which skips the endless tail; any remaining pieces are still
    // tried.
    bool open = true;
    for (const Piece& piece : pieces_) {
      if (piece.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(piece.pause_ms));
      if (send(c, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL) < 0) open = false;
    }
    // Each tail chunk is 0x400 = 1024 bytes, announced by the hex size "400".
    const std::string chunk = "400\r\n" + std::string(0x400, 'x') + "\r\n";
    // Streams chunks 5 ms apart until a send fails or the destructor sets stop_, so the client's
    // size bound ends the exchange.
    while (open && endless_ && !stop_) {
      if (send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Keeps the connection open in 50 ms steps, ending early on stop_, so keep-alive replies do
    // not end with a close.
    for (int waited = 0; waited < hold_ms_ && !stop_; waited += 50) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    close(c);
  }

  std::vector<Piece> pieces_;
  bool endless_;
  int hold_ms_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it while the serving thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Frames each part as its hex size, the extension, CRLF, the data and CRLF, then adds the
// terminating zero chunk. For example, {"abc"} with ";n=v" gives "3;n=v\r\nabc\r\n0\r\n\r\n".
std::string chunked(const std::vector<std::string>& parts, const std::string& extension) {
  std::string out;
  for (const std::string& p : parts) {
    char size[32];
    snprintf(size, sizeof(size), "%zx", p.size());
    out += size + extension + "\r\n" + p + "\r\n";
  }
  return out + "0\r\n\r\n";
}

}  // namespace

// Every framing a server may choose, slow and hostile servers: each exchange
// ends with the SDP exactly or with a named error, within the time-outs, and
// the next exchange after it works.
TEST(HttpPost, FramingsAndHostileServers) {
  const std::string body = srs_body(0, "v=0\\r\\na=x:\\/\\u0041\\r\\n");
  const std::string want_sdp = "v=0\r\na=x:/A\r\n";
  const std::string ok_head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const std::string chunked_head = ok_head + "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n";
  // A chunk of exactly the buffer size leaves no room for the terminator, so it exceeds the bound.
  const std::string big(kZephHttpBufferSize, 'y');
  using Piece = ScriptedHttpServer::Piece;
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    bool endless;
    int hold_ms;
    // The client's result if it is non-zero, otherwise the srs parser's result, so code 400 comes
    // through as 400.
    int32_t want_rc;       // of the exchange and parse together
    const char* message;   // logged on failure
  } cases[] = {
      {"Content-Length", {{ok_head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, 0}}, false, 0,
       0, nullptr},
      {"chunked, several chunks with extensions",
       {{chunked_head + chunked({body.substr(0, 7), body.substr(7, 30), body.substr(37)}, ";name=value"), 0}}, false,
       1500, 0, nullptr},
      {"close-delimited", {{ok_head + "Connection: close\r\n\r\n" + body, 0}}, false, 0, 0, nullptr},
      {"keep-alive with a slow body",
       {{ok_head + "Connection: keep-alive\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n", 0},
        {body.substr(0, 20), 300},
        {body.substr(20), 300}},
       false, 3000, 0, nullptr},
      {"slow to begin (a peer gathering candidates)",
       {{ok_head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, 1500}}, false, 0, 0, nullptr},
      {"over the bound, chunked", {{chunked_head + chunked({big}, ""), 0}}, false, 0, 1, "http reply longer than"},
      {"endless chunked body", {{chunked_head, 0}}, true, 0, 1, "http reply longer than"},
      {"1 GB Content-Length", {{ok_head + "Content-Length: 1073741824\r\n\r\n{", 0}}, false, 3000, 1,
       "http reply longer than"},
      {"truncated chunked body", {{chunked_head + "100\r\n{\"code\":0", 0}}, false, 0, 1, "http exchange failed"},
      {"reply that never ends", {{ok_head + "Content-Length: 500\r\n\r\n{\"code\":0,", 0}}, false, 4000, 1,
       "http reply timed out"},
      {"silent server", {}, false, 7000, 1, "http reply timed out"},
      {"binary junk", {{std::string("\x16\x03\x01\x00\xff\x00\x01\x02\xfe\r\n\r\n", 14), 0}}, false, 0, 1,
       "http exchange failed"},
      {"invalid JSON", {{ok_head + "Content-Length: 9\r\n\r\n{\"code\":0", 0}}, false, 0, 1,
       "signaling reply is not a JSON object"},
      {"code not 0",
       {{ok_head + "Content-Length: " + std::to_string(srs_body(400, "v=0").size()) + "\r\n\r\n" + srs_body(400, "v=0"),
         0}},
       false, 0, 400, nullptr},
      {"no sdp field",
       {{ok_head + "Content-Length: " + std::to_string(srs_body(0, "").size()) + "\r\n\r\n" + srs_body(0, ""), 0}},
       false, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // Each case gets a fresh server that plays its script for one connection.
    ScriptedHttpServer server(c.pieces, c.endless, c.hold_ms);
    std::vector<char> reply(kZephHttpBufferSize);
    const auto start = std::chrono::steady_clock::now();
    int32_t rc = zeph_http_post(reply.data(), "127.0.0.1", server.port(), "rtc/v1/play/", "{}", 2);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    printf("%-42s rc=%d after %lld ms\n", c.name, rc, static_cast<long long>(ms));
    // Generous: the total time-out plus scheduling slack, never a hang.
    EXPECT_LT(ms, kZephHttpTotalTimeoutMs + 2000);
    ZephSignalingAnswer answer;
    // Zeroed so that sdp stays null when the exchange fails and the parser is never run.
    memset(&answer, 0, sizeof(answer));
    if (rc == 0) rc = zeph_signaling_parse_srs(reply.data(), &answer);
    EXPECT_EQ(rc, c.want_rc);
    if (c.message) {
      EXPECT_TRUE(log.contains(c.message)) << log.all();
    }
    // "no sdp field" succeeds with code 0 but has no SDP, so it joins the null check.
    if (c.want_rc == 0 && std::string(c.name) != "no sdp field") {
      ASSERT_NE(answer.sdp, nullptr);
      EXPECT_EQ(std::string(answer.sdp), want_sdp);
    } else {
      EXPECT_EQ(answer.sdp, nullptr);
    }
    zeph_signaling_answer_free(&answer);

    // Ready for the next exchange.
    ScriptedHttpServer next({{ok_head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body, 0}}, false,
                            0);
    EXPECT_EQ(zeph_http_post(reply.data(), "127.0.0.1", next.port(), "p", "{}", 2), 0);
  }
}
