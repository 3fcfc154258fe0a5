// The real application against a sender that is not ours: aiortc, a full ICE
// agent that answers as the DTLS client, behind an SRS-style endpoint that
// replies in chunks. The application runs in one network namespace under its
// own Xvfb with SDL's disk audio driver; the sender in another pairs, asks it
// to connect and casts H.264 and Opus. The pattern must appear where the video
// output places it, and the tone must be in the audio file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/e2e/netns_child.h"
#include "tests/e2e/screen_check.h"
#include "tools/sender/test_pattern.h"

namespace fs = std::filesystem;
using e2e::capture;
using e2e::Child;
using e2e::Clock;
using e2e::sh;
using e2e::wait_for;

namespace {

constexpr const char* kReceiverIp = "192.168.217.1";
constexpr const char* kSenderIp = "192.168.217.2";
constexpr int kScreenW = 1280;
constexpr int kScreenH = 800;
constexpr int kPatternW = 640;
constexpr int kPatternH = 360;

std::string rgb(const PatternRgb& c) {
  return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// Share of the energy at `hz` in a block of mono samples (Goertzel).
double tone_share(const std::vector<double>& x, double hz, int rate) {
  const double k = 2.0 * std::cos(2.0 * M_PI * hz / rate);
  double s1 = 0, s2 = 0, energy = 0;
  for (double v : x) {
    const double s0 = v + k * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += v * v;
  }
  const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
  return energy > 0 ? 2.0 * power / (energy * x.size()) : 0;
}

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
    if (sh("(command -v Xvfb && command -v import && command -v xwininfo && command -v zbarimg)") != 0)
      GTEST_SKIP() << "needs Xvfb, ImageMagick, xwininfo and zbarimg";
    if (sh("/usr/bin/python3 -c 'import aiortc, numpy'") != 0) GTEST_SKIP() << "needs python3-aiortc";
    const std::string id = std::to_string(getpid());
    rx_ = "lvio-rx-" + id;
    tx_ = "lvio-tx-" + id;
    const std::string rxIf = "lvi" + id + "r", txIf = "lvi" + id + "t";
    created_ = true;
    const std::string setup[] = {
        "ip netns add " + rx_,
        "ip netns add " + tx_,
        "ip link add " + rxIf + " type veth peer name " + txIf,
        "ip link set " + rxIf + " netns " + rx_,
        "ip link set " + txIf + " netns " + tx_,
        // One address per side: the sender's agent gathers a single host
        // candidate, the one the receiver reaches.
        "ip netns exec " + tx_ + " sysctl -qw net.ipv6.conf.all.disable_ipv6=1",
        "ip -n " + rx_ + " addr add " + kReceiverIp + "/24 dev " + rxIf,
        "ip -n " + tx_ + " addr add " + kSenderIp + "/24 dev " + txIf,
        "ip -n " + rx_ + " link set lo up",
        "ip -n " + tx_ + " link set lo up",
        "ip -n " + rx_ + " link set " + rxIf + " up",
        "ip -n " + tx_ + " link set " + txIf + " up",
        "ip -n " + rx_ + " route add 224.0.0.0/4 dev " + rxIf,
        "ip -n " + tx_ + " route add 224.0.0.0/4 dev " + txIf,
    };
    for (const std::string& cmd : setup) ASSERT_EQ(0, sh(cmd)) << cmd;

    char tmpl[] = "/tmp/lumivane-interop-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    scratch_ = tmpl;
    for (const char* d : {"/config", "/runtime", "/tmp"}) fs::create_directories(scratch_ + d);
    chmod((scratch_ + "/runtime").c_str(), 0700);
    audio_ = scratch_ + "/audio.raw";

    for (display_ = 420; display_ < 700; ++display_) {
      if (!fs::exists("/tmp/.X" + std::to_string(display_) + "-lock") &&
          !fs::exists("/tmp/.X11-unix/X" + std::to_string(display_)))
        break;
    }
    ASSERT_TRUE(xvfb_.start(rx_, {"Xvfb", Dpy(), "-screen", "0",
                                  std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24", "-nolisten",
                                  "tcp"}));
    ASSERT_TRUE(wait_for([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(display_)); }, 15))
        << xvfb_.output();
    // The independent sender casts without the consent question: it is
    // switched off in the receiver's settings file.
    fs::create_directories(scratch_ + "/config/Quenmoor");
    std::ofstream(scratch_ + "/config/Quenmoor/Lumivane.conf") << "[General]\naskBeforeCast=false\n";
    const fs::path app(LUMIVANE_APP);
    ASSERT_TRUE(app_.start(rx_, {app.string()}, app.parent_path().string(),
                           {"DISPLAY=" + Dpy(), "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio_,
                            "XDG_CONFIG_HOME=" + scratch_ + "/config", "XDG_RUNTIME_DIR=" + scratch_ + "/runtime",
                            "TMPDIR=" + scratch_ + "/tmp", "QT_QPA_PLATFORM=xcb"}));
    webDir_ = scratch_ + "/runtime/lumivane";
  }

  void TearDown() override {
    if (!created_) return;
    for (Child* c : {&sender_, &app_, &xvfb_}) c->kill_now();
    sh("ip netns del " + rx_);
    sh("ip netns del " + tx_);
    if (!scratch_.empty()) fs::remove_all(scratch_);
  }

  std::string Dpy() const { return ":" + std::to_string(display_); }

  bool Screenshot(Screen* s) {
    const std::string file = scratch_ + "/shot.rgb";
    if (sh("DISPLAY=" + Dpy() + " ip netns exec " + rx_ + " import -window root -depth 8 rgb:" + file) != 0)
      return false;
    std::ifstream in(file, std::ios::binary);
    s->rgb.assign(std::istreambuf_iterator<char>(in), {});
    s->width = kScreenW;
    s->height = kScreenH;
    return s->rgb.size() == static_cast<size_t>(kScreenW) * kScreenH * 3;
  }

  // The video area: the largest window below a top-level window.
  Box CenterArea() {
    const std::string tree = capture("DISPLAY=" + Dpy() + " ip netns exec " + rx_ + " xwininfo -root -tree");
    std::regex geom(R"((\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+))");
    Box best;
    int64_t best_area = 0;
    size_t top_indent = std::string::npos;
    std::istringstream lines(tree);
    for (std::string l; std::getline(lines, l);) {
      std::smatch m;
      if (l.find("0x") == std::string::npos || !std::regex_search(l, m, geom)) continue;
      const size_t indent = l.find_first_not_of(' ');
      if (top_indent == std::string::npos || indent < top_indent) top_indent = indent;
      if (indent <= top_indent) continue;
      const int w = std::stoi(m[1]), h = std::stoi(m[2]), ax = std::stoi(m[5]), ay = std::stoi(m[6]);
      if (static_cast<int64_t>(w) * h > best_area) {
        best_area = static_cast<int64_t>(w) * h;
        best.left = ax;
        best.top = ay;
        best.right = ax + w - 1;
        best.bottom = ay + h - 1;
      }
    }
    return best;
  }

  std::string rx_, tx_, scratch_, audio_, webDir_;
  bool created_ = false;
  int display_ = 0;
  Child xvfb_, app_, sender_;
};

}  // namespace

TEST_F(InteropTest, IndependentSenderWithChunkedSignalingShowsPatternAndPlaysTone) {
  // The window is up, then its QR image names this receiver's address and
  // device port, as a phone would scan it (an image of an earlier run names
  // another address).
  Box area;
  ASSERT_TRUE(wait_for(
      [&] {
        area = CenterArea();
        return !area.empty();
      },
      40, 200))
      << app_.output();
  std::smatch m;
  std::string qr;
  ASSERT_TRUE(wait_for(
      [&] {
        qr = capture("zbarimg --raw -q " + webDir_ + "/qrcode.png");
        return std::regex_search(qr, m, std::regex(R"(url=http://([0-9.]+):(\d+))")) && m[1].str() == kReceiverIp;
      },
      40, 200))
      << qr << app_.output();
  const std::string description = "http://" + m[1].str() + ":" + m[2].str() + "/description.xml";

  Screen idle;
  ASSERT_TRUE(wait_for([&] { return Screenshot(&idle); }, 10));
  EXPECT_LT(find_pattern(idle, 40).picture.pixels, 1000);
  const auto audio_from = fs::exists(audio_) ? fs::file_size(audio_) : 0;

  const fs::path glue = fs::path(LUMIVANE_SOURCE_DIR) / "tests" / "e2e" / "aiortc_sender.py";
  ASSERT_TRUE(sender_.start(tx_, {"/usr/bin/python3", glue.string(), "--description", description, "--receiver",
                                  kReceiverIp, "--address", kSenderIp, "--colours", rgb(kPatternQuadrants[0]),
                                  rgb(kPatternQuadrants[1]), rgb(kPatternQuadrants[2]), rgb(kPatternQuadrants[3]),
                                  "--band", rgb(kPatternBand), "--width", std::to_string(kPatternW), "--height",
                                  std::to_string(kPatternH), "--tone", std::to_string(kToneHz), "--level",
                                  std::to_string(kToneLevel), "--duration", "8"}));
  Clock::time_point asked;
  ASSERT_TRUE(sender_.line("asked the receiver to connect", 60, &asked)) << sender_.output() << app_.output();
  ASSERT_TRUE(sender_.line("signaling: answered", 30)) << sender_.output() << app_.output();
  ASSERT_TRUE(sender_.line("connected after", 30)) << sender_.output() << app_.output();

  // The pattern, whole, where the video output letterboxes a 640x360 picture.
  // The area is read again now that the window has long been laid out: the
  // first child window seen at start-up may not have its final size yet.
  area = CenterArea();
  ASSERT_FALSE(area.empty());
  const Box expect = letterbox(area.width(), area.height(), kPatternW, kPatternH);
  PatternOnScreen p;
  Clock::time_point seen;
  const bool shown = wait_for(
      [&] {
        Screen s;
        if (!Screenshot(&s)) return false;
        p = find_pattern(s, 40);
        std::string why;
        if (!pattern_is_whole(p, &why)) return false;
        seen = Clock::now();
        return true;
      },
      20, 100);
  ASSERT_TRUE(shown) << sender_.output() << app_.output();
  printf("SetAVTransportURI to first picture on screen: %.0f ms\n",
         std::chrono::duration<double, std::milli>(seen - asked).count());
  EXPECT_NEAR(p.picture.left, area.left + expect.left, 6);
  EXPECT_NEAR(p.picture.right, area.left + expect.right, 6);
  EXPECT_NEAR(p.picture.top, area.top + expect.top, 6);
  EXPECT_NEAR(p.picture.bottom, area.top + expect.bottom, 6);

  EXPECT_EQ(sender_.wait(40), 0) << sender_.output();
  printf("%s", sender_.output().c_str());
  EXPECT_NE(sender_.output().find("answer: ice-lite False"), std::string::npos) << "the sender must be a full agent";

  // The tone: the loudest half second written during the cast (16-bit
  // stereo, 48 kHz).
  std::ifstream in(audio_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(audio_from));
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), {});
  const int16_t* pcm = reinterpret_cast<const int16_t*>(raw.data());
  const size_t frames = raw.size() / 4;
  ASSERT_GT(frames, 48000u) << "no audio written";
  size_t best_at = 0;
  double best = -1;
  for (size_t at = 0; at + 24000 <= frames; at += 4800) {
    double e = 0;
    for (size_t i = at; i < at + 24000; i += 4) e += std::fabs(pcm[2 * i]);
    if (e > best) {
      best = e;
      best_at = at;
    }
  }
  std::vector<double> mono;
  for (size_t i = best_at; i < best_at + 24000; ++i) mono.push_back(pcm[2 * i]);
  const double share = tone_share(mono, kToneHz, 48000);
  printf("tone: mean level %.0f, share of energy at %.0f Hz %.2f\n", best / 6000.0, kToneHz, share);
  EXPECT_GT(best / 6000.0, 1000) << "the cast was silent";
  EXPECT_GT(share, 0.7);
  EXPECT_TRUE(app_.alive()) << app_.output();
}
