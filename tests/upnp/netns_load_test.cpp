// The renderer under hostile load on a real network: attackers on ten
// addresses in one namespace (slow headers, slow bodies, an M-SEARCH flood,
// a thousand SUBSCRIBE requests, malformed and oversized SOAP) while an
// honest control point in a third namespace keeps fetching the description,
// pairing and asking for the transport state. Prints per-phase figures; the
// asserted bounds are generous, the figures are what to look at.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/upnp/netns_fixture.h"
#include "upnp/http_front.h"

namespace {

// The time and memory bounds only mean something in the plain build: the
// sanitizers slow every call and hold freed memory in quarantine. Their
// builds run the same load and check everything else.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMeasured = false;
#else
constexpr bool kMeasured = true;
#endif

int sh(const std::string& cmd) {
  int rc = system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

double monotonic_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct ProcFigures {
  long rssKb = 0;
  int threads = 0;
};

ProcFigures read_proc(pid_t pid) {
  ProcFigures f;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 6, "VmRSS:") == 0) f.rssKb = std::atol(line.c_str() + 6);
    if (line.compare(0, 8, "Threads:") == 0) f.threads = std::atoi(line.c_str() + 8);
  }
  return f;
}

struct HonestCall {
  double at;
  std::string name;
  double ms;
  bool ok;
};

struct PhaseFigures {
  std::string name;
  double seconds = 0;
  int honestCalls = 0, honestFailures = 0;
  double worstMs = 0;
  ProcFigures before, peak, after;
  std::map<std::string, long> front;  // counter deltas of the phase
  std::map<std::string, std::string> seen;
};

std::map<std::string, long> parse_front(const std::string& line) {
  std::map<std::string, long> out;
  std::istringstream words(line.substr(6));
  for (std::string w; words >> w;) {
    const size_t eq = w.find('=');
    if (eq != std::string::npos) out[w.substr(0, eq)] = std::atol(w.c_str() + eq + 1);
  }
  return out;
}

class NetnsLoadTest : public NetnsDeviceTest {
 protected:
  static constexpr const char* kHonestIp = "192.168.214.2";
  static constexpr const char* kHonestGateway = "192.168.214.1";

  void SetUp() override {
    NetnsDeviceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string id = std::to_string(getpid());
    honestNs_ = "lvupnp-hn-" + id;
    honestIf_ = "lvu" + id + "h";
    const std::string devSide = "lvu" + id + "g";
    sh("ip netns del " + honestNs_);
    created_ = true;
    std::vector<std::string> setup = {
        "ip netns add " + honestNs_,
        "ip link add " + devSide + " type veth peer name " + honestIf_,
        "ip link set " + devSide + " netns " + DeviceNamespace(),
        "ip link set " + honestIf_ + " netns " + honestNs_,
        "ip -n " + DeviceNamespace() + " addr add " + kHonestGateway + "/24 dev " + devSide,
        "ip -n " + honestNs_ + " addr add " + kHonestIp + "/24 dev " + honestIf_,
        "ip -n " + honestNs_ + " link set lo up",
        "ip -n " + DeviceNamespace() + " link set " + devSide + " up",
        "ip -n " + honestNs_ + " link set " + honestIf_ + " up",
        "ip -n " + honestNs_ + " route add default via " + kHonestGateway,
    };
    for (int i = 10; i < 20; ++i) {
      attackers_.push_back("192.168.213." + std::to_string(i));
      setup.push_back("ip -n " + controlNs_ + " addr add " + attackers_.back() + "/24 dev " +
                      controlIf_);
    }
    for (const std::string& cmd : setup) ASSERT_EQ(0, sh(cmd)) << cmd;
    stopFile_ = "/tmp/lumivane-honest-stop-" + id;
    unlink(stopFile_.c_str());
  }

  void TearDown() override {
    StopHonest();
    if (created_) sh("ip netns del " + honestNs_);
    NetnsDeviceTest::TearDown();
  }

  void StartHonest() {
    const std::string cmd = "timeout 900 ip netns exec " + honestNs_ +
                            " /usr/bin/python3 -W ignore " + LUMIVANE_SOURCE_DIR +
                            "/tests/upnp/honest_control_point.py " + honestIf_ + " " + kDeviceIp +
                            " " + std::to_string(port_) + " " + stopFile_ + " 2>&1";
    honestPipe_ = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, honestPipe_);
    honestReader_ = std::thread([this] {
      char buf[512];
      while (fgets(buf, sizeof buf, honestPipe_) != nullptr) {
        std::istringstream words(buf);
        std::string t, name;
        HonestCall call{};
        int status = 0, ok = 0;
        if (!(words >> t >> call.at >> call.name >> call.ms >> status >> ok) || t != "T") {
          std::lock_guard<std::mutex> lock(honestLock_);
          honestNoise_ += buf;
          continue;
        }
        call.ok = ok == 1;
        std::lock_guard<std::mutex> lock(honestLock_);
        honest_.push_back(call);
      }
    });
  }

  void StopHonest() {
    if (honestPipe_ == nullptr) return;
    FILE* f = fopen(stopFile_.c_str(), "w");
    if (f != nullptr) fclose(f);
    if (honestReader_.joinable()) honestReader_.join();
    pclose(honestPipe_);
    honestPipe_ = nullptr;
    unlink(stopFile_.c_str());
  }

  // Trims the host's heap and returns its front counters.
  std::map<std::string, long> Trim() {
    const size_t had = HostLines("FRONT ").size();
    SendHost("TRIM");
    for (int i = 0; i < 250; ++i) {
      std::vector<std::string> lines = HostLines("FRONT ");
      if (lines.size() > had) return parse_front(lines.back());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "host did not answer TRIM";
    return {};
  }

  // Threads of the host back to at most `threads` (libupnp lets idle
  // workers go after a while), then heap trimmed: the figures after a phase.
  ProcFigures Settle(int threads, double seconds) {
    const double until = monotonic_now() + seconds;
    while (read_proc(HostPid()).threads > threads && monotonic_now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    Trim();
    return read_proc(HostPid());
  }

  // Runs one attack phase (or, with an empty phase, waits `idleSeconds`),
  // sampling the host's threads and memory while it runs.
  PhaseFigures RunPhase(const std::string& label, const std::string& phase,
                        const std::string& env, const std::vector<std::string>& from,
                        double idleSeconds = 0) {
    PhaseFigures pf;
    pf.name = label;
    const std::map<std::string, long> frontBefore = Trim();
    pf.before = read_proc(HostPid());
    pf.peak = pf.before;
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
      while (sampling.load()) {
        ProcFigures now = read_proc(HostPid());
        pf.peak.rssKb = std::max(pf.peak.rssKb, now.rssKb);
        pf.peak.threads = std::max(pf.peak.threads, now.threads);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    const double t0 = monotonic_now();
    if (phase.empty()) {
      std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    } else {
      std::string cmd = env + " timeout 180 ip netns exec " + controlNs_ +
                        " /usr/bin/python3 -W ignore " + LUMIVANE_SOURCE_DIR +
                        "/tests/upnp/hostile_load.py " + controlIf_ + " " + kDeviceIp + " " +
                        std::to_string(port_) + " " + phase;
      for (const std::string& a : from) cmd += " " + a;
      cmd += " 2>&1";
      FILE* p = popen(cmd.c_str(), "r");
      std::string all;
      char buf[4096];
      while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) all += buf;
      const int rc = p != nullptr ? pclose(p) : -1;
      bool observed = false;
      std::istringstream lines(all);
      for (std::string l; std::getline(lines, l);) {
        if (l == "OBSERVED") {
          observed = true;
        } else if (observed && l.find('=') != std::string::npos) {
          pf.seen[l.substr(0, l.find('='))] = l.substr(l.find('=') + 1);
        }
      }
      EXPECT_TRUE(rc == 0 && observed) << phase << " failed (" << rc << "):\n" << all;
    }
    const double t1 = monotonic_now();
    sampling.store(false);
    sampler.join();
    pf.seconds = t1 - t0;
    {
      std::lock_guard<std::mutex> lock(honestLock_);
      for (const HonestCall& c : honest_) {
        if (c.at < t0 || c.at > t1) continue;
        ++pf.honestCalls;
        if (!c.ok) ++pf.honestFailures;
        pf.worstMs = std::max(pf.worstMs, c.ms);
      }
    }
    pf.after = Settle(pf.before.threads, 30);
    const std::map<std::string, long> frontAfter = Trim();
    for (const auto& kv : frontAfter) {
      auto b = frontBefore.find(kv.first);
      pf.front[kv.first] =
          kv.first == "open" ? kv.second : kv.second - (b != frontBefore.end() ? b->second : 0);
    }
    return pf;
  }

  std::vector<std::string> attackers_;
  std::string honestNs_, honestIf_, stopFile_;
  bool created_ = false;
  FILE* honestPipe_ = nullptr;
  std::thread honestReader_;
  std::mutex honestLock_;
  std::vector<HonestCall> honest_;
  std::string honestNoise_;
};

void print_figures(const std::vector<PhaseFigures>& phases) {
  printf("\n%-22s %6s %6s %5s %8s | %8s %8s %8s | %9s %9s %9s | %7s %7s %7s\n", "phase", "secs",
         "calls", "fail", "worstms", "refused", "timedout", "rejected", "rss0 kB", "rss+ kB",
         "rss1 kB", "thr0", "thr+", "thr1");
  for (const PhaseFigures& p : phases) {
    auto front = [&](const char* k) {
      auto it = p.front.find(k);
      return it != p.front.end() ? it->second : 0L;
    };
    printf("%-22s %6.1f %6d %5d %8.1f | %8ld %8ld %8ld | %9ld %9ld %9ld | %7d %7d %7d\n",
           p.name.c_str(), p.seconds, p.honestCalls, p.honestFailures, p.worstMs,
           front("refused"), front("timedOut"), front("rejected"), p.before.rssKb, p.peak.rssKb,
           p.after.rssKb, p.before.threads, p.peak.threads, p.after.threads);
    std::string seen;
    for (const auto& kv : p.seen) seen += " " + kv.first + "=" + kv.second.substr(0, 120);
    if (!seen.empty()) printf("%-22s  attacker:%s\n", "", seen.c_str());
  }
  fflush(stdout);
}

TEST_F(NetnsLoadTest, HonestControlPointIsServedThroughHostileLoad) {
  const std::vector<std::string> one = {attackers_[0]};
  StartHonest();
  ASSERT_FALSE(HasFatalFailure());
  // Let the device settle after the first honest calls, then take the start.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const ProcFigures start = Settle(1 << 30, 0);

  std::vector<PhaseFigures> phases;
  phases.push_back(RunPhase("idle", "", "", {}, 3));
  phases.push_back(RunPhase("slow header, 1 addr", "slow-header", "CONNECTIONS=60", one));
  phases.push_back(RunPhase("slow body, 1 addr", "slow-body", "CONNECTIONS=60", one));
  phases.push_back(RunPhase("slow both, 10 addrs", "slow-mixed", "CONNECTIONS=200", attackers_));
  phases.push_back(RunPhase("M-SEARCH flood", "msearch", "", {kControlIp}));
  phases.push_back(RunPhase("1000 SUBSCRIBE", "subscribe", "", attackers_));
  phases.push_back(RunPhase("bad SOAP", "soap", "", attackers_));
  StopHonest();
  const ProcFigures end = Settle(start.threads, 40);
  print_figures(phases);
  printf("start: rss %ld kB, %d threads; end (trimmed): rss %ld kB, %d threads\n", start.rssKb,
         start.threads, end.rssKb, end.threads);
  ASSERT_TRUE(HostAlive()) << "device died under load";

  // The honest control point: every call answered right and in time, at
  // least once a second in every phase.
  for (const PhaseFigures& p : phases) {
    EXPECT_EQ(0, p.honestFailures) << p.name;
    if (!kMeasured) continue;
    EXPECT_LT(p.worstMs, 500.0) << p.name;
    EXPECT_GE(p.honestCalls, static_cast<int>(p.seconds)) << p.name;
  }
  {
    std::lock_guard<std::mutex> lock(honestLock_);
    EXPECT_TRUE(honestNoise_.empty()) << honestNoise_;
  }

  // Slow connections: surplus ones refused at once, the rest closed at the
  // request deadline, none answered or held longer.
  for (size_t i = 1; i <= 3; ++i) {
    PhaseFigures& p = phases[i];
    EXPECT_GT(std::atol(p.seen["refused"].c_str()), 0) << p.name;
    EXPECT_GT(p.front["refused"], 0) << p.name;
    EXPECT_GT(p.front["timedOut"], 0) << p.name;
    EXPECT_EQ("0", p.seen["answered"]) << p.name;
    EXPECT_LE(std::atol(p.seen["maxHeldMs"].c_str()), DMR_FRONT_REQUEST_DEADLINE_MS + 1500)
        << p.name;
  }

  // M-SEARCH: libupnp's job limit bounds its threads and memory.
  PhaseFigures& flood = phases[4];
  EXPECT_GT(std::atol(flood.seen["sent"].c_str()), 10000);
  EXPECT_LE(flood.peak.threads, flood.before.threads + 32);
  if (kMeasured) {
    EXPECT_LT(flood.peak.rssKb - flood.before.rssKb, 64 * 1024);
  }

  // Subscriptions: at most the cap per service is kept; once the short
  // ones have expired, new subscribers find room again.
  PhaseFigures& subs = phases[5];
  EXPECT_EQ("1000", subs.seen["sent"]);
  EXPECT_LE(std::atol(subs.seen["accepted"].c_str()), 4 * 32);
  EXPECT_GT(std::atol(subs.seen["accepted"].c_str()), 0);
  EXPECT_NE("none", subs.seen["roomAfterExpirySeconds"]);
  EXPECT_EQ("200,200,200,200,200,200,200", subs.seen["afterExpiry"]);

  // Malformed and oversized SOAP keep their answers through the front, and
  // an address that never paired cannot play.
  PhaseFigures& bad = phases[6];
  EXPECT_EQ("200", bad.seen["sent"]);
  EXPECT_EQ("413", bad.seen["twoMegabytes"]);
  EXPECT_EQ("413", bad.seen["nested"]);
  EXPECT_EQ("400", bad.seen["invalidUtf8"]);
  EXPECT_EQ("500 401", bad.seen["unpairedPlay"]);

  // What the application heard carries the real callers' addresses.
  const std::vector<std::string> pairings = HostLines("CB 28 ");
  EXPECT_NE(pairings.end(), std::find(pairings.begin(), pairings.end(),
                                      "CB 28 dmcip=" + std::string(kHonestIp)));
  for (const std::string& l : pairings)
    EXPECT_TRUE(l == "CB 28 dmcip=" + std::string(kHonestIp) ||
                l == "CB 28 dmcip=" + std::string(kControlIp))
        << l;
  for (const std::string& l : HostLines("CB 8 "))
    EXPECT_EQ(std::string::npos, l.find(attackers_.back())) << l;

  // After the load: threads back where they started, memory within 5 MB.
  EXPECT_LE(end.threads, start.threads);
  if (kMeasured) {
    EXPECT_LT(end.rssKb - start.rssKb, 5 * 1024);
  }
}

}  // namespace
