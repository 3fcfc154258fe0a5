/*
 * Drives CheckForUpdate end to end against a loopback server that publishes a version file, an
 * information file, an installer and its signature. Each test gets a fresh temporary folder and a
 * generated Ed25519 key whose public PEM goes into the configuration. The installer is a shell
 * script that writes a marker file when run. Consent and exit hooks record their calls in Answers,
 * so tests can check whether the user was asked, what was shown, and whether the installer was
 * already verified and executable at that moment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "test_http_server.h"
#include "test_signing.h"
#include "update/update_agent.h"

namespace fs = std::filesystem;

namespace {

// The dialog title the consent hook is expected to receive.
const char kTitle[] = "Lumivane-发现新版本";
const char kVersionPath[] = "/lumivane/lumivanewindowsversion.ini";
const char kInfoPath[] = "/lumivane/lumivanewindowsupdateinfo.txt";
const char kInstallerPath[] = "/lumivane/lumivane_setup.exe";
const char kSignaturePath[] = "/lumivane/lumivane_setup.exe.sig";

// Returns the whole file as bytes, or an empty string if it cannot be opened.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The installer runs as a separate process after CheckForUpdate returns, so this polls every 5 ms
// for up to 10 s. A file that exists but is still empty counts as not yet written.
bool wait_for_file(const fs::path& p) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(p) && !read_file(p).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// State shared between a test and the hooks, reached through the user pointers in the
// configuration.
struct Answers {
  // Returned by the consent hook: 1 accepts and 0 declines, as the tests use it.
  int32_t answer = 1;
  int consent_calls = 0;
  int exit_calls = 0;
  std::string title;
  std::string text;
  std::string installer;      // where the installer should be by the time of the question
  bool installer_ready = false;
};

int32_t answer_consent(const char* title, const char* text, void* user) {
  auto* a = static_cast<Answers*>(user);
  ++a->consent_calls;
  a->title = title;
  a->text = text;
  struct stat st;
  // Looks, at the moment of the question, for an existing file with the owner execute bit. This
  // shows that download, verification and chmod came before asking.
  a->installer_ready = !a->installer.empty() && stat(a->installer.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
  return a->answer;
}

void record_exit(void* user) { ++static_cast<Answers*>(user)->exit_calls; }
int32_t always_connected(void*) { return 1; }
// Drives the no-connection case through the config's connected hook.
int32_t never_connected(void*) { return 0; }

class CheckForUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loopback traffic must never go through a proxy of the machine.
    setenv("no_proxy", "127.0.0.1", 1);
    // mkdtemp fills in XXXXXX in place, giving each test its own folder, which TearDown removes.
    char tmpl[] = "/tmp/lumivane-update-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The server and key are members built before SetUp, so their failure is checked here.
    ASSERT_TRUE(server_.ok());
    ASSERT_TRUE(key_.ok());
    marker_ = dir_ / "installer-ran";
    // exit comes before the padding, so the shell never reads the long tail;
    // the padding makes the download take many chunks.
    installer_ = "#!/bin/sh\necho started > '" + marker_.string() + "'\nexit 0\n#" + std::string(300000, 'x') + "\n";
    // The agent fetches the four files by name under this folder URL, matching the k*Path
    // constants.
    config_.base_url = server_.url("/lumivane/");
    // Against a published 1.0.10, this checks numeric comparison: 10 > 9, although "1.0.10" sorts
    // before "1.0.9" as text.
    config_.compiled_version = "1.0.9.0";
    config_.install_dir = dir_.string();
    config_.public_key_pem = key_.public_pem();
    config_.consent = answer_consent;
    config_.consent_user = &answers_;
    config_.exit_requested = record_exit;
    config_.exit_user = &answers_;
    config_.connected = always_connected;
    // The readiness check looks at the same path the agent downloads to.
    answers_.installer = installer_file().string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Publishes all four files with a signature made by the configured key, so the installer
  // verifies by default. Tests override single routes afterwards.
  void publish(const std::string& version, const std::string& info) {
    server_.set(kVersionPath, version);
    server_.set(kInfoPath, info);
    server_.set(kInstallerPath, installer_);
    server_.set(kSignaturePath, key_.sign(installer_));
  }
  fs::path installer_file() const { return dir_ / "lumivane_setup.exe"; }

  TestHttpServer server_;
  TestSigningKey key_;
  fs::path dir_;
  fs::path marker_;
  std::string installer_;
  Answers answers_;
  ZephUpdateConfig config_;
};

TEST_F(CheckForUpdateTest, NewerSignedInstallerStartsOnYes) {
  // Only the first 4096 bytes of the information file are shown.
  std::string info = "修复了投屏卡顿的问题\n" + std::string(5000, 'a');
  // The trailing newline of the version file shows up in the dialog text below, right after
  // v1.0.10.
  publish("1.0.10\n", info);
  EXPECT_EQ(CheckForUpdate(&config_), ZEPH_UPDATE_STARTED);

  EXPECT_EQ(answers_.consent_calls, 1);
  EXPECT_EQ(answers_.title, kTitle);
  EXPECT_TRUE(answers_.installer_ready) << "asked before the verified installer was in place";
  // Expected text: fixed lines, the version file as published, then only the first 4096 bytes of
  // the information file.
  EXPECT_EQ(answers_.text, "Lumivane有新的版本，是否进行升级？\r\nLumivane Windows版 v1.0.10\n\r\n\r\n更新内容如下：\r\n" +
                               info.substr(0, 4096));
  EXPECT_EQ(read_file(installer_file()), installer_);
  struct stat st;
  ASSERT_EQ(stat(installer_file().c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  // The marker appears only if the agent actually executed the script.
  ASSERT_TRUE(wait_for_file(marker_)) << "the installer did not run";
  EXPECT_EQ(read_file(marker_), "started\n");
  EXPECT_EQ(answers_.exit_calls, 1);
  // The server records request headers, so this checks the User-Agent the agent sent.
  EXPECT_EQ(server_.last_header("User-Agent"), "AutoUpdateAgent");
}

TEST_F(CheckForUpdateTest, NoLeavesTheVerifiedInstallerAndStartsNothing) {
  publish("1.0.10", "changes");
  answers_.answer = 0;
  // Declining keeps the verified installer on disk but neither starts it nor asks the application
  // to exit.
  EXPECT_EQ(CheckForUpdate(&config_), ZEPH_UPDATE_DECLINED);
  EXPECT_EQ(answers_.consent_calls, 1);
  EXPECT_EQ(read_file(installer_file()), installer_);
  EXPECT_EQ(answers_.exit_calls, 0);
  EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(CheckForUpdateTest, WithoutAConsentHookTheAnswerIsNo) {
  publish("1.0.10", "changes");
  // With no consent hook, the agent treats the question as declined.
  config_.consent = nullptr;
  EXPECT_EQ(CheckForUpdate(&config_), ZEPH_UPDATE_DECLINED);
  EXPECT_FALSE(fs::exists(marker_));
}

// Every way the check ends before anything is downloaded or asked.
TEST_F(CheckForUpdateTest, EndsBeforeTheDownload) {
  const struct {
    const char* name;
    const char* version;  // nullptr: not published
    const char* info;
    const char* compiled;
    bool connected;
    int32_t want;
  } cases[] = {
      {"equal", "1.0.9.0", "x", "1.0.9.0", true, ZEPH_UPDATE_NOT_REQUIRED},
      {"equal with fewer components", "1.0.3", "x", "1.0.3.0", true, ZEPH_UPDATE_NOT_REQUIRED},
      {"older", "1.0", "x", "1.0.0.1", true, ZEPH_UPDATE_NOT_REQUIRED},
      {"five components", "1.2.3.4.5", "x", "1.0.9.0", true, ZEPH_UPDATE_NOT_REQUIRED},
      {"not a version", "<html>", "x", "1.0.9.0", true, ZEPH_UPDATE_NOT_REQUIRED},
      {"empty information file", "9.0", "", "1.0.9.0", true, ZEPH_UPDATE_EMPTY_FILE},
      {"empty version file", "", "x", "1.0.9.0", true, ZEPH_UPDATE_EMPTY_FILE},
      {"missing version file", nullptr, "x", "1.0.9.0", true, ZEPH_UPDATE_OPEN_FAILED},
      {"missing information file", "9.0", nullptr, "1.0.9.0", true, ZEPH_UPDATE_OPEN_FAILED},
      {"no version compiled in", "9.0", "x", "", true, ZEPH_UPDATE_NO_LOCAL_VERSION},
      {"zero version compiled in", "9.0", "x", "0.0.0.0", true, ZEPH_UPDATE_NO_LOCAL_VERSION},
      {"no connection", "9.0", "x", "1.0.9.0", false, ZEPH_UPDATE_NO_CONNECTION},
  };
  // Each row gets its own server, so files left unpublished are really absent. Only the URL,
  // compiled version and connection hook change.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    ASSERT_TRUE(server.ok());
    if (c.version != nullptr) server.set(kVersionPath, c.version);
    if (c.info != nullptr) server.set(kInfoPath, c.info);
    server.set(kInstallerPath, installer_);
    server.set(kSignaturePath, key_.sign(installer_));
    Answers answers;
    // Keeps the fixture's key and hooks but points the user data at a local Answers, so consent
    // calls are counted per row.
    ZephUpdateConfig config = config_;
    config.base_url = server.url("/lumivane/");
    config.compiled_version = c.compiled;
    config.connected = c.connected ? always_connected : never_connected;
    config.consent_user = &answers;
    config.exit_user = &answers;
    EXPECT_EQ(CheckForUpdate(&config), c.want);
    // In every row the check stops before the installer is fetched, written or offered.
    EXPECT_FALSE(server.requested(kInstallerPath));
    EXPECT_FALSE(fs::exists(installer_file()));
    EXPECT_EQ(answers.consent_calls, 0);
  }
}

TEST_F(CheckForUpdateTest, SeparateInformationUrlIsUsed) {
  publish("1.0.10", "unused");
  server_.set("/notes/today.txt", "notes from elsewhere");
  // With info_url set, the information text comes from there and the default information path is
  // never requested.
  config_.info_url = server_.url("/notes/today.txt");
  answers_.answer = 0;
  EXPECT_EQ(CheckForUpdate(&config_), ZEPH_UPDATE_DECLINED);
  EXPECT_NE(answers_.text.find("notes from elsewhere"), std::string::npos);
  EXPECT_FALSE(server_.requested(kInfoPath));
}

TEST_F(CheckForUpdateTest, InstallerWithoutAValidSignatureIsRemoved) {
  TestSigningKey other;
  ASSERT_TRUE(other.ok());
  std::string good = key_.sign(installer_);
  std::string flipped = good;
  // Flipping one bit keeps the length but breaks the signature.
  flipped[10] ^= 0x01;
  const struct {
    const char* name;
    const char* signature;  // nullptr: no .sig published
    std::string value;
  } cases[] = {
      {"corrupted", "", flipped},
      {"signed by another key", "", other.sign(installer_)},
      {"signature of other bytes", "", key_.sign(installer_ + "tail")},
      {"truncated", "", good.substr(0, 32)},
      {"empty", "", ""},
      {"missing", nullptr, ""},
  };
  // Reuses the fixture's server and folder. Each case republishes everything before replacing or
  // removing the signature route.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("1.0.10", "changes");
    if (c.signature == nullptr) {
      server_.remove(kSignaturePath);
    } else {
      server_.set(kSignaturePath, c.value);
    }
    // The installer is downloaded in every case, deleted after verification fails, and never
    // offered.
    EXPECT_EQ(CheckForUpdate(&config_), ZEPH_UPDATE_BAD_INSTALLER);
    EXPECT_TRUE(server_.requested(kInstallerPath));
    EXPECT_FALSE(fs::exists(installer_file()));
    EXPECT_EQ(answers_.consent_calls, 0);
  }
  EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(CheckForUpdateTest, InstallerDownloadFailures) {
  // Not published: the installer is not opened.
  publish("1.0.10", "changes");
  // Without a route the server answers 404.
  server_.remove(kInstallerPath);
  EXPECT_EQ(CheckForUpdate(&config_), ZEPH_UPDATE_OPEN_FAILED);
  EXPECT_FALSE(fs::exists(installer_file()));

  // The connection drops mid-body: the part stays on disk unverified and
  // not executable.
  publish("1.0.10", "changes");
  // Announces the full size but sends only 100000 bytes, so the client sees the connection close
  // mid-body.
  server_.set(kInstallerPath, installer_.substr(0, 100000), 200, installer_.size());
  EXPECT_EQ(CheckForUpdate(&config_), ZEPH_UPDATE_BAD_INSTALLER);
  ASSERT_TRUE(fs::exists(installer_file()));
  EXPECT_EQ(read_file(installer_file()).size(), 100000u);
  struct stat st;
  ASSERT_EQ(stat(installer_file().c_str(), &st), 0);
  // 0111 covers the execute bits of owner, group and others.
  EXPECT_EQ(st.st_mode & 0111, 0u);
  // A short download ends the check before the signature is fetched.
  EXPECT_FALSE(server_.requested(kSignaturePath));

  // The folder cannot take the file.
  publish("1.0.10", "changes");
  // Writing into a folder that does not exist fails, and that failure is reported as a bad
  // installer.
  config_.install_dir = (dir_ / "missing-folder").string();
  EXPECT_EQ(CheckForUpdate(&config_), ZEPH_UPDATE_BAD_INSTALLER);
  EXPECT_EQ(answers_.consent_calls, 0);
}

TEST_F(CheckForUpdateTest, InstallerThatCannotStartKeepsTheApplicationOpen) {
  // Correctly signed, but no program the system can execute.
  installer_ = std::string(4096, '\x7f');
  publish("1.0.10", "changes");
  EXPECT_EQ(CheckForUpdate(&config_), ZEPH_UPDATE_START_FAILED);
  EXPECT_EQ(answers_.consent_calls, 1);
  // A failed start leaves the exit hook uncalled.
  EXPECT_EQ(answers_.exit_calls, 0);
}

TEST_F(CheckForUpdateTest, SoftwareUpdateWritesTheSteps) {
  publish("1.0.3", "changes");
  config_.compiled_version = "1.0.3.0";
  // softwareUpdate prints its steps on stdout, captured here for the checks below.
  testing::internal::CaptureStdout();
  uint32_t ret = softwareUpdate(&config_);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(ret, static_cast<uint32_t>(ZEPH_UPDATE_NOT_REQUIRED));
  EXPECT_NE(out.find("CheckForUpdate.updateVersion[1.0.3],fileVersion[1.0.3.0]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("CheckForUpdate...UpdateNotRequired\n"), std::string::npos) << out;
  // The printed value 6 is the code ZEPH_UPDATE_NOT_REQUIRED that ret was compared with above.
  EXPECT_NE(out.find("softwareUpdate.ret=6\n"), std::string::npos) << out;
}

TEST_F(CheckForUpdateTest, ServiceStepUsesTheInstalledConfigurationWithItsFolder) {
  publish("1.0.10", "changes");
  answers_.answer = 0;
  ZephUpdateConfig installed = config_;
  installed.base_url = "http://updates.example.com/never-used/";
  // The stored configuration's base URL is never served. The step is expected to take the folder
  // from its argument and the hooks and key from this configuration.
  zeph_update_set_config(installed);
  // The shape of the service's update step: int (*)(const char* folder URL).
  int (*step)(const char*) = CheckForUpdate;
  EXPECT_EQ(step(server_.url("/lumivane/").c_str()), ZEPH_UPDATE_DECLINED);
  EXPECT_EQ(answers_.consent_calls, 1);
  // The call does not overwrite the stored base URL with the folder it was given.
  EXPECT_EQ(zeph_update_get_config().base_url, installed.base_url);
  // Restores the default so later tests in the process start from the build settings.
  zeph_update_set_config(zeph_update_default_config());
}

}  // namespace
