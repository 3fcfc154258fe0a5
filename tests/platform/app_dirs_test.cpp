// Where the program's files go on a Linux desktop: the XDG folders with their
// home fallbacks (relative values ignored, nothing in the working directory),
// the lookup of the shipped service documents from the build tree or the
// installed data folder, and the web root made ready from them.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/app_dirs.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scratch folder that is also the working directory, with the XDG and HOME
// variables saved and cleared.
class AppDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumivane-dirs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "cwd");
    old_cwd_ = fs::current_path();
    fs::current_path(root_ / "cwd");
    for (const char* name : kVars) {
      const char* v = getenv(name);
      saved_.push_back(v ? std::make_pair(true, std::string(v)) : std::make_pair(false, std::string()));
      unsetenv(name);
    }
    setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i].first)
        setenv(kVars[i], saved_[i].second.c_str(), 1);
      else
        unsetenv(kVars[i]);
    }
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }
  bool cwd_empty() const { return fs::is_empty(root_ / "cwd"); }

  static constexpr const char* kVars[] = {"HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME"};
  fs::path root_, old_cwd_;
  std::vector<std::pair<bool, std::string>> saved_;
};

TEST_F(AppDirs, XdgFoldersWithHomeFallbacks) {
  struct Case {
    const char* name;
    const char* runtime;  // XDG_RUNTIME_DIR (null: unset), "@" stands for the scratch folder
    const char* state;    // XDG_STATE_HOME
    const char* want_runtime;
    const char* want_state;
  } cases[] = {
      {"both set", "@/run", "@/st", "@/run/lumivane", "@/st/lumivane"},
      {"unset", nullptr, nullptr, "@/home/.cache/lumivane", "@/home/.local/state/lumivane"},
      {"empty", "", "", "@/home/.cache/lumivane", "@/home/.local/state/lumivane"},
      // Relative values would land in the working directory: ignored.
      {"relative", "run", "state", "@/home/.cache/lumivane", "@/home/.local/state/lumivane"},
  };
  auto fill = [&](const char* v) {
    std::string s = v;
    if (!s.empty() && s[0] == '@') s = root_.string() + s.substr(1);
    return s;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.runtime ? setenv("XDG_RUNTIME_DIR", fill(c.runtime).c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
    c.state ? setenv("XDG_STATE_HOME", fill(c.state).c_str(), 1) : unsetenv("XDG_STATE_HOME");
    char runtime[PATH_MAX], state[PATH_MAX];
    ASSERT_EQ(zeph_app_runtime_dir(runtime, sizeof(runtime)), 0);
    ASSERT_EQ(zeph_app_state_dir(state, sizeof(state)), 0);
    EXPECT_EQ(runtime, fill(c.want_runtime));
    EXPECT_EQ(state, fill(c.want_state));
    struct stat st;
    ASSERT_EQ(stat(runtime, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);  // what it publishes is the user's own
    EXPECT_TRUE(fs::is_directory(state));
    EXPECT_TRUE(cwd_empty());
  }
}

TEST_F(AppDirs, FailsWithoutABaseOrRoom) {
  setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  char small[8];
  EXPECT_EQ(zeph_app_runtime_dir(small, sizeof(small)), -1);
  EXPECT_STREQ(small, "");
  // A file where the folder should be.
  write(root_ / "blocked", "x");
  setenv("XDG_STATE_HOME", (root_ / "blocked").c_str(), 1);
  char state[PATH_MAX];
  EXPECT_EQ(zeph_app_state_dir(state, sizeof(state)), -1);
  EXPECT_TRUE(cwd_empty());
}

TEST_F(AppDirs, ServiceDocumentsFromBuildTreeThenInstalledFolders) {
  const fs::path bin = root_ / "usr/bin", share = root_ / "usr/share/lumivane", conf = root_ / "opt/data";
  fs::create_directories(bin);
  write(bin / "web/readme.txt", "not a document");  // a web/ without documents is not taken
  write(conf / "AVTransport_scpd.xml", "<scpd/>");
  char out[PATH_MAX];
  ASSERT_EQ(zeph_app_template_dir(bin.c_str(), conf.c_str(), out, sizeof(out)), 0);
  EXPECT_EQ(fs::path(out), conf);

  write(share / "AVTransport_scpd.xml", "<scpd/>");
  ASSERT_EQ(zeph_app_template_dir(bin.c_str(), conf.c_str(), out, sizeof(out)), 0);
  EXPECT_EQ(fs::canonical(out), share);

  write(bin / "web/AVTransport_scpd.xml", "<scpd/>");  // the build tree comes first
  ASSERT_EQ(zeph_app_template_dir(bin.c_str(), conf.c_str(), out, sizeof(out)), 0);
  EXPECT_EQ(fs::path(out), bin / "web");

  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  EXPECT_EQ(zeph_app_template_dir(elsewhere.c_str(), nullptr, out, sizeof(out)), -1);
  EXPECT_EQ(zeph_app_template_dir("relative/bin", nullptr, out, sizeof(out)), -1);
}

TEST_F(AppDirs, WebRootGetsTheDocumentsAndReplacesOldCopies) {
  setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
  const fs::path templates = root_ / "share";
  write(templates / "AVTransport_scpd.xml", "<scpd>av</scpd>");
  write(templates / "RenderingControl_scpd.xml", "<scpd>rc</scpd>");
  write(templates / "notes.txt", "not published");
  write(root_ / "run/lumivane/AVTransport_scpd.xml", "stale and longer than the new one");
  char web[PATH_MAX];
  ASSERT_EQ(zeph_app_prepare_web_root(templates.c_str(), web, sizeof(web)), 0);
  EXPECT_EQ(fs::path(web), root_ / "run/lumivane");
  EXPECT_EQ(read(root_ / "run/lumivane/AVTransport_scpd.xml"), "<scpd>av</scpd>");
  EXPECT_EQ(read(root_ / "run/lumivane/RenderingControl_scpd.xml"), "<scpd>rc</scpd>");
  EXPECT_FALSE(fs::exists(root_ / "run/lumivane/notes.txt"));

  // Without documents the folder is still made (the device then serves what
  // it writes itself).
  setenv("XDG_RUNTIME_DIR", (root_ / "run2").c_str(), 1);
  ASSERT_EQ(zeph_app_prepare_web_root(nullptr, web, sizeof(web)), 0);
  EXPECT_TRUE(fs::is_directory(root_ / "run2/lumivane"));
  EXPECT_TRUE(cwd_empty());
}

}  // namespace
