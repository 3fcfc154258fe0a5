/*
 * Checks that webrtc and rtmp play URLs parse into a ZephUrl record, using a resolver that never
 * leaves the machine and a log sink that collects each emitted line. SetUp installs both and
 * raises the log level, and TearDown puts back the default resolver, no sink and level 1, so later
 * tests see neither. The table test compares the return code, each field and the single log line,
 * or the silence, expected for each URL. The second test drops the fixture resolver to show the
 * default one accepting dotted addresses.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "player/url.h"
#include "base/log.h"

namespace {

// Never leaves the machine: dotted addresses stand for themselves, one test
// name resolves, everything else fails as an unknown host would.
int32_t test_resolver(const char* host, char* out, size_t outSize) {
  // A dotted IPv4 host is copied unchanged, and snprintf cuts it to outSize.
  struct in_addr a;
  if (inet_pton(AF_INET, host, &a) == 1) {
    snprintf(out, outSize, "%s", host);
    return 0;
  }
  // The only name that resolves; the port 1990 case uses it to show that the server field holds
  // the resolved address, not the name.
  if (strcmp(host, "receiver.example.net") == 0) {
    snprintf(out, outSize, "%s", "127.0.0.9");
    return 0;
  }
  return -1;
}

// user is the vector given to zeph_log_set_sink; the line is copied by length, so it need not end
// in NUL.
void capture(const char* line, int32_t length, void* user) {
  static_cast<std::vector<std::string>*>(user)->emplace_back(line, static_cast<size_t>(length));
}

class UrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zeph_url_set_resolver(test_resolver);
    zeph_log_set_sink(capture, &lines_);
    // Level 5 for the test lets the warning and error lines compared in the table reach the sink.
    zeph_set_log_level(5);
  }
  void TearDown() override {
    zeph_url_set_resolver(nullptr);
    zeph_log_set_sink(nullptr, nullptr);
    zeph_set_log_level(1);
  }
  std::vector<std::string> lines_;
};

TEST_F(UrlTest, ExamplesAndMessages) {
  // Each pair of lengths sits just inside and just outside a limit: 256 against the 255-character
  // hostname warning, 255 against the 29-character record field, 19 and 20 for the application,
  // 127 and 128 for the stream.
  const std::string longHost(256, 'h');
  const std::string host255(255, 'h');
  const std::string app19(19, 'a'), app20(20, 'a');
  const std::string stream127(127, 's'), stream128(128, 's');
  struct Case {
    std::string url;
    int32_t rc;
    int32_t netType, port;
    std::string server, app, stream;
    // Matched against the end of the captured line, which may carry a prefix before this text.
    std::string log;  // the one expected line's text, or empty for silence
  } cases[] = {
      {"webrtc://192.168.1.20/live/livestream", 0, 2, 1985, "192.168.1.20", "live", "livestream", ""},
      {"webrtc://10.0.0.5/live/livestream", 0, 2, 1985, "10.0.0.5", "live", "livestream", ""},
      {"webrtc://h:8000/a/b/c/d/e", 0, 2, 8000, "h", "a/b/c", "d/e", ""},
      {"webrtc://h/a", 0, 2, 1985, "h", "a", "", ""},
      {"webrtc://h/a/b/c", 0, 2, 1985, "h", "a/b", "c", ""},
      {"webrtc://h/live/", 0, 2, 1985, "h", "live", "", ""},
      {"webrtc://receiver.example.net:1990/live/x", 0, 2, 1990, "127.0.0.9", "live", "x", ""},
      {"rtmp://host", 0, 0, 1935, "host", "", "", "Zeph WARNING: No application or playpath in URL!\n"},
      {"rtmp://h:0/app/s", 0, 0, 0, "h", "app", "s", ""},
      {"webrtc://h:70000/a/b", 0, 2, 1985, "h", "a", "b", "Zeph WARNING: Invalid port number!\n"},
      {"webrtc://h:-1/a/b", 0, 2, 1985, "h", "a", "b", "Zeph WARNING: Invalid port number!\n"},
      {"webrtc://h:/a/b", 0, 2, 1985, "h", "a", "b", "Zeph WARNING: Invalid port number!\n"},
      {"srt://x/y", 1, 0, 0, "", "", "", ""},
      {"WEBRTC://x/y", 1, 0, 0, "", "", "", ""},
      {"webrtc:/x", 1, 0, 0, "", "", "", "ERROR: Srs Webrt URL: No :// in url!\n"},
      {"webrtc://", 1, 2, 1985, "", "", "", "Zeph WARNING: No hostname in URL!\n"},
      {"webrtc:///live/x", 1, 2, 1985, "", "", "", "Zeph WARNING: No hostname in URL!\n"},
      {"webrtc://" + longHost + "/live/x", 0, 2, 1985, "", "live", "x",
       "Zeph WARNING: Hostname exceeds 255 characters!\n"},
      // Fields that do not fit the record are refused, never cut.
      {"webrtc://" + host255 + "/live/x", 1, 0, 0, "", "", "",
       "ERROR: Hostname longer than 29 characters cannot be held!\n"},
      {"webrtc://h/" + app19 + "/s", 0, 2, 1985, "h", app19, "s", ""},
      {"webrtc://h/" + app20 + "/s", 1, 0, 0, "", "", "",
       "ERROR: Application name longer than 19 characters cannot be held!\n"},
      {"webrtc://h/live/" + stream127, 0, 2, 1985, "h", "live", stream127, ""},
      {"webrtc://h/live/" + stream128, 1, 0, 0, "", "", "",
       "ERROR: Stream name longer than 127 characters cannot be held!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 60));
    lines_.clear();
    ZephUrl url;
    // A parse that did not clear the record first would leave "stale" where these cases expect an
    // empty application.
    snprintf(url.app, sizeof(url.app), "%s", "stale");  // the record is cleared before each parse
    // Refused URLs show either the fully cleared record (netType 0, port 0) or, in the no-hostname
    // cases, the net type and default port already set.
    EXPECT_EQ(url.parse(c.url.c_str()), c.rc);
    EXPECT_EQ(url.netType, c.netType);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(std::string(url.server), c.server);
    EXPECT_EQ(std::string(url.app), c.app);
    EXPECT_EQ(std::string(url.stream), c.stream);
    if (c.log.empty()) {
      // gtest evaluates the streamed message only when the check fails, and then lines_ is not
      // empty, so lines_[0] is in range.
      EXPECT_TRUE(lines_.empty()) << lines_[0];
    } else {
      ASSERT_EQ(lines_.size(), 1u);
      const std::string& line = lines_[0];
      // Keeps the substr below from starting before the beginning of the line.
      ASSERT_GE(line.size(), c.log.size());
      EXPECT_EQ(line.substr(line.size() - c.log.size()), c.log);
    }
  }
}

TEST_F(UrlTest, SystemResolverTakesDottedAddressesAsTheyAre) {
  // With a null resolver the parse goes through the default one.
  zeph_url_set_resolver(nullptr);
  ZephUrl url;
  ASSERT_EQ(url.parse("webrtc://127.0.0.1:1985/live/livestream"), 0);
  EXPECT_STREQ(url.server, "127.0.0.1");
  char out[16];
  EXPECT_EQ(zeph_url_resolve_default("127.0.0.2", out, sizeof(out)), 0);
  EXPECT_STREQ(out, "127.0.0.2");
}

}  // namespace
