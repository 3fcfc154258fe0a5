// lumivane-send's plain parts: the command line, projection codes read back
// against the receiver's own encoder, description parsing, the signaling
// body, the H.264 publishing plan, the live source's key frames in each codec
// and the test pattern.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "service/projection_code.h"
#include "tools/sender/frame_stamp.h"
#include "tools/sender/h265_units.h"
#include "tools/sender/live_source.h"
#include "tools/sender/projection_decode.h"
#include "tools/sender/renderer_control.h"
#include "tools/sender/sender_options.h"
#include "tools/sender/sender_run.h"
#include "tools/sender/signaling_server.h"
#include "tools/sender/test_pattern.h"

namespace {

// Runs the option parser on a made-up command line with the program name put in front as argv[0].
bool parse(std::vector<std::string> args, SenderOptions* o, std::string* error) {
  args.insert(args.begin(), "lumivane-send");
  std::vector<char*> argv;
  // argv points into the strings of the local copy `args`, which outlive the call; &a[0] gives the
  // mutable char* that argv needs.
  for (std::string& a : args) argv.push_back(&a[0]);
  return parse_sender_options(static_cast<int>(argv.size()), argv.data(), o, error);
}

}  // namespace

// Every option at once must parse; the same `o` is then reused for a second parse.
TEST(SenderOptions, AcceptsEveryOptionAndRejectsBadValues) {
  SenderOptions o;
  std::string error;
  ASSERT_TRUE(parse({"--code", "zndysi", "--port", "1990", "--duration", "2.5", "--size", "320x240", "--fps", "25",
                     "--address", "192.168.1.2", "--interface", "veth0", "--search", "4", "--file", "a.mp4",
                     "--stamp", "--rotate-at", "1.5"},
                    &o, &error))
      << error;
  EXPECT_EQ(o.code, "zndysi");
  EXPECT_EQ(o.port, 1990);
  EXPECT_DOUBLE_EQ(o.duration, 2.5);
  EXPECT_EQ(o.width, 320);
  EXPECT_EQ(o.height, 240);
  EXPECT_EQ(o.fps, 25);
  EXPECT_EQ(o.address, "192.168.1.2");
  EXPECT_EQ(o.interface_name, "veth0");
  EXPECT_EQ(o.search_seconds, 4);
  EXPECT_EQ(o.file, "a.mp4");
  EXPECT_TRUE(o.stamp);
  EXPECT_DOUBLE_EQ(o.rotate_at, 1.5);
  // With no --codec, codec stays 0 (H.264) and codec_given stays false.
  EXPECT_EQ(o.codec, 0);
  EXPECT_FALSE(o.codec_given);
  // A second parse into the same options turns on H.265 (codec 1) with 10 bits and marks the codec
  // as given.
  ASSERT_TRUE(parse({"--codec", "h265", "--bit-depth", "10"}, &o, &error)) << error;
  EXPECT_EQ(o.codec, 1);
  EXPECT_TRUE(o.codec_given);
  EXPECT_EQ(o.bit_depth, 10);

  // Refused: ports 0 and 70000, an option without its value, a negative or non-numeric duration,
  // width 321, a 10x10 size, fps 0, --list or --url together with --code, an unknown option,
  // --rotate-at 0, an unknown codec, depths 9 and 12, and 10 bits without H.265 or together with
  // --file.
  const std::vector<std::vector<std::string>> bad = {
      {"--port", "0"},          {"--port", "70000"},    {"--port"},          {"--duration", "-1"},
      {"--duration", "x"},      {"--size", "321x240"},  {"--size", "10x10"}, {"--fps", "0"},
      {"--list", "--code", "b"}, {"--url", "u", "--code", "b"}, {"--bogus"}, {"--rotate-at", "0"},
      {"--codec", "vp8"}, {"--bit-depth", "9"}, {"--bit-depth", "12"}, {"--bit-depth", "10"},
      {"--codec", "h264", "--bit-depth", "10"}, {"--file", "a.mp4", "--codec", "h265", "--bit-depth", "10"},
  };
  for (const auto& args : bad) {
    // Cleared, so each case must write its own message.
    error.clear();
    EXPECT_FALSE(parse(args, &o, &error)) << args[0];
    EXPECT_FALSE(error.empty());
    // Each error fits on one line.
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
  }
}

// The usage text must name every option.
TEST(SenderOptions, HelpNamesEveryOption) {
  const std::string usage = sender_usage();
  for (const char* name : {"--list", "--url", "--code", "--file", "--duration", "--size", "--fps", "--port",
                           "--address", "--interface", "--search", "--stamp", "--rotate-at", "--codec", "--bit-depth",
                           "--help", "--version"}) {
    EXPECT_NE(usage.find(name), std::string::npos) << name;
  }
}

// Fixed codes decode to the listed address and port; each malformed code in the second list
// returns -1.
TEST(ProjectionCode, KnownCodes) {
  struct Case {
    const char* code;
    const char* address;
    uint16_t port;
  } cases[] = {
      {"zndysi", "192.168.1.100", 49152}, {"zndysj", "192.168.1.100", 49153}, {"r", "10.0.0.1", 49152},
      {"yadkge", "172.16.0.0", 49152},    {"zpozvz", "192.168.255.255", 49168},
  };
  for (const Case& c : cases) {
    std::string address;
    uint16_t port = 0;
    ASSERT_EQ(projection_code_decode(c.code, &address, &port), 0) << c.code;
    EXPECT_EQ(address, c.address) << c.code;
    EXPECT_EQ(port, c.port) << c.code;
  }
  std::string address;
  uint16_t port = 0;
  for (const char* bad : {"", "zpozwa", "Zndysi", "znd-si", "abc", "zzzzzzzz"}) {
    EXPECT_EQ(projection_code_decode(bad, &address, &port), -1) << bad;
  }
}

// Whatever the receiver encodes, the sender reads back: addresses across the
// three private ranges and every port the code can carry.
TEST(ProjectionCode, RoundTripsTheReceiversEncoder) {
  // 10 addresses across 10/8, 172.16/12 and 192.168/16, times the 17 ports from 49152 to 49168,
  // gives 170 round trips.
  const char* addresses[] = {"10.0.0.1",      "10.1.2.3",     "10.255.255.255", "172.16.0.1",    "172.20.30.40",
                             "172.31.255.255", "192.168.0.1", "192.168.213.1",  "192.168.100.7", "192.168.255.254"};
  for (const char* a : addresses) {
    for (uint32_t p = 49152; p <= 49168; ++p) {
      char code[16] = {0};
      // The receiver's own encoder writes a code into a zeroed 16-byte buffer and returns 0, and
      // the sender's decoder must give back the same address and port.
      ASSERT_EQ(getProjectionCodeByIp(a, p, code, sizeof(code)), 0) << a << ":" << p;
      std::string address;
      uint16_t port = 0;
      ASSERT_EQ(projection_code_decode(code, &address, &port), 0) << code;
      EXPECT_EQ(address, a) << code;
      EXPECT_EQ(port, p) << code;
    }
  }
}

TEST(RendererDescription, UrlsAndServices) {
  std::string host;
  uint16_t port = 0;
  // Host and port are taken from an explicit port; without one, the port becomes 80.
  ASSERT_TRUE(parse_http_ipv4_url("http://192.168.1.5:49152/description.xml", &host, &port));
  EXPECT_EQ(host, "192.168.1.5");
  EXPECT_EQ(port, 49152);
  ASSERT_TRUE(parse_http_ipv4_url("http://10.0.0.2/x", &host, &port));
  EXPECT_EQ(port, 80);
  // Refused: another scheme, a host name instead of IPv4, port 0, a non-numeric port and a bare
  // scheme.
  for (const char* bad : {"https://1.2.3.4/", "http://example.com/", "http://1.2.3.4:0/", "http://1.2.3.4:x/", "ftp://"})
    EXPECT_FALSE(parse_http_ipv4_url(bad, &host, &port)) << bad;

  // Three services; one control URL has a leading slash and one does not.
  const std::string xml =
      "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
      "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType><friendlyName>Living room</friendlyName>"
      "<UDN>uuid:1234</UDN><serviceList>"
      "<service><serviceType>urn:schemas-upnp-org:service:RenderingControl:1</serviceType>"
      "<controlURL>/rc_control</controlURL></service>"
      "<service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>"
      "<controlURL>/upnp/control/avt</controlURL></service>"
      "<service><serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType>"
      "<controlURL>cms_control</controlURL></service>"
      "</serviceList></device></root>";
  RendererInfo r;
  std::string error;
  ASSERT_TRUE(parse_renderer_description("http://192.168.1.5:49152/description.xml", xml, &r, &error)) << error;
  EXPECT_EQ(r.friendly_name, "Living room");
  EXPECT_EQ(r.udn, "uuid:1234");
  EXPECT_EQ(r.host, "192.168.1.5");
  EXPECT_EQ(r.avt_control, "http://192.168.1.5:49152/upnp/control/avt");
  EXPECT_EQ(r.cms_control, "http://192.168.1.5:49152/cms_control");

  std::string no_avt = xml;
  // Replaces the 11 characters of "AVTransport", so no AVTransport service is left and the
  // description is refused; unfinished XML is refused too.
  no_avt.replace(no_avt.find("AVTransport"), 11, "Xransport");
  EXPECT_FALSE(parse_renderer_description("http://192.168.1.5:49152/d.xml", no_avt, &r, &error));
  EXPECT_FALSE(parse_renderer_description("http://192.168.1.5:49152/d.xml", "<root", &r, &error));
}

TEST(SignalingBody, OfferUnescapedAndRefusals) {
  EXPECT_EQ(signaling_offer_from_body(
                "{\"api\":\"http://1.2.3.4:1985/rtc/v1/play/\",\"clientip\":null,\"sdp\":\"v=0\\r\\no=- 1\\r\\n\"}"),
            "v=0\r\no=- 1\r\n");
  EXPECT_EQ(signaling_offer_from_body("{\"sdp\" : \"a\\\"b\\\\c\\/d\"}"), "a\"b\\c/d");
  for (const char* bad : {"{}", "{\"sdp\":null}", "{\"sdp\":\"unterminated", "{\"sdp\":\"\\u0041\"}"}) {
    EXPECT_EQ(signaling_offer_from_body(bad), "") << bad;
  }
  // The first 22 characters are the status line; Content-Length counts the 2 bytes of "no".
  const std::string reply = signaling_plain_reply(403, "Forbidden", "no");
  EXPECT_EQ(reply.compare(0, 22, "HTTP/1.1 403 Forbidden"), 0);
  EXPECT_NE(reply.find("Content-Length: 2\r\n\r\nno"), std::string::npos);
}

// Port 1985 is left out of the URI and any other port is appended after a colon.
TEST(CastUri, PortOnlyWhenNotTheDefault) {
  EXPECT_EQ(cast_uri("192.168.1.2", 1985), "192.168.1.2");
  EXPECT_EQ(cast_uri("192.168.1.2", 1990), "192.168.1.2:1990");
}

// The stream mixes 4-byte and 3-byte start codes.
TEST(H264Units, SplitAndPublishPlan) {
  const uint8_t stream[] = {0, 0, 0, 1, 0x09, 0xF0,                          // AUD
                            0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xAA,          // SPS
                            0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,                   // PPS
                            0, 0, 1, 0x06, 0x05, 0x01, 0x80,                   // SEI
                            0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x00,             // IDR (trailing zeros dropped)
                            0, 0, 0, 1, 0x41, 0x9A, 0x01};                     // non-IDR slice
  std::vector<NalUnit> units = annexb_split(stream, sizeof(stream));
  // Six units with their start codes removed; the two zero bytes after the IDR go with the next
  // start code, not the slice.
  ASSERT_EQ(units.size(), 6u);
  EXPECT_EQ(units[1], (NalUnit{0x67, 0x42, 0xC0, 0x1E, 0xAA}));
  EXPECT_EQ(units[4], (NalUnit{0x65, 0x88, 0x84}));

  // AUD and SEI get no entry and SPS and PPS fold into one configuration, leaving config, IDR and
  // delta slice.
  std::vector<PublishedUnit> plan = h264_publish_plan(units);
  ASSERT_EQ(plan.size(), 3u);
  // Five header bytes, then version 1, profile, compatibility and level copied from SPS bytes 1 to
  // 3, 0xFF, 0xE1 for one SPS, its 2-byte length 5 and bytes, then one PPS with length 4.
  const std::vector<uint8_t> config = {0x17, 0, 0, 0, 0, 0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0x00, 0x05,
                                       0x67, 0x42, 0xC0, 0x1E, 0xAA, 0x01, 0x00, 0x04, 0x68, 0xCE, 0x3C, 0x80};
  // Frame types: 9 configuration, 1 key slice, 0 delta slice.
  EXPECT_EQ(plan[0].frame_type, 9);
  EXPECT_EQ(plan[0].bytes, config);
  EXPECT_EQ(plan[1].frame_type, 1);
  EXPECT_EQ(plan[2].frame_type, 0);

  // A delta picture alone: just its slice. An SPS without a PPS makes no configuration.
  EXPECT_EQ(h264_publish_plan({units[5]}).size(), 1u);
  // An SPS without a PPS adds no configuration, so only the slice is published.
  EXPECT_EQ(h264_publish_plan({units[1], units[5]}).size(), 1u);
  // A 300-byte SPS yields an empty record even with a valid PPS.
  EXPECT_TRUE(h264_config_record(NalUnit(300, 0x67), units[2]).empty());
}

// Key frames only where they are due: the first picture, the one after a
// receiver's request and the first of each turn, each an IDR behind its
// parameter sets, in every codec and depth the pattern is sent in.
TEST(LiveSourceKeyFrames, FirstAskedForAndTurnedPicturesOnly) {
  // H.264 at 8 bits, H.265 at 8 and 10 bits.
  struct Case {
    int32_t codec, bits;
  } cases[] = {{0, 8}, {1, 8}, {1, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "codec " << c.codec << " bits " << c.bits);
    LiveSource source;
    std::string error;
    ASSERT_TRUE(source.open(192, 108, 10, /*key_on_request=*/true, &error, c.codec, c.bits)) << error;
    // At 10 fps a turn every 3 s falls on picture 30.
    source.rotate_every(3.0);  // picture 30 turns
    std::vector<int> keys;
    int pictures = 0;
    MediaItem item;
    // Audio items are skipped; 40 pictures cover 4 s.
    while (pictures < 40 && source.next(&item, &error)) {
      if (!item.video) continue;
      // Asked after picture 20 is already out, so picture 21 is the key, which gives keys {0, 21,
      // 30}.
      if (pictures == 20) source.request_key_frame();  // takes effect with the next picture
      if (item.key) {
        keys.push_back(pictures);
        const std::vector<PublishedUnit> plan = video_publish_plan(c.codec, item.units);
        ASSERT_GE(plan.size(), 2u);
        EXPECT_EQ(plan[0].frame_type, 9) << "parameter sets before key picture " << pictures;
        EXPECT_EQ(plan[1].frame_type, 1);
        // The H.265 NAL type is in bits 1 to 6 of the first byte, where 19 and 20 are the IDR
        // types; in H.264, type 5 is IDR.
        const int32_t type = c.codec == 1 ? h265_nal_type(plan[1].bytes) : h264_nal_type(plan[1].bytes);
        EXPECT_TRUE(c.codec == 1 ? (type == 19 || type == 20) : type == 5) << "not an IDR: type " << type;
      } else {
        // A delta picture publishes exactly one slice, with no parameter sets.
        EXPECT_EQ(video_publish_plan(c.codec, item.units).size(), 1u) << "one slice, picture " << pictures;
      }
      ++pictures;
    }
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(keys, (std::vector<int>{0, 21, 30}));
  }
  // H.264 is sent in 8 bits only.
  LiveSource source;
  std::string error;
  // Opening H.264 at 10 bits fails with a message.
  EXPECT_FALSE(source.open(192, 108, 10, false, &error, 0, 10));
  EXPECT_FALSE(error.empty());
}

TEST(TestPattern, QuadrantsBandAndMovingSquare) {
  const int w = 640, h = 360, fps = 30;
  // Quadrant centres, at a quarter and three quarters across and a fifth and four fifths down, are
  // compared in kPatternQuadrants order.
  EXPECT_EQ(test_pattern_rgb_at(w, h, 0, fps, w / 4, h / 5).r, kPatternQuadrants[0].r);
  EXPECT_EQ(test_pattern_rgb_at(w, h, 0, fps, 3 * w / 4, h / 5).g, kPatternQuadrants[1].g);
  EXPECT_EQ(test_pattern_rgb_at(w, h, 0, fps, w / 4, 4 * h / 5).b, kPatternQuadrants[2].b);
  EXPECT_EQ(test_pattern_rgb_at(w, h, 0, fps, 3 * w / 4, 4 * h / 5).r, kPatternQuadrants[3].r);
  // The square moves along the band.
  auto square_left = [&](int64_t index) {
    for (int x = 0; x < w; ++x)
      if (test_pattern_rgb_at(w, h, index, fps, x, h / 2).r == kPatternSquare.r) return x;
    return -1;
  };
  // On the band row h/2 the square starts at x = 0 on picture 0 and is further right on picture 15
  // than on picture 5.
  EXPECT_EQ(square_left(0), 0);
  EXPECT_GT(square_left(15), square_left(5));

  // The I420 planes hold the colours (BT.601 limited range).
  std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4);
  test_pattern_fill(w, h, 7, fps, y.data(), w, u.data(), w / 2, v.data(), w / 2);
  // The BT.601 limited-range luma of RGB (200, 40, 40) is 16 + 19236.96 / 255 ≈ 91.4.
  EXPECT_NEAR(y[(h / 5) * w + w / 4], 16 + (65.481 * 200 + 128.553 * 40 + 24.966 * 40) / 255.0, 1.0);
  // Chroma (w/8, h/10) covers luma (w/4, h/5), the top-left quadrant; (w/8, 2h/5) covers the
  // bottom-left one.
  EXPECT_GT(v[(h / 10) * (w / 2) + w / 8], 180);  // red: strong V
  EXPECT_GT(u[(2 * h / 5) * (w / 2) + w / 8], 180);  // blue: strong U

  // The tone: a sine at the level asked for.
  std::vector<int16_t> pcm(960 * 2);
  test_tone_fill(pcm.data(), 960, 2, 0, 48000);
  int16_t peak = 0;
  for (size_t i = 0; i < pcm.size(); i += 2) {
    // Both channels carry the same sample, and the peak is tracked on the left one.
    EXPECT_EQ(pcm[i], pcm[i + 1]);
    peak = std::max<int16_t>(peak, pcm[i]);
  }
  EXPECT_NEAR(peak, 32767 * kToneLevel, 50);
  // The sine starts at zero.
  EXPECT_EQ(pcm[0], 0);
}

// The capture stripe drawn into a test picture, then shown scaled (nearest
// neighbour, as a screenshot of a letterboxed picture would be) at an offset
// on a larger surface, is read back; a damaged or missing stripe is not.
TEST(FrameStamp, ReadsBackScaledAndRejectsDamage) {
  // Picture size, size shown on screen and the milliseconds to stamp.
  struct Case {
    int32_t w, h;          // picture
    int32_t sw, sh;        // on screen
    int64_t ms;
  };
  // The last two cases straddle 40 bits: 2^40 − 1 survives, while 2^40 is stored as 0.
  const Case cases[] = {
      {640, 360, 640, 360, 1765800000123},
      {640, 360, 1280, 720, 1765800000124},
      {1280, 720, 960, 540, (1LL << 40) - 1},  // the highest 40-bit value
      {1920, 1080, 1280, 720, 1LL << 40},      // wraps to 0 in the stripe
  };
  for (const Case& c : cases) {
    // Flat planes of 90, 60 and 200, so the stripe stands out from the picture.
    std::vector<uint8_t> y(static_cast<size_t>(c.w * c.h), 90), u(static_cast<size_t>(c.w * c.h / 4), 60),
        v(static_cast<size_t>(c.w * c.h / 4), 200);
    frame_stamp_draw(c.w, c.h, c.ms, y.data(), c.w, u.data(), c.w / 2, v.data(), c.w / 2);
    // The stripe writes neutral chroma at the top left; the middle row keeps its 90.
    EXPECT_EQ(u[0], 128);
    EXPECT_EQ(y[static_cast<size_t>(c.w * (c.h / 2))], 90) << "below the stripe the picture is untouched";
    const int32_t left = 37, top = 11;
    auto luma = [&](int32_t x, int32_t yy) {
      // Nearest-neighbour lookup from screen to picture; with 640 shown at 1280, screen x = left +
      // 100 reads picture x 50.
      const int32_t px = (x - left) * c.w / c.sw, py = (yy - top) * c.h / c.sh;
      return static_cast<int32_t>(y[static_cast<size_t>(py * c.w + px)]);
    };
    uint64_t read = 0;
    ASSERT_TRUE(frame_stamp_read(left, top, c.sw, c.sh, luma, &read)) << c.w << "x" << c.h;
    // The stripe holds only the low 40 bits.
    EXPECT_EQ(read, static_cast<uint64_t>(c.ms) & ((1ULL << 40) - 1));
    // Unwrapping against a clock 250 ms later restores the full value, so a stored 0 becomes 2^40
    // again.
    EXPECT_EQ(frame_stamp_unwrap(read, c.ms + 250), c.ms) << "a stamp a quarter second old";

    // One data block flipped: the check byte no longer fits.
    const int32_t k = 2 + 17;
    // Across the stripe's height, every luma sample of block column k is flipped, bright to 16 and
    // dark to 235.
    for (int32_t row = 0; row < c.h / kStampHeightDivisor; ++row) {
      for (int32_t x = k * c.w / kStampBlocks; x < (k + 1) * c.w / kStampBlocks; ++x) {
        uint8_t& p = y[static_cast<size_t>(row * c.w + x)];
        p = p > 128 ? 16 : 235;
      }
    }
    // The damaged stripe must be rejected.
    EXPECT_FALSE(frame_stamp_read(left, top, c.sw, c.sh, luma, &read));
  }
  // A picture without a stripe.
  auto flat = [](int32_t, int32_t) { return 120; };
  uint64_t read = 0;
  // A flat picture has no stripe to read.
  EXPECT_FALSE(frame_stamp_read(0, 0, 640, 360, flat, &read));
}
