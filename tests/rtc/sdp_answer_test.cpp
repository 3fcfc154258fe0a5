// Parsing answers and applying them to a session.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rtc/sdp.h"
#include "rtc/session.h"
#include "tests/rtc/negotiation_support.h"

using nego_test::LogCapture;
using nego_test::SessionFixture;

namespace {

// Gives each table case a session part ahead of its m= section. The session-attributes case leaves
// it out so it can set its own v=, o= and t= values.
const char kHead[] = "v=0\no=- 1 2 IN IP4 127.0.0.1\ns=-\nt=0 0\n";

// What an SRS server answers to the mirroring offer.
const char kSrsAnswer[] =
    "v=0\n"
    "o=SRS/6.0.36(Bee) 94383553453872 2 IN IP4 0.0.0.0\n"
    "s=SRSPlaySession\n"
    "t=0 0\n"
    "a=ice-lite\n"
    "a=group:BUNDLE 0 1\n"
    "a=msid-semantic: WMS live/livestream\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\n"
    "c=IN IP4 0.0.0.0\n"
    "a=ice-ufrag:k3a9x1p2\n"
    "a=ice-pwd:q8w7e6r5t4y3u2i1o0p9a8s7d6f5g4h3\n"
    "a=fingerprint:sha-256 3B:7E:D1:59:AC:6E:BA:1F:3B:D6:92:4B:24:0A:2E:21:7C:54:0D:AE:E4:13:76:2A:34:2E:54:72:0E:41:88:9C\n"
    "a=setup:passive\n"
    "a=mid:0\n"
    "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\n"
    "a=sendonly\n"
    "a=rtcp-mux\n"
    "a=rtcp-rsize\n"
    "a=rtpmap:111 opus/48000/2\n"
    "a=rtcp-fb:111 transport-cc\n"
    "a=fmtp:111 minptime=10;useinbandfec=1\n"
    "a=ssrc:4211625498 cname:v4f8h6o9x2p1k7q3\n"
    "a=ssrc:4211625498 msid:live/livestream audio-track\n"
    "a=ssrc:4211625498 mslabel:live/livestream\n"
    "a=ssrc:4211625498 label:audio-track\n"
    "a=candidate:0 1 udp 2130706431 192.168.1.20 8000 typ host generation 0\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 125 114\n"
    "c=IN IP4 0.0.0.0\n"
    "a=ice-ufrag:k3a9x1p2\n"
    "a=ice-pwd:q8w7e6r5t4y3u2i1o0p9a8s7d6f5g4h3\n"
    "a=fingerprint:sha-256 3B:7E:D1:59:AC:6E:BA:1F:3B:D6:92:4B:24:0A:2E:21:7C:54:0D:AE:E4:13:76:2A:34:2E:54:72:0E:41:88:9C\n"
    "a=setup:passive\n"
    "a=mid:1\n"
    "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\n"
    "a=sendonly\n"
    "a=rtcp-mux\n"
    "a=rtcp-rsize\n"
    "a=rtpmap:125 H264/90000\n"
    "a=rtcp-fb:125 transport-cc\n"
    "a=rtcp-fb:125 nack\n"
    "a=rtcp-fb:125 nack pli\n"
    "a=fmtp:125 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\n"
    "a=rtpmap:114 red/90000\n"
    "a=ssrc:4211625499 cname:v4f8h6o9x2p1k7q3\n"
    "a=ssrc:4211625499 msid:live/livestream video-track\n"
    "a=candidate:0 1 udp 2130706431 192.168.1.20 8000 typ host generation 0\n";

// Records what the session hands to the configuration's setMediaConfig hook. The apply loop points
// config.streams at an instance, so the hook gets it back as its first argument.
struct Applied {
  // Counts hook calls. The apply table expects exactly one per answer, even when the answer is
  // malformed.
  int calls = 0;
  ZephAudioParam audio{};
  ZephVideoParam video{};
  // Static so it fits the setMediaConfig signature. The int32_t argument is ignored. Both
  // parameter structs are copied by value, so they can still be read after the call returns.
  static void hook(void* streams, int32_t, ZephAudioParam* a, ZephVideoParam* v) {
    Applied* self = static_cast<Applied*>(streams);
    ++self->calls;
    self->audio = *a;
    self->video = *v;
  }
};

}  // namespace

// The parse alone: codes, messages, and what stays in the record.
TEST(SdpParse, Table) {
  // want_rc is the exact parse return code. Each want_log entry must appear somewhere in the
  // captured log. check may be null, in which case only the code and the log lines are checked.
  struct Case {
    const char* name;
    std::string text;
    int32_t want_rc;
    std::vector<std::string> want_log;
    std::function<void(const ZephSdp&)> check;
  } cases[] = {
      {"carriage returns kept when not stripped",
       "v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=ice-ufrag:abcd\r\na=mid:0\r\n", 0, {},
       [](const ZephSdp& s) {
         // With no stripping, each value keeps its trailing carriage return, so the version reads
         // "0\r" rather than "0".
         ASSERT_EQ(s.media.count, 1);
         EXPECT_STREQ(s.version, "0\r");
         EXPECT_STREQ(s.media.items[0].ice.ice_ufrag, "abcd\r");
         EXPECT_STREQ(s.media.items[0].mid, "0\r");
       }},
      {"duplicate extmap id",
       std::string(kHead) + "m=video 9 P 125\na=extmap:3 urn:a\na=extmap:3 urn:b\na=mid:1\n", 1,
       {"Zeph Error(5012): duplicate ext id: 3", "Zeph Error(1): parse sdp line failed:a=extmap:3 urn:b"},
       [](const ZephSdp& s) {
         // The first extmap with id 3 stays. The second makes the parse return 1 and stop, so the
         // a=mid:1 after it is never read.
         ASSERT_EQ(s.media.items[0].extmaps.count, 1);
         EXPECT_STREQ(s.media.items[0].extmaps.items[0].uri, "urn:a");
         EXPECT_STREQ(s.media.items[0].mid, "");  // parsing stopped at the bad line
       }},
      {"rtpmap without clock", std::string(kHead) + "m=video 9 P 97\na=rtpmap:97 H264\n", 1,
       {"Zeph Error(5012): invalid rtpmap line=97 H264", "parse sdp line failed:a=rtpmap:97 H264"}, nullptr},
      {"rtpmap for an unlisted payload", std::string(kHead) + "m=video 9 P 96\na=rtpmap:98 H264/90000\n", 1,
       {"Zeph Error(5012): can not find payload 98 when pase rtpmap"}, nullptr},
      {"rtcp-fb and fmtp for unlisted payloads",
       std::string(kHead) + "m=video 9 P 96\na=rtcp-fb:97 nack\n", 1,
       {"Zeph Error(5012): can not find payload 97 when pase rtcp-fb"}, nullptr},
      {"fmtp unknown payload", std::string(kHead) + "m=video 9 P 96\na=fmtp:95 x=1\n", 1,
       {"Zeph Error(5012): can not find payload 95 when pase fmtp"}, nullptr},
      {"second ice-ufrag ignored",
       std::string(kHead) + "m=audio 9 P 111\na=ice-ufrag:first\na=ice-ufrag:second\na=ice-pwd:p1\na=ice-pwd:p2\n", 0,
       {},
       [](const ZephSdp& s) {
         // Only the first ice-ufrag and the first ice-pwd of a section are kept. The later ones
         // are dropped without an error.
         EXPECT_STREQ(s.media.items[0].ice.ice_ufrag, "first");
         EXPECT_STREQ(s.media.items[0].ice.ice_pwd, "p1");
       }},
      {"not a letter-equals line", std::string(kHead) + "garbage\n", 5012, {"Zeph Error(5012): invalid sdp line=garbage"},
       nullptr},
      {"short media line", std::string(kHead) + "m=audio 9\n", 1,
       {"Zeph Error(1): rtcsdp_parse_media_description error content=m=audio 9"}, nullptr},
      {"short candidate", std::string(kHead) + "m=audio 9 P 111\na=candidate:0 1 udp 1 10.0.0.1 5000 typ\n", 1,
       {"Zeph Error(5012): invalid candidate line=0 1 udp 1 10.0.0.1 5000 typ"}, nullptr},
      {"short ssrc-group", std::string(kHead) + "m=video 9 P 96\na=ssrc-group:FID 1111\n", 1,
       {"Zeph Error(5012): invalid ssrc-group line=FID 1111"}, nullptr},
      {"ssrc msid without value", std::string(kHead) + "m=video 9 P 96\na=ssrc:5 msid:\n", 1,
       {"Zeph Error(5012): invalid ssrc line=5 msid:"}, nullptr},
      {"ssrc without attribute is skipped", std::string(kHead) + "m=video 9 P 96\na=ssrc:5\na=ssrc:6 cname\na=mid:1\n",
       0, {}, [](const ZephSdp& s) {
         // "a=ssrc:5" has no attribute and "a=ssrc:6 cname" has no colon. Neither adds an entry,
         // and parsing still reaches a=mid:1.
         EXPECT_EQ(s.media.items[0].ssrc_infos.count, 0);
         EXPECT_STREQ(s.media.items[0].mid, "1");
       }},
      {"ssrc labels taken from the section msid",
       std::string(kHead) + "m=video 9 P 96\na=msid:stream1 track1\na=ssrc:7 cname:c\n", 0, {},
       [](const ZephSdp& s) {
         // The ssrc line has no msid of its own, so the section's a=msid fills both pairs.
         // "stream1" goes to msid and mslabel, "track1" to msid_tracker and label.
         const ZephSsrcInfo& i = s.media.items[0].ssrc_infos.items[0];
         EXPECT_EQ(i.ssrc, 7u);
         EXPECT_STREQ(i.msid, "stream1");
         EXPECT_STREQ(i.msid_tracker, "track1");
         EXPECT_STREQ(i.mslabel, "stream1");
         EXPECT_STREQ(i.label, "track1");
       }},
      {"session attributes and ignored lines",
       "v=\no=u 7 3 IN IP4 10.0.0.1\ns=name\nb=AS:30\nt=5 6\na=group:BUNDLE 0 1\na=msid-semantic: WMS s1 s2\n"
       "a=ice-ufrag:sess\nm=audio 9 P 111\nb=AS:10\na=fingerprint:sha-1 AA:BB\n",
       0, {}, [](const ZephSdp& s) {
         // An empty v= value reads back as "0". The b= lines at session and media level do not
         // fail the parse.
         EXPECT_STREQ(s.version, "0");
         EXPECT_STREQ(s.session_id, "7");
         EXPECT_STREQ(s.unicast_address, "10.0.0.1");
         EXPECT_EQ(s.start_time, 5);
         EXPECT_EQ(s.stop_time, 6);
         EXPECT_STREQ(s.group_semantics, "BUNDLE");
         ASSERT_EQ(s.group_mids.count, 2);
         // "WMS s1 s2" yields two stream ids, with s2 second, so the WMS token itself is not
         // stored as one.
         ASSERT_EQ(s.msid_stream_ids.count, 2);
         EXPECT_STREQ(s.msid_stream_ids.items[1], "s2");
         EXPECT_STREQ(s.ice.ice_ufrag, "sess");
         // A media-level a=fingerprint is split at the space into algorithm "sha-1" and value
         // "AA:BB".
         EXPECT_STREQ(s.media.items[0].ice.fingerprint_algorithm, "sha-1");
         EXPECT_STREQ(s.media.items[0].ice.fingerprint, "AA:BB");
       }},
  };
  // Each case gets its own log capture and a freshly initialised record, freed after the checks,
  // so no log lines or parsed state carry over. check runs even when the code is nonzero, so it
  // can inspect the partial record.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    ZephSdp sdp;
    zeph_sdp_init(&sdp);
    EXPECT_EQ(zeph_sdp_parse(&sdp, c.text.c_str()), c.want_rc);
    for (const std::string& l : c.want_log) EXPECT_TRUE(log.contains(l)) << l << "\nlog:\n" << log.all();
    if (c.check) c.check(sdp);
    zeph_sdp_free(&sdp);
  }
}

// Applying answers to a session, through the same path as connect (carriage
// returns stripped, the parse's partial result applied).
TEST(SdpApply, Table) {
  // check receives the session after the answer is applied, together with what the hook recorded.
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const ZephRtcSession&, const Applied&)> check;
  } cases[] = {
      {"H.264 then H.265 negotiates H.265",
       std::string(kHead) + "m=video 9 P 125 126\na=rtpmap:125 H264/90000\na=rtpmap:126 H265/90000\n",
       [](const ZephRtcSession& s, const Applied& a) {
         // With H264 on 125 and H265 on 126, both the session and the hook get codec 1. The
         // H.264-only SRS answer below gets 0.
         EXPECT_EQ(s.video_codec, 1);
         EXPECT_EQ(a.video.codec, 1);
         EXPECT_EQ(a.video.clockRate, 90000);
       }},
      {"FID group sets the retransmission SSRC",
       std::string(kHead) + "m=video 9 P 96\na=ssrc:1111 cname:x\na=ssrc:2222 cname:x\na=ssrc-group:FID 1111 2222\n",
       [](const ZephRtcSession& s, const Applied&) {
         // Both ssrc lines become entries, so the count is 2. Only the first one, 1111, receives
         // the FID partner 2222 as rtx_ssrc.
         ASSERT_EQ(s.remote_video_ssrcs.count, 2);
         EXPECT_EQ(s.remote_video_ssrcs.items[0].ssrc, 1111u);
         EXPECT_EQ(s.remote_video_ssrcs.items[0].rtx_ssrc, 2222u);
         EXPECT_EQ(s.remote_video_ssrcs.items[0].fec_ssrc, 0u);
       }},
      {"lower-case fid ignored",
       std::string(kHead) + "m=video 9 P 96\na=ssrc:1111 cname:x\na=ssrc-group:fid 1111 2222\n",
       [](const ZephRtcSession& s, const Applied&) {
         // The group name is matched case-sensitively: "fid" leaves rtx_ssrc at 0, and 2222 never
         // becomes an entry.
         ASSERT_EQ(s.remote_video_ssrcs.count, 1);
         EXPECT_EQ(s.remote_video_ssrcs.items[0].rtx_ssrc, 0u);
       }},
      {"FEC group on audio",
       std::string(kHead) + "m=audio 9 P 111\na=ssrc:10 cname:x\na=ssrc-group:FEC 10 11\n",
       [](const ZephRtcSession& s, const Applied&) {
         // Audio holds a single ssrc record, and the FEC group fills its fec_ssrc with 11.
         EXPECT_EQ(s.remote_audio_ssrcs.ssrc, 10u);
         EXPECT_EQ(s.remote_audio_ssrcs.fec_ssrc, 11u);
       }},
      {"no candidate keeps port 8000", std::string(kHead) + "m=audio 9 P 111\na=rtpmap:111 opus/48000/2\n",
       [](const ZephRtcSession& s, const Applied& a) {
         // With no a=candidate line, remote_port holds 8000. Opus maps to audio codec 3. The video
         // fields stay zero because the answer has no video section.
         EXPECT_EQ(s.remote_port, 8000);
         EXPECT_EQ(a.audio.codec, 3);
         EXPECT_EQ(a.video.codec, 0);  // absent media leave zeros
         EXPECT_EQ(a.video.clockRate, 0);
       }},
      {"last positive candidate port wins",
       std::string(kHead) +
           "m=audio 9 P 111\na=candidate:0 1 udp 1 10.0.0.1 5000 typ host\na=candidate:1 1 udp 1 10.0.0.2 6000 typ "
           "host\na=candidate:2 1 udp 1 10.0.0.3 0 typ host\n",
       [](const ZephRtcSession& s, const Applied&) { EXPECT_EQ(s.remote_port, 6000); }},
      {"twcc needs transport-cc feedback",
       std::string(kHead) + "m=video 9 P 125\na=extmap:5 " ZEPH_SDP_TWCC_URI "\na=rtpmap:125 H264/90000\n",
       [](const ZephRtcSession& s, const Applied&) { EXPECT_EQ(s.twcc_id, -1); }},
      {"application section marks the data channel",
       std::string(kHead) + "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\na=sctp-port:5000\n",
       [](const ZephRtcSession& s, const Applied&) { EXPECT_EQ(s.has_datachannel, 1); }},
      {"malformed answer: the part before the bad line applies",
       std::string(kHead) + "m=audio 9 P 111\na=ice-ufrag:u1\na=ice-pwd:p1\na=rtpmap:111 opus\na=ssrc:9 cname:c\n",
       [](const ZephRtcSession& s, const Applied& a) {
         // The rtpmap without a clock rate stops the parse. The ICE lines before it are applied,
         // the ssrc line after it is not, and the hook still runs once.
         EXPECT_STREQ(s.remote_ice_ufrag, "u1");
         EXPECT_STREQ(s.remote_ice_pwd, "p1");
         EXPECT_EQ(s.remote_audio_ssrcs.ssrc, 0u);
         EXPECT_EQ(a.calls, 1);
       }},
      {"realistic SRS answer", kSrsAnswer,
       [](const ZephRtcSession& s, const Applied& a) {
         // The SRS answer repeats the same ICE credentials and fingerprint in both media sections,
         // and the session holds those values.
         EXPECT_STREQ(s.remote_ice_ufrag, "k3a9x1p2");
         EXPECT_STREQ(s.remote_ice_pwd, "q8w7e6r5t4y3u2i1o0p9a8s7d6f5g4h3");
         EXPECT_STREQ(s.remote_fingerprint_algorithm, "sha-256");
         EXPECT_STREQ(s.remote_fingerprint,
                      "3B:7E:D1:59:AC:6E:BA:1F:3B:D6:92:4B:24:0A:2E:21:7C:54:0D:AE:E4:13:76:2A:34:2E:54:72:0E:41:88:9C");
         // Both candidates name port 8000, so remote_port is 8000.
         EXPECT_EQ(s.remote_port, 8000);
         EXPECT_EQ(s.remote_audio_ssrcs.ssrc, 4211625498u);
         ASSERT_EQ(s.remote_video_ssrcs.count, 1);
         EXPECT_EQ(s.remote_video_ssrcs.items[0].ssrc, 4211625499u);
         EXPECT_EQ(s.video_codec, 0);
         // twcc_id is 3 because extmap:3 carries the transport-wide-cc URI and payload 125 has a
         // transport-cc rtcp-fb line. The case without that feedback line keeps -1.
         EXPECT_EQ(s.twcc_id, 3);
         EXPECT_EQ(s.has_datachannel, 0);
         EXPECT_EQ(a.calls, 1);
         EXPECT_EQ(a.audio.codec, 3);
         EXPECT_EQ(a.audio.sampleRate, 48000);
         EXPECT_EQ(a.audio.clockRate, 48000);
         EXPECT_EQ(a.audio.channels, 2);
         // H264 on payload 125 gives codec 0. The red entry on 114 does not replace it.
         EXPECT_EQ(a.video.codec, 0);
         EXPECT_EQ(a.video.clockRate, 90000);
       }},
  };
  // Each case builds a new fixture, and its destructor closes the session. The hook is wired
  // before create so the session can reach it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionFixture f;
    Applied applied;
    f.config.streams = &applied;
    f.config.setMediaConfig = Applied::hook;
    ASSERT_NE(f.create(), nullptr);
    // The return code is not checked here, because the malformed case still has to apply its
    // partial result.
    zeph_rtc_session_apply_answer_text(f.session, c.text.c_str());
    EXPECT_EQ(applied.calls, 1);
    c.check(*f.session, applied);
  }
}

// The same SRS answer with "\r\n" line ends parses to the same session state.
TEST(SdpApply, CarriageReturnsAreStrippedBeforeParsing) {
  // Builds a CRLF copy by putting '\r' before every '\n', so "v=0\n" becomes "v=0\r\n".
  std::string crlf;
  for (const char* p = kSrsAnswer; *p; ++p) {
    if (*p == '\n') crlf += '\r';
    crlf += *p;
  }
  SessionFixture f;
  ASSERT_NE(f.create(), nullptr);
  zeph_rtc_session_apply_answer_text(f.session, crlf.c_str());
  // Getting exactly "k3a9x1p2" shows the carriage returns were removed, unlike the parse-only case
  // that kept "abcd\r".
  EXPECT_STREQ(f.session->remote_ice_ufrag, "k3a9x1p2");
  EXPECT_EQ(f.session->remote_video_ssrcs.items[0].ssrc, 4211625499u);
  EXPECT_EQ(f.session->twcc_id, 3);
}

// The answer's ICE flavour and a=setup decide our check role and DTLS role.
TEST(SdpApply, IceLiteAndSetupChooseTheRoles) {
  // The lite and setup lines are spliced into the answer text as given. want_full is the expected
  // peer_full_ice, and want_dtls_server the expected dtls_server.
  struct Case {
    const char* name;
    const char* lite;   // session-level line or ""
    const char* setup;  // media-level line or ""
    int32_t want_full;
    int32_t want_dtls_server;
  } cases[] = {
      {"SRS-style: lite, passive", "a=ice-lite\n", "a=setup:passive\n", 0, 0},
      {"full agent, active", "", "a=setup:active\n", 1, 1},
      {"full agent, actpass", "", "a=setup:actpass\n", 1, 0},
      {"full agent, no setup", "", "", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lite line goes before m=, so it sits at session level. The setup line goes inside the
    // audio section.
    const std::string answer = std::string(kHead) + c.lite + "m=audio 9 UDP/TLS/RTP/SAVPF 111\na=ice-ufrag:u\na=ice-pwd:p\n" +
                               c.setup + "a=rtpmap:111 opus/48000/2\n";
    SessionFixture f;
    ASSERT_NE(f.create(), nullptr);
    ASSERT_EQ(zeph_rtc_session_apply_answer_text(f.session, answer.c_str()), 0);
    // An ice-lite answer gives peer_full_ice 0. Only a=setup:active makes this end the DTLS
    // server; passive, actpass and a missing line all leave dtls_server at 0.
    EXPECT_EQ(f.session->peer_full_ice, c.want_full);
    EXPECT_EQ(f.session->dtls_server, c.want_dtls_server);
  }
}
