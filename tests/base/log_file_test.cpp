#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "base/log.h"

// The log file opens once per process, so this runs in a process of its own.
// It goes to the folder the program names, never into the working directory.
TEST(LogFile, OpensOnceInItsFolderTruncatesAndReceivesLines) {
  char dir[] = "/tmp/zephlogXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  char work[] = "/tmp/zephcwdXXXXXX";
  ASSERT_NE(mkdtemp(work), nullptr);
  ASSERT_EQ(chdir(work), 0);
  {
    std::ofstream old(std::string(dir) + "/zeph_log.log");
    old << "stale content\n";
  }
  zeph_set_log_directory(dir);
  zeph_open_log_file(1);
  zeph_error(7, "first");
  zeph_open_log_file(1);  // already on: the open file stays as it is
  zeph_set_log_level(3);
  zeph_log(3, "second");
  zeph_close_log_file();
  zeph_open_log_file(1);  // never reopened in this process
  zeph_log(3, "after close");

  std::ifstream in(std::string(dir) + "/zeph_log.log");
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  EXPECT_EQ(text.find("stale"), std::string::npos);
  EXPECT_NE(text.find("] Zeph Error(7): first\n"), std::string::npos);
  EXPECT_EQ(text[0], '[');
  EXPECT_NE(text.find("Zeph INFO: second\n"), std::string::npos);
  EXPECT_EQ(text.find("after close"), std::string::npos);
  EXPECT_EQ(std::ifstream(std::string(work) + "/zeph_log.log").good(), false);
  std::remove((std::string(dir) + "/zeph_log.log").c_str());
  rmdir(dir);
  rmdir(work);
}
