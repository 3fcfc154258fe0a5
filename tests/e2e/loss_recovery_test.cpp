// Loss recovery of the whole system: lumivane-send casting 1280x720 with key
// frames only at the start and when asked (as WebRTC senders do), while the
// sender's namespace drops its UDP with iptables. Measured from the
// receiver's own presentation times (LUMIVANE_PRESENT_TRACE) and from the
// sender's summary of the receiver's RTCP:
//   - a 2 s outage: time from the network's return to the next presented
//     picture, cross-checked with screenshots;
//   - 30 s at 5 % random loss: the longest gap between presented pictures,
//     transport-wide feedback and jitter in the reports;
//   - 25 s at 5 % loss with NACKs ignored: the loss the reports tell;
//   - key-frame requests per second, and none while pictures flow cleanly.
// Every figure is printed; only generous bounds are asserted.
#include <time.h>

#include <algorithm>

#include "tests/e2e/e2e_harness.h"

using namespace e2e;

namespace {

int64_t mono_us() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

class LossRecoveryTest : public MirroringTest {
 protected:
  void SetUp() override {
    if (geteuid() == 0 && sh("command -v iptables") != 0) GTEST_SKIP() << "needs iptables";
    MirroringTest::SetUp();
  }
  void TearDown() override {
    if (!tx_.empty()) sh("ip netns exec " + tx_ + " iptables -F OUTPUT");
    MirroringTest::TearDown();
  }

  // All UDP the sender sends, or a random share of it, is dropped.
  bool Drop(const std::string& match, bool on) {
    return sh("ip netns exec " + tx_ + " iptables " + (on ? "-A" : "-D") + " OUTPUT -p udp " + match + " -j DROP") == 0;
  }

  // Presentation times (µs, monotonic) the receiver wrote so far.
  std::vector<int64_t> Presented() {
    std::vector<int64_t> out;
    static const std::regex re(R"(mono_us=(\d+))");
    for (const auto& l : app_.lines_with("presented picture")) {
      std::smatch m;
      if (std::regex_search(l.first, m, re)) out.push_back(std::stoll(m[1]));
    }
    return out;
  }

  // Longest gap between presented pictures inside [from, to].
  int64_t LongestGap(int64_t from, int64_t to) {
    int64_t last = from, longest = 0;
    for (int64_t t : Presented()) {
      if (t < from || t > to) continue;
      longest = std::max(longest, t - last);
      last = t;
    }
    return std::max(longest, to - last);
  }

  // PLIs the sender reported, as arrival times of its lines.
  std::vector<Clock::time_point> Plis() {
    std::vector<Clock::time_point> out;
    for (const auto& l : sender_.lines_with("key frame requested by the receiver")) out.push_back(l.second);
    return out;
  }

  static long long Field(const std::string& out, const char* pattern) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(pattern))) return -1;
    return std::stoll(m[1]);
  }
};

TEST_F(LossRecoveryTest, OutageAndRandomLossAreRepairedOrEndedByKeyFrameRequests) {
  std::string code;
  Screen idle;
  Box area;
  ASSERT_NO_FATAL_FAILURE(WhenReady(&code, &idle, &area));
  const Box at = Placement(area, 1280, 720);

  // ---- One cast: clean flow, a 2 s outage, 30 s at 5 % loss.
  // The receiver waits 800 ms for the signaling answer; on a machine that
  // busy the sender may miss it, and a user would simply cast again.
  Clock::time_point seen;
  PatternOnScreen p;
  bool casting = false;
  for (int attempt = 0; attempt < 3 && !casting; ++attempt) {
    ASSERT_TRUE(Send({"--code", code, "--size", "1280x720", "--key-frames", "on-request", "--duration", "60"}));
    casting = WaitForPattern(30, &seen, &p, &at);
    if (!casting) printf("cast attempt %d did not connect:\n%s", attempt + 1, sender_.output().c_str());
  }
  ASSERT_TRUE(casting) << app_.output();
  const Clock::time_point cast_start = seen;

  // Clean flow: pictures come, and nobody asks for key frames.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const size_t plis_before_clean = Plis().size();
  const int64_t clean_from = mono_us();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const int64_t clean_to = mono_us();
  const size_t clean_plis = Plis().size() - plis_before_clean;
  const int64_t clean_gap = LongestGap(clean_from, clean_to);
  printf("clean flow 5 s: %zu key-frame requests, longest gap between pictures %.0f ms\n", clean_plis,
         clean_gap / 1000.0);

  // The outage.
  Screen frozen;
  ASSERT_TRUE(Drop("", true));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(Screenshot(&frozen));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const int64_t back = mono_us();
  const Clock::time_point back_clock = Clock::now();
  ASSERT_TRUE(Drop("", false));
  Clock::time_point moved_at{};
  const bool moved = wait_for(
      [&] {
        Screen s;
        if (!Screenshot(&s) || mean_difference(s, frozen, at) < 0.5) return false;
        moved_at = Clock::now();
        return true;
      },
      10, 20);
  ASSERT_TRUE(wait_for([&] { return !Presented().empty() && Presented().back() > back; }, 10))
      << "no picture after the outage\n" << sender_.output();
  int64_t recovered = 0;
  for (int64_t t : Presented()) {
    if (t > back) {
      recovered = t - back;
      break;
    }
  }
  printf("2 s outage: next presented picture %.0f ms after the network returned (target <= 500 ms); "
         "screenshot shows a new picture after %.0f ms\n",
         recovered / 1000.0,
         moved ? std::chrono::duration<double, std::milli>(moved_at - back_clock).count() : -1.0);
  EXPECT_TRUE(moved) << "the screen never changed after the outage";
  EXPECT_LT(recovered, 2000000);

  // 30 s at 5 % random loss, NACK repairing.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_TRUE(Drop("-m statistic --mode random --probability 0.05", true));
  const int64_t lossy_from = mono_us();
  std::this_thread::sleep_for(std::chrono::seconds(30));
  const int64_t lossy_to = mono_us();
  ASSERT_TRUE(Drop("-m statistic --mode random --probability 0.05", false));
  const int64_t lossy_gap = LongestGap(lossy_from, lossy_to);
  size_t lossy_pictures = 0;
  for (int64_t t : Presented()) lossy_pictures += t >= lossy_from && t <= lossy_to;
  printf("30 s at 5 %% loss: %zu pictures presented, longest gap %.0f ms (target <= 300 ms)\n", lossy_pictures,
         lossy_gap / 1000.0);
  EXPECT_LT(lossy_gap, 1000000);

  EXPECT_EQ(sender_.wait(60), 0) << sender_.output();
  const std::string out = sender_.output();
  printf("%s", out.c_str());
  const double run_s = std::chrono::duration<double>(Clock::now() - cast_start).count();
  const long long plis = Field(out, R"(receiver feedback: (\d+) PLIs)");
  const long long twcc = Field(out, R"((\d+) transport-wide feedback packets)");
  const long long jitter = Field(out, R"(jitter (\d+))");
  printf("key-frame requests: %lld in %.0f s = %.2f per second (target <= 2); %zu while pictures flowed "
         "cleanly (target 0)\n",
         plis, run_s, plis / run_s, clean_plis);
  printf("transport-wide feedback packets received by the sender: %lld; last reported jitter %lld (90 kHz)\n",
         twcc, jitter);
  EXPECT_GT(twcc, 0);
  EXPECT_GT(jitter, 0);
  EXPECT_LE(plis / run_s, 2.0);

  // ---- A second cast, NACKs ignored, the whole run at 5 % loss: what the
  // reports say was lost.
  ASSERT_TRUE(Drop("-m statistic --mode random --probability 0.05", true));
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(Send({"--code", code, "--size", "1280x720", "--key-frames", "on-request", "--no-retransmit",
                      "--duration", "25"}));
    if (sender_.wait(60) == 0) break;
    printf("cast attempt %d failed:\n%s", attempt + 1, sender_.output().c_str());
  }
  ASSERT_TRUE(Drop("-m statistic --mode random --probability 0.05", false));
  const std::string out2 = sender_.output();
  printf("%s", out2.c_str());
  const long long lost = Field(out2, R"(cumulative lost (-?\d+))");
  const long long sent = Field(out2, R"((\d+) video packets sent)");
  const long long nacked = Field(out2, R"((\d+) NACKed packets)");
  ASSERT_GT(sent, 0);
  printf("no retransmission, 25 s at 5 %% loss: cumulative lost %lld of %lld video packets = %.2f %% "
         "(expected 3-7 %%), %lld NACKed packets ignored\n",
         lost, sent, 100.0 * lost / sent, nacked);
  EXPECT_GT(lost, 0);
}

}  // namespace
