/*
 * Checks the log's level filter, line prefixes, level clamping and truncation, through a sink that
 * keeps each delivered line in a vector. Every test starts and ends at level 1 with the sink set
 * and cleared by the fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"

namespace {

struct Captured {
  std::vector<std::string> lines;
};

void capture(const char* line, int32_t length, void* user) {
  static_cast<Captured*>(user)->lines.emplace_back(line, static_cast<size_t>(length));
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zeph_log_set_sink(capture, &out_);
    // At level 1 only level-1 messages pass, so the warning and the trace below are filtered out.
    zeph_set_log_level(1);
  }
  void TearDown() override {
    zeph_log_set_sink(nullptr, nullptr);
    zeph_set_log_level(1);
  }
  Captured out_;
};

TEST_F(LogTest, LevelFiltersPrefixedAndTraceButNeverErrors) {
  zeph_log(2, "warn %d", 1);
  zeph_trace(5, "trace\n");
  EXPECT_TRUE(out_.lines.empty());
  // An error is logged whatever the level, and zeph_error returns the code it was given.
  EXPECT_EQ(zeph_error(5011, "requires %d bytes", 4), 5011);
  ASSERT_EQ(out_.lines.size(), 1u);
  EXPECT_EQ(out_.lines[0], "Zeph Error(5011): requires 4 bytes\n");
}

TEST_F(LogTest, PrefixedFormats) {
  zeph_set_log_level(5);
  zeph_log(3, "x");
  zeph_log(1, "bad");
  zeph_trace(5, "plain %s", "text");
  ASSERT_EQ(out_.lines.size(), 3u);
  EXPECT_EQ(out_.lines[0], "Zeph INFO: x\n");
  // "[hh:mm:ss] Zeph ERROR: bad\n"
  const std::string& e = out_.lines[1];
  // The error line carries the time of day, so only its length, the colons and the text after the
  // bracket are compared.
  ASSERT_EQ(e.size(), std::string("[00:00:00] Zeph ERROR: bad\n").size());
  EXPECT_EQ(e[0], '[');
  EXPECT_EQ(e[3], ':');
  EXPECT_EQ(e[6], ':');
  EXPECT_EQ(e.substr(9), "] Zeph ERROR: bad\n");
  // Trace output has no prefix and no newline added.
  EXPECT_EQ(out_.lines[2], "plain text");
}

TEST_F(LogTest, LevelAboveFiveMeansFive) {
  zeph_set_log_level(9);
  // Levels are clamped to at most 5.
  EXPECT_EQ(zeph_get_log_level(), 5);
}

TEST_F(LogTest, LongTextIsCutAt4095Characters) {
  zeph_set_log_level(5);
  std::string big(6000, 'a');
  zeph_trace(5, "%s", big.c_str());
  ASSERT_EQ(out_.lines.size(), 1u);
  // 6000 characters in, 4095 out.
  EXPECT_EQ(out_.lines[0].size(), 4095u);
}

}  // namespace
