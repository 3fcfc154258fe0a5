/*
 * Runs the device host as a separate process in one network namespace and a Python control point
 * in another, joined by a veth pair with the multicast range routed over it. SetUp is skipped
 * without root or ip netns. Otherwise it removes namespaces left by dead runs, builds new ones
 * named after this pid, copies the service XML files into a temp web root, and forks the host with
 * pipes on its stdin and stdout. It then waits up to 15 s for the host's READY line, which gives
 * the token, uuid and port. A reader thread splits host output into lines under lock_ and signals
 * changed_, which HostLines and StopHost wait on. TearDown stops the host and deletes the
 * namespaces and the web root.
 */
#include "tests/upnp/netns_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Output is discarded. The result is the exit status, or -1 when the shell did not exit normally.
int sh(const std::string& cmd) {
  int rc = system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Namespaces of an earlier run of these tests whose process died before its
// TearDown (a crash) would linger; their names end in that process id.
void remove_orphaned_namespaces() {
  FILE* p = popen("ip netns list 2>/dev/null", "r");
  if (p == nullptr) return;
  std::vector<std::string> orphans;
  char line[256];
  while (fgets(line, sizeof line, p) != nullptr) {
    std::string name(line);
    // Only the first word of each line is the namespace name.
    name = name.substr(0, name.find_first_of(" \n"));
    if (name.compare(0, 7, "lvupnp-") != 0) continue;
    // The owner's pid is the text after the last '-'. Names not ending in digits are skipped, so
    // stol cannot throw.
    const std::string pid = name.substr(name.rfind('-') + 1);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // Signal 0 only probes. Only ESRCH, meaning no such process, marks a namespace as orphaned; a
    // live process owned by another user gives EPERM and is left alone.
    if (kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH) orphans.push_back(name);
  }
  pclose(p);
  // Namespaces are deleted only after the listing pipe is closed.
  for (const std::string& name : orphans) sh("ip netns del " + name);
}

}  // namespace

void NetnsDeviceTest::SetUp() {
  // Skipping here leaves created_ false, so TearDown does nothing.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
  if (sh("ip netns list") != 0) GTEST_SKIP() << "no ip netns";
  remove_orphaned_namespaces();
  const std::string id = std::to_string(getpid());
  deviceNs_ = "lvupnp-dev-" + id;
  controlNs_ = "lvupnp-cp-" + id;
  // Short names are needed because Linux limits interface names to 15 characters; "lvu", the pid
  // and one letter stay within that.
  deviceIf_ = "lvu" + id + "d";
  controlIf_ = "lvu" + id + "c";
  // Namespaces left over from a reused pid are removed first; failures are ignored.
  sh("ip netns del " + deviceNs_);
  sh("ip netns del " + controlNs_);
  // This is set before any command runs, so TearDown also cleans up a setup that an ASSERT cut
  // short.
  created_ = true;
  const std::string setup[] = {
      "ip netns add " + deviceNs_,
      "ip netns add " + controlNs_,
      "ip link add " + deviceIf_ + " type veth peer name " + controlIf_,
      "ip link set " + deviceIf_ + " netns " + deviceNs_,
      "ip link set " + controlIf_ + " netns " + controlNs_,
      "ip -n " + deviceNs_ + " addr add " + kDeviceIp + "/24 dev " + deviceIf_,
      "ip -n " + controlNs_ + " addr add " + kControlIp + "/24 dev " + controlIf_,
      "ip -n " + deviceNs_ + " link set lo up",
      "ip -n " + controlNs_ + " link set lo up",
      "ip -n " + deviceNs_ + " link set " + deviceIf_ + " up",
      "ip -n " + controlNs_ + " link set " + controlIf_ + " up",
      "ip -n " + deviceNs_ + " route add 224.0.0.0/4 dev " + deviceIf_,
      "ip -n " + controlNs_ + " route add 224.0.0.0/4 dev " + controlIf_,
  };
  // The first failing command ends SetUp and is named in the message.
  for (const std::string& cmd : setup) ASSERT_EQ(0, sh(cmd)) << cmd;

  // The web root: the installed service documents; the device writes the
  // description itself.
  char tmpl[] = "/tmp/lumivane-upnp-XXXXXX";
  // mkdtemp fills in the XXXXXX of tmpl in place.
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  webDir_ = tmpl;
  for (const auto& e : fs::directory_iterator(fs::path(LUMIVANE_SOURCE_DIR) / "web"))
    if (e.path().extension() == ".xml") fs::copy_file(e.path(), fs::path(webDir_) / e.path().filename());

  int in[2], out[2];
  // O_CLOEXEC keeps the unused pipe ends out of the host. The dup2 copies survive exec because
  // dup2 clears that flag on the new descriptor.
  ASSERT_EQ(0, pipe2(in, O_CLOEXEC));
  ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
  host_ = fork();
  ASSERT_GE(host_, 0);
  if (host_ == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    // Leaks inside libupnp itself are not ours to report (sanitizer builds).
    // libupnp has no frame pointers: full unwinding lets the suppression see
    // the library function that made the allocation.
    const char* lsan = getenv("LSAN_OPTIONS");
    const std::string lsanOptions = std::string("suppressions=") + LUMIVANE_SOURCE_DIR +
                                    "/tests/upnp/lsan_libupnp.supp" +
                                    (lsan != nullptr ? std::string(":") + lsan : "");
    // The suppression file comes first; any options already set are kept after a ':'.
    setenv("LSAN_OPTIONS", lsanOptions.c_str(), 1);
    const char* asan = getenv("ASAN_OPTIONS");
    const std::string asanOptions =
        std::string("fast_unwind_on_malloc=0") + (asan != nullptr ? std::string(":") + asan : "");
    setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
    // The host runs inside the device namespace and gets the device address, the web root, and a
    // friendly name containing '&' and non-ASCII characters.
    execlp("ip", "ip", "netns", "exec", deviceNs_.c_str(), UPNP_TEST_HOST, kDeviceIp,
           webDir_.c_str(), "Lumivane & 客厅", static_cast<char*>(nullptr));
    // This is reached only if exec fails. _exit keeps the child from running the test process's
    // exit handlers.
    _exit(127);
  }
  // The parent drops the child's ends so the reader sees EOF once the host exits.
  close(in[0]);
  close(out[1]);
  hostIn_ = in[1];
  hostOut_ = out[0];
  reader_ = std::thread(&NetnsDeviceTest::ReadHost, this);

  // HostLines returns early if the host's output ends before a READY line.
  std::vector<std::string> ready = HostLines("READY ", 15);
  ASSERT_EQ(1u, ready.size()) << "device did not start";
  // The words after the 6-character "READY " are the token, uuid and port, in that order.
  std::istringstream words(ready[0].substr(6));
  words >> token_ >> uuid_ >> port_;
  ASSERT_EQ(13u, token_.size());
  ASSERT_EQ(0u, uuid_.find(token_));
}

// Bytes are joined until a newline. Each complete line is published under lock_ with waiters
// woken; EOF or a read error sets hostEof_ so that no wait hangs, and a final line without a
// newline is dropped.
void NetnsDeviceTest::ReadHost() {
  std::string partial;
  char buf[4096];
  for (;;) {
    ssize_t n = read(hostOut_, buf, sizeof buf);
    if (n <= 0) break;
    partial.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = partial.find('\n')) != std::string::npos) {
      std::lock_guard<std::mutex> lock(lock_);
      lines_.push_back(partial.substr(0, nl));
      partial.erase(0, nl + 1);
      changed_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(lock_);
  hostEof_ = true;
  changed_.notify_all();
}

// Waits until a line with the prefix exists or the host's output has ended, then returns every
// matching line seen so far, which may be none.
std::vector<std::string> NetnsDeviceTest::HostLines(const std::string& prefix, double seconds) {
  auto matching = [&] {
    std::vector<std::string> out;
    for (const std::string& l : lines_)
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
  };
  std::unique_lock<std::mutex> lock(lock_);
  changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                    [&] { return hostEof_ || !matching().empty(); });
  return matching();
}

bool NetnsDeviceTest::SendHost(const std::string& line) {
  if (hostIn_ < 0) return false;
  const std::string text = line + "\n";
  // A short write counts as failure, and so does sending after StopHost has closed stdin.
  return write(hostIn_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool NetnsDeviceTest::HostAlive() {
  return host_ > 0 && waitpid(host_, nullptr, WNOHANG) == 0;
}

// The script runs under timeout in the control namespace with the interface, the device address
// and the port as arguments, stderr included. Only key=value lines after an "OBSERVED" line are
// collected; the full output goes into the failure message.
std::map<std::string, std::string> NetnsDeviceTest::RunControlPoint(const std::string& script,
                                                                   int timeoutSeconds) {
  std::map<std::string, std::string> seen;
  const std::string cmd = "timeout " + std::to_string(timeoutSeconds) + " ip netns exec " +
                          controlNs_ + " /usr/bin/python3 -W ignore " + LUMIVANE_SOURCE_DIR +
                          "/tests/upnp/" + script + " " + controlIf_ + " " + kDeviceIp + " " +
                          std::to_string(port_) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run " << script;
    return seen;
  }
  std::string all;
  char buf[8192];
  while (fgets(buf, sizeof buf, p) != nullptr) all += buf;
  const int rc = pclose(p);
  bool observed = false;
  std::istringstream lines(all);
  for (std::string l; std::getline(lines, l);) {
    if (l == "OBSERVED") {
      observed = true;
    } else if (observed) {
      const size_t eq = l.find('=');
      if (eq != std::string::npos) seen[l.substr(0, eq)] = l.substr(eq + 1);
    }
  }
  // A nonzero status, including a kill by timeout, or a missing OBSERVED marker fails the test.
  if (rc != 0 || !observed) ADD_FAILURE() << script << " failed (" << rc << "):\n" << all;
  return seen;
}

bool NetnsDeviceTest::StopHost() {
  if (host_ <= 0) return true;
  // Closing stdin is what this code relies on to make the host exit.
  if (hostIn_ >= 0) close(hostIn_);
  hostIn_ = -1;
  bool clean = false;
  int status = 0;
  // After 15 s the host is killed, and clean stays false.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    pid_t r = waitpid(host_, &status, WNOHANG);
    if (r == host_) {
      clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(host_, SIGKILL);
      waitpid(host_, &status, 0);
      break;
    }
    std::unique_lock<std::mutex> lock(lock_);
    // changed_ serves as a 20 ms sleep here, one that host output can wake early.
    changed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  host_ = -1;
  // The reader ends at EOF once the host is gone; hostOut_ is closed only after the join, so the
  // reader never reads a closed descriptor.
  if (reader_.joinable()) reader_.join();
  if (hostOut_ >= 0) close(hostOut_);
  hostOut_ = -1;
  return clean;
}

void NetnsDeviceTest::TearDown() {
  if (!created_) return;
  const bool clean = StopHost();
  EXPECT_TRUE(clean) << "device host did not stop cleanly";
  sh("ip netns del " + deviceNs_);
  sh("ip netns del " + controlNs_);
  // Removal happens only if mkdtemp had succeeded and set webDir_.
  if (!webDir_.empty()) fs::remove_all(webDir_);
}
