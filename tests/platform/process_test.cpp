/*
 * Tests two process helpers: the lookup of the running executable's directory, and the start of a
 * program detached in its own session. The executable lookup is compared with the build folder of
 * the tests and then checked with a buffer too small to hold it. Each spawn test works in its own
 * directory made by mkdtemp and removed in TearDown. The success case writes a shell script under
 * a shell-hostile name; the script reports its argument count, pid and session id to a marker
 * file, and the test polls for that file. The failure case expects -1 for paths that are missing,
 * not executable, unrunnable, empty or null.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process_path.h"
#include "platform/process_spawn.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ProcessPath, ExecutableDirIsTheTestBinaryFolder) {
  char dir[PATH_MAX];
  ASSERT_EQ(zeph_process_executable_dir(dir, sizeof(dir)), 0);
  // canonical resolves symlinks and ".." on both sides, so equal folders compare equal.
  EXPECT_EQ(fs::canonical(dir), fs::canonical(LUMIVANE_BINARY_DIR "/tests/platform"));
  char small[4];
  EXPECT_EQ(zeph_process_executable_dir(small, sizeof(small)), -1);
  // A failed lookup leaves an empty string in the buffer.
  EXPECT_STREQ(small, "");
}

class ProcessSpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumivane-spawn-XXXXXX";
    // mkdtemp replaces the X characters in place, so tmpl then holds the created path.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The error_code overload keeps a cleanup failure from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(ProcessSpawnTest, StartsTheProgramAloneInItsOwnSession) {
  // A name that a shell would read as commands must reach exec as it is.
  fs::path program = dir_ / "setup; touch INJECTED $(id).sh";
  fs::path marker = dir_ / "marker";
  {
    // The script writes a .tmp file and renames it, so the marker appears only when complete and
    // the polling loop never reads half a line.
    std::ofstream out(program);
    // Arguments, own pid and session id (the fourth field after the command
    // name in /proc/<pid>/stat; the name itself may hold spaces).
    out << "#!/bin/sh\nset -- $# $$ $(sed 's/.*) //' /proc/$$/stat | cut -d' ' -f4)\necho \"$@\" > '" << marker.string()
        << ".tmp'\nmv '" << marker.string() << ".tmp' '" << marker.string() << "'\n";
  }
  // Gives the owner execute permission; without it the spawn fails, as FailsWhenNothingCanRun
  // shows.
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_EQ(zeph_process_spawn_detached(program.c_str()), 0);
  // The child is detached and cannot be waited for, so the test polls every 5 ms for up to 10
  // seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(marker));
  std::istringstream fields(read_file(marker));
  int args = -1;
  long pid = -1;
  long sid = -2;
  fields >> args >> pid >> sid;
  // Zero arguments show that the program ran with none added.
  EXPECT_EQ(args, 0);
  EXPECT_EQ(pid, sid) << "not a session leader";
  EXPECT_NE(sid, static_cast<long>(getsid(0)));
  // Had the name passed through a shell, the "touch" in it would have created this file.
  EXPECT_FALSE(fs::exists(dir_ / "INJECTED"));
}

TEST_F(ProcessSpawnTest, FailsWhenNothingCanRun) {
  fs::path not_exec = dir_ / "plain";
  { std::ofstream(not_exec) << "#!/bin/sh\nexit 0\n"; }
  // Read and write only, with no execute bit.
  fs::permissions(not_exec, fs::perms::owner_read | fs::perms::owner_write);
  fs::path garbage = dir_ / "garbage";
  { std::ofstream(garbage) << std::string(64, '\x7f'); }
  fs::permissions(garbage, fs::perms::owner_all);
  EXPECT_EQ(zeph_process_spawn_detached((dir_ / "missing").c_str()), -1);
  EXPECT_EQ(zeph_process_spawn_detached(not_exec.c_str()), -1);
  EXPECT_EQ(zeph_process_spawn_detached(garbage.c_str()), -1);
  EXPECT_EQ(zeph_process_spawn_detached(""), -1);
  EXPECT_EQ(zeph_process_spawn_detached(nullptr), -1);
}

}  // namespace
