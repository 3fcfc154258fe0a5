// Start failures as the service sees them: a namespace with nothing but
// loopback has no usable network (-2); an address that is not ours cannot be
// bound (-3).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

int sh(const std::string& cmd) {
  int rc = system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// A namespace with only loopback up, removed when the guard goes.
struct LoopbackOnlyNamespace {
  std::string name = "lvupnp-lo-" + std::to_string(getpid());
  bool ok = false;
  LoopbackOnlyNamespace() {
    sh("ip netns del " + name);
    ok = sh("ip netns add " + name) == 0 && sh("ip -n " + name + " link set lo up") == 0;
  }
  ~LoopbackOnlyNamespace() { sh("ip netns del " + name); }
};

std::string run_host(const std::string& ns, const std::string& address, const std::string& web) {
  const std::string cmd = "timeout 30 ip netns exec " + ns + " " + UPNP_TEST_HOST + " '" +
                          address + "' " + web + " x </dev/null 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out;
}

TEST(NetnsStart, StartErrorsNameTheirCause) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
  LoopbackOnlyNamespace ns;
  ASSERT_TRUE(ns.ok);
  char tmpl[] = "/tmp/lumivane-upnp-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string web = tmpl;

  EXPECT_NE(std::string::npos, run_host(ns.name, "", web).find("FAILED -2\n"));
  EXPECT_NE(std::string::npos, run_host(ns.name, "192.0.2.77", web).find("FAILED -3\n"));
  std::filesystem::remove_all(web);
}

}  // namespace
