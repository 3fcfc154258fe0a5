// The local offer, line by line, and its variants.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "rtc/sdp.h"
#include "rtc/session.h"
#include "tests/rtc/negotiation_support.h"

using nego_test::CertificateTransport;
using nego_test::SessionFixture;

namespace {

// Splits text at every occurrence of end and drops the separators; text after the last separator
// is not returned. For example, "a\\r\\nb\\r\\n" split at the four characters backslash r
// backslash n gives {"a", "b"}, and empty text gives no lines.
std::vector<std::string> split(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = text.find(end, start)) != std::string::npos; start = at + end.size()) {
    lines.push_back(text.substr(start, at - start));
  }
  // If anything is left after the last separator, the final line was not terminated and is lost
  // from the result.
  EXPECT_EQ(start, text.size()) << "text must end with a line end";
  return lines;
}

// Uses the fixture's session if it already has one and creates one otherwise. A null offer becomes
// an empty string, so the checks that follow fail cleanly instead of crashing.
std::string offer_text(SessionFixture* f, int32_t direction) {
  ZephRtcSession* s = f->session ? f->session : f->create();
  EXPECT_NE(s, nullptr);
  // The caller owns the returned buffer and releases it with free.
  char* text = zeph_sdp_create_offer(s, direction);
  std::string out = text ? text : "";
  free(text);
  return out;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

// One certificate is held for the whole suite. Each test installs the certificate transport and a
// host address source that yields the single address 192.0.2.7. TearDown clears both, so later
// tests start without them.
class OfferTest : public ::testing::Test {
 protected:
  // One certificate for the suite: creating it (and starting SRTP) per session is slow.
  static void SetUpTestSuite() {
    ZephCertificate* cert = nullptr;
    // An ASSERT inside a static function only returns from SetUpTestSuite.
    ASSERT_EQ(zeph_cert_acquire(&cert), 0);
  }
  static void TearDownTestSuite() { zeph_cert_release(); }
  void SetUp() override {
    CertificateTransport::install();
    // The p2p candidate lines checked in the variants test expect this address and port 16000.
    zeph_sdp_set_host_address_source([](ZephTextList* out) { zeph_text_list_add(out, "192.0.2.7"); });
  }
  void TearDown() override {
    zeph_rtc_set_transport(nullptr);
    zeph_sdp_set_host_address_source(nullptr);
  }
};

}  // namespace

// Play, H.264, no data channel, SRS-style line ends: the exact offer, with the
// random parts checked by shape and shared where they must be.
TEST_F(OfferTest, PlayH264OfferMatchesLineByLine) {
  SessionFixture f;
  std::string text = offer_text(&f, 0);
  // In this mode the line end is the four literal characters backslash r backslash n, not CR LF.
  // The offer therefore holds no real CR or LF, and it is split on the escaped form.
  ASSERT_EQ(text.find('\r'), std::string::npos);
  ASSERT_EQ(text.find('\n'), std::string::npos);
  std::vector<std::string> lines = split(text, "\\r\\n");

  // The fingerprint is 32 hex pairs joined by 31 colons, which is 64 + 31 = 95 characters, as
  // checked below.
  const std::string ufrag = "[0-9a-z]{4}", pwd = "[0-9a-z]{32}", fp = "(?:[0-9A-F]{2}:){31}[0-9A-F]{2}";
  const std::string tracker = "[0-9a-z]{8}-[0-9a-z]{4}-[0-9a-z]{4}-[0-9a-z]{4}-[0-9a-z]{12}";
  const std::string cname = "[0-9a-z]{16}";
  // The SSRC lines must carry the SSRCs the session chose, so these are exact values rather than
  // patterns.
  const std::string a = std::to_string(f.session->audio_ssrc), v = std::to_string(f.session->video_ssrc);
  // Every entry of want is a regex, so dots are escaped. Lines without metacharacters match only
  // themselves.
  const std::string twcc = "a=extmap:3 http://www\\.ietf\\.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01";
  // Each media section repeats the same ICE and DTLS lines. The ufrag, pwd and fingerprint are
  // captured so the two sections can be compared.
  auto section_ice = [&](std::vector<std::string>* w) {
    w->insert(w->end(), {"c=IN IP4 0\\.0\\.0\\.0", "a=ice-ufrag:(" + ufrag + ")", "a=ice-pwd:(" + pwd + ")",
                         "a=fingerprint:sha-256 (" + fp + ")", "a=setup:actpass"});
  };
  // Adds three capture groups: cname, msid tracker and label.
  auto ssrc_lines = [&](std::vector<std::string>* w, const std::string& ssrc) {
    w->insert(w->end(), {"a=ssrc:" + ssrc + " cname:(" + cname + ")", "a=ssrc:" + ssrc + " msid:- (" + tracker + ")",
                         "a=ssrc:" + ssrc + " mslabel:-", "a=ssrc:" + ssrc + " label:(" + tracker + ")"});
  };
  // The session id in the o= line is the first capture, captured[0].
  std::vector<std::string> want = {"v=0", "o=Halyard ([0-9]{1,21}) 2 IN IP4 0\\.0\\.0\\.0", "s=HalyardSession", "t=0 0",
                                   "a=ice-lite", "a=group:BUNDLE 0 1", "a=msid-semantic: WMS live/livestream",
                                   "m=audio 9 UDP/TLS/RTP/SAVPF 111"};
  section_ice(&want);
  want.insert(want.end(), {"a=mid:0", twcc, "a=recvonly", "a=rtcp-mux", "a=rtcp-rsize", "a=rtpmap:111 opus/48000/2",
                           "a=rtcp-fb:111 transport-cc", "a=fmtp:111 minptime=10;useinbandfec=1"});
  ssrc_lines(&want, a);
  want.push_back("m=video 9 UDP/TLS/RTP/SAVPF 125 114");
  section_ice(&want);
  want.insert(want.end(), {"a=mid:1", twcc, "a=recvonly", "a=rtcp-mux", "a=rtcp-rsize", "a=rtpmap:125 H264/90000",
                           "a=rtcp-fb:125 transport-cc", "a=rtcp-fb:125 nack", "a=rtcp-fb:125 nack pli",
                           "a=fmtp:125 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
                           "a=rtpmap:114 red/90000"});
  ssrc_lines(&want, v);

  // The counts are compared first, so a missing or extra line fails with the whole offer printed.
  ASSERT_EQ(lines.size(), want.size()) << text;
  std::vector<std::string> captured;
  for (size_t i = 0; i < want.size(); ++i) {
    std::smatch m;
    // regex_match must cover the whole line, not just a substring of it.
    ASSERT_TRUE(std::regex_match(lines[i], m, std::regex(want[i]))) << "line " << i << ": " << lines[i];
    // Groups are appended in line order: the id, then three ICE groups and three SSRC groups per
    // section, giving 1 + 6 + 6 = 13.
    for (size_t k = 1; k < m.size(); ++k) captured.push_back(m[k]);
  }
  // captured: id; audio ufrag, pwd, fingerprint, cname, tracker, label; the same six for video
  ASSERT_EQ(captured.size(), 13u);
  EXPECT_EQ(captured[1], captured[7]);  // one ufrag for both sections
  EXPECT_EQ(captured[2], captured[8]);  // one pwd
  EXPECT_EQ(captured[3], captured[9]);
  EXPECT_EQ(captured[3].size(), 95u);
  EXPECT_EQ(captured[3], f.session->local_fingerprint);
  EXPECT_EQ(captured[1], f.session->local_ice_ufrag);
  EXPECT_EQ(captured[2], f.session->local_ice_pwd);
  EXPECT_EQ(captured[4], captured[10]);  // one cname shared by audio and video
  // captured[5] is the audio msid tracker and captured[6] is its label; 11 and 12 are the same
  // pair for video.
  EXPECT_EQ(captured[5], captured[6]);   // label = tracker
  EXPECT_EQ(captured[11], captured[12]);
  EXPECT_NE(captured[5], captured[11]);  // a tracker of its own per track
}

// Each case sets the signaling mode, codec, data channel, controlled flag and direction. It then
// requires some whole lines to be present and others absent, and splits at the line end that case
// expects.
TEST_F(OfferTest, VariantsFollowSettingsAndDirection) {
  struct Case {
    const char* name;
    int32_t mode, codec, datachannel, direction, controlled;
    std::vector<std::string> present, absent;
    const char* line_end;
  } cases[] = {
      {"h265", 0, 1, 0, 0, 0,
       {"m=video 9 UDP/TLS/RTP/SAVPF 126 114", "a=rtpmap:126 H265/90000", "a=rtcp-fb:126 nack pli",
        "a=fmtp:126 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"},
       {"a=rtpmap:125 H264/90000"},
       "\\r\\n"},
      {"publish", 0, 0, 0, 1, 0, {"a=sendonly"}, {"a=recvonly", "a=sendrecv"}, "\\r\\n"},
      {"both", 0, 0, 0, 2, 0, {"a=sendrecv"}, {"a=recvonly", "a=sendonly"}, "\\r\\n"},
      {"datachannel", 0, 0, 1, 0, 0,
       {"a=group:BUNDLE 0 1 2", "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "a=mid:2", "a=ice-options:trickle",
        "a=sctp-port:5000"},
       {"a=group:BUNDLE 0 1"},
       "\\r\\n"},
      {"zlm play offers both codecs", 1, 0, 0, 0, 0,
       {"m=video 9 UDP/TLS/RTP/SAVPF 125 126 114", "a=rtpmap:125 H264/90000", "a=rtpmap:126 H265/90000"}, {}, "\n"},
      {"zlm publish offers one", 1, 0, 0, 1, 0, {"m=video 9 UDP/TLS/RTP/SAVPF 125 114"}, {}, "\n"},
      {"p2p dialing side", 9, 0, 0, 0, 0,
       {"a=setup:actpass", "a=candidate:0 1 udp 2130706431 192.0.2.7 16000 typ host generation 0"}, {}, "\n"},
      {"p2p controlled side", 9, 0, 0, 0, 1,
       {"a=setup:passive", "a=candidate:0 1 udp 2130706431 192.0.2.7 16000 typ host generation 0"},
       {"a=setup:actpass"}, "\\r\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionFixture f;
    f.settings.system.signalingMode = c.mode;
    f.settings.video.codec = c.codec;
    f.settings.rtc.dataChannelEnabled = c.datachannel;
    f.config.controlled = c.controlled;
    std::string text = offer_text(&f, c.direction);
    // With the wrong separator nothing splits, the end check in split fails, and none of the
    // present lines are found.
    std::vector<std::string> lines = split(text, c.line_end);
    // A split on "\n" alone would leave a trailing CR on each line, so real CR characters are
    // ruled out explicitly.
    if (std::string(c.line_end) == "\n") {
      EXPECT_EQ(text.find('\r'), std::string::npos);
    }
    for (const std::string& l : c.present) EXPECT_TRUE(has_line(lines, l)) << l << "\n" << text;
    for (const std::string& l : c.absent) EXPECT_FALSE(has_line(lines, l)) << l;
    // Mode 9 is the only mode whose offers are expected to list candidates.
    if (c.mode != 9) {
      EXPECT_EQ(text.find("a=candidate"), std::string::npos);  // candidates only for p2p
    }
  }
}

// p2p offers one host candidate per local address on every section.
TEST_F(OfferTest, HostCandidatesOnEverySection) {
  // The data channel adds a third section, so each host candidate should appear three times.
  SessionFixture f;
  f.settings.rtc.dataChannelEnabled = 1;
  ASSERT_NE(f.create(), nullptr);
  ZephTextList addresses;
  zeph_text_list_add(&addresses, "192.0.2.7");
  zeph_text_list_add(&addresses, "198.51.100.3");
  ZephSdp sdp;
  zeph_sdp_init(&sdp);
  // The address list is passed directly here, so the fixture's host address source does not apply.
  // The encoded text uses real CR LF.
  ASSERT_EQ(zeph_sdp_build_offer(f.session, 0, &addresses, &sdp), 0);
  // calloc zeroes the buffer, so the text stays terminated even if encoding writes less.
  char* text = static_cast<char*>(calloc(1, kZephSdpTextSize));
  ASSERT_EQ(zeph_sdp_encode(&sdp, text), 0);
  std::string s = text;
  free(text);
  zeph_sdp_free(&sdp);
  zeph_text_list_clear(&addresses);
  size_t count = 0;
  // Restarting one character past each hit finds every occurrence without counting the same one
  // twice.
  for (size_t at = 0; (at = s.find("a=candidate:0 1 udp 2130706431 192.0.2.7 16000 typ host generation 0\r\n", at)) !=
                      std::string::npos;
       ++at)
    ++count;
  EXPECT_EQ(count, 3u) << s;
  // The second address gets candidate index 1 and the same port.
  EXPECT_NE(s.find("a=candidate:1 1 udp 2130706431 198.51.100.3 16000 typ host generation 0\r\n"), std::string::npos);
}

// An SSRC of 0 ends the encoding with both messages; what came before stays.
TEST_F(OfferTest, ZeroSsrcStopsEncoding) {
  // LogCapture collects the log so both error messages can be checked.
  nego_test::LogCapture log;
  SessionFixture f;
  ASSERT_NE(f.create(), nullptr);
  // Only the video SSRC is zeroed after creation, so the audio section encodes normally.
  f.session->video_ssrc = 0;
  ZephSdp sdp;
  zeph_sdp_init(&sdp);
  ASSERT_EQ(zeph_sdp_build_offer(f.session, 0, nullptr, &sdp), 0);
  char* text = static_cast<char*>(calloc(1, kZephSdpTextSize));
  // Encoding reports 1 and stops, but the buffer keeps everything written before the failure.
  EXPECT_EQ(zeph_sdp_encode(&sdp, text), 1);
  std::string s = text;
  free(text);
  zeph_sdp_free(&sdp);
  EXPECT_TRUE(log.contains("Zeph Error(5012): invalid ssrc"));
  EXPECT_TRUE(log.contains("Zeph Error(1): encode ssrc failed"));
  // The red rtpmap is the last video line before the SSRC lines, so its presence shows the offer
  // was written up to that point.
  EXPECT_NE(s.find("a=rtpmap:114 red/90000\r\n"), std::string::npos);
  EXPECT_EQ(s.find("a=ssrc:0"), std::string::npos);
}
