// The whole-system harness: two network namespaces joined by a veth pair (a
// third for a second sender), the real application under its own Xvfb with
// SDL's disk audio driver in one, lumivane-send in the other; children whose
// output lines are kept with the time each arrived; screenshots of the
// receiver's display.
//
// The environment can point the same runs elsewhere:
//   LUMIVANE_TEST_APP, LUMIVANE_TEST_SEND   the programs (default: the build's)
//   LUMIVANE_TEST_WORKDIR  working directory of both programs (default: the
//                          receiver's folder); it must be empty and stay empty
//   LUMIVANE_TEST_SESSION=wayland  a Wayland session (weston's headless
//                          backend with Xwayland) in place of Xvfb; the
//                          screenshots are taken through the Xwayland display
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/projection_code.h"
#include "tests/e2e/netns_child.h"
#include "tests/e2e/screen_check.h"
#include "tools/sender/test_pattern.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace e2e {

constexpr const char* kReceiverIp = "192.168.216.1";
constexpr const char* kSenderIp = "192.168.216.2";
constexpr const char* kSecondSenderIp = "192.168.216.3";
constexpr int kScreenW = 1280;
constexpr int kScreenH = 800;
// Pattern size the sender casts (its default).
constexpr int kPatternW = 640;
constexpr int kPatternH = 360;

// Namespaces of an earlier run whose process died before its TearDown; their
// names end in that process id.
inline void remove_orphaned_namespaces() {
  std::istringstream list(capture("ip netns list"));
  for (std::string line; std::getline(list, line);) {
    const std::string name = line.substr(0, line.find(' '));
    if (name.compare(0, 6, "lve2e-") != 0) continue;
    const std::string pid = name.substr(name.rfind('-') + 1);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH) sh("ip netns del " + name);
  }
}

inline std::string env_or(const char* name, const std::string& fallback) {
  const char* v = getenv(name);
  return v != nullptr && v[0] != '\0' ? std::string(v) : fallback;
}

inline const std::string& app_path() {
  static const std::string path = env_or("LUMIVANE_TEST_APP", LUMIVANE_APP);
  return path;
}
inline const std::string& send_path() {
  static const std::string path = env_or("LUMIVANE_TEST_SEND", LUMIVANE_SEND);
  return path;
}
inline const std::string& work_dir() {
  static const std::string dir = env_or("LUMIVANE_TEST_WORKDIR", "");
  return dir;
}
inline bool wayland_session() { return env_or("LUMIVANE_TEST_SESSION", "") == "wayland"; }

// Names in a folder (hidden ones too).
inline std::string folder_listing(const std::string& dir) {
  std::string names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names += e.path().filename().string() + " ";
  return names;
}

// The receiver's settings file under XDG_CONFIG_HOME. Every test here casts,
// so each says up front who may cast without asking: the receiver asks the
// user before a device it does not know casts, and no one answers a prompt in
// a test that does not expect one. Either list the senders' addresses as
// always allowed, or switch asking off with askBeforeCast=false.
inline std::string settings_allowing(const std::vector<std::string>& addresses) {
  std::string ini = "[General]\naskBeforeCast=true\n\n[allowedDevices]\n";
  for (size_t i = 0; i < addresses.size(); ++i) {
    ini += std::to_string(i + 1) + "\\address=" + addresses[i] + "\n";
    ini += std::to_string(i + 1) + "\\name=lumivane-send\n";
  }
  return ini + "size=" + std::to_string(addresses.size()) + "\n";
}

class MirroringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
    if (sh("(command -v Xvfb && command -v import && command -v xwininfo && command -v zbarimg)") != 0)
      GTEST_SKIP() << "needs Xvfb, ImageMagick, xwininfo and zbarimg";
    remove_orphaned_namespaces();
    const std::string id = std::to_string(getpid());
    rx_ = "lve2e-rx-" + id;
    tx_ = "lve2e-tx-" + id;
    const std::string rxIf = "lve" + id + "r", txIf = "lve" + id + "t";
    created_ = true;
    const std::string setup[] = {
        "ip netns add " + rx_,
        "ip netns add " + tx_,
        "ip link add " + rxIf + " type veth peer name " + txIf,
        "ip link set " + rxIf + " netns " + rx_,
        "ip link set " + txIf + " netns " + tx_,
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

    char tmpl[] = "/tmp/lumivane-e2e-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    scratch_ = tmpl;
    for (const char* d : {"/config", "/runtime", "/state", "/home", "/tmp"}) fs::create_directories(scratch_ + d);
    chmod((scratch_ + "/runtime").c_str(), 0700);
    audio_ = scratch_ + "/audio.raw";
    fs::create_directories(scratch_ + "/config/Quenmoor");
    std::ofstream(SettingsFile()) << Settings();

    if (!work_dir().empty()) {
      ASSERT_EQ(folder_listing(work_dir()), "") << "the working directory must start empty";
    }
    ASSERT_NO_FATAL_FAILURE(StartDisplay());
    if (IsSkipped()) return;

    // The application as a user starts it: from its build folder, or from a
    // given working directory. Its files go to the XDG folders given here.
    const fs::path app(app_path());
    std::vector<std::string> env = {"DISPLAY=" + Dpy(), "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio_,
                                    "HOME=" + scratch_ + "/home", "XDG_CONFIG_HOME=" + scratch_ + "/config",
                                    "XDG_RUNTIME_DIR=" + scratch_ + "/runtime", "XDG_STATE_HOME=" + scratch_ + "/state",
                                    "TMPDIR=" + scratch_ + "/tmp", "LUMIVANE_STATS_SECONDS=1",
                                    // Each presented picture's time, which the loss cases read.
                                    "LUMIVANE_PRESENT_TRACE=1"};
    // A measurement may choose the pacing with LUMIVANE_LOW_LATENCY.
    if (const char* low = getenv("LUMIVANE_LOW_LATENCY")) env.push_back(std::string("LUMIVANE_LOW_LATENCY=") + low);
    // On Wayland the program picks its platform itself.
    if (wayland_session()) {
      env.push_back("WAYLAND_DISPLAY=" + wayland_socket_);
      env.push_back("XDG_SESSION_TYPE=wayland");
    } else {
      env.push_back("QT_QPA_PLATFORM=xcb");
    }
    ASSERT_TRUE(app_.start(rx_, {app.string()}, work_dir().empty() ? app.parent_path().string() : work_dir(), env));
    webDir_ = scratch_ + "/runtime/lumivane";
  }

  // An X display for the receiver: Xvfb, or weston (headless backend, its
  // desktop shell) with Xwayland, whose display number weston's log names.
  void StartDisplay() {
    if (!wayland_session()) {
      // A display number nobody uses.
      for (display_ = 140; display_ < 400; ++display_) {
        if (!fs::exists("/tmp/.X" + std::to_string(display_) + "-lock") &&
            !fs::exists("/tmp/.X11-unix/X" + std::to_string(display_)))
          break;
      }
      ASSERT_TRUE(xvfb_.start(rx_, {"Xvfb", Dpy(), "-screen", "0", std::to_string(kScreenW) + "x" +
                                    std::to_string(kScreenH) + "x24", "-nolisten", "tcp"}));
      ASSERT_TRUE(wait_for([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(display_)); }, 15))
          << xvfb_.output();
      return;
    }
    if (sh("(command -v weston && command -v Xwayland)") != 0) GTEST_SKIP() << "needs weston and Xwayland";
    wayland_socket_ = "lumivane-e2e-" + std::to_string(getpid());
    ASSERT_TRUE(xvfb_.start(rx_, {"weston", "--backend=headless-backend.so", "--xwayland",
                                  // Room around the window for weston's panel and frame.
                                  "--width=1600", "--height=1000",
                                  "--socket=" + wayland_socket_, "--idle-time=0", "--no-config"},
                            "", {"XDG_RUNTIME_DIR=" + scratch_ + "/runtime"}));
    std::smatch m;
    ASSERT_TRUE(wait_for(
        [&] {
          const std::string out = xvfb_.output();
          return std::regex_search(out, m, std::regex(R"(xserver listening on display :(\d+))"));
        },
        20))
        << xvfb_.output();
    display_ = std::stoi(m[1].str());
  }

  void TearDown() override {
    if (!created_) return;
    for (Child* c : {&sender_, &other_, &app_}) c->kill_now();
    // weston removes its X display's lock and socket only when it ends by
    // itself.
    if (wayland_session() && xvfb_.alive()) {
      xvfb_.signal(SIGTERM);
      xvfb_.wait(5);
    }
    xvfb_.kill_now();
    sh("ip netns del " + rx_);
    sh("ip netns del " + tx_);
    if (!tx2_.empty()) sh("ip netns del " + tx2_);
    if (!scratch_.empty()) fs::remove_all(scratch_);
    if (!work_dir().empty()) {
      EXPECT_EQ(folder_listing(work_dir()), "") << "a program wrote into its working directory";
    }
  }

  // What the receiver starts with (see settings_allowing).
  virtual std::string Settings() const { return settings_allowing({kSenderIp, kSecondSenderIp}); }
  std::string SettingsFile() const { return scratch_ + "/config/Quenmoor/Lumivane.conf"; }

  std::string Dpy() const { return ":" + std::to_string(display_); }

  // An X client in the receiver's namespace, on its display.
  std::string X(const std::string& cmd) const { return "DISPLAY=" + Dpy() + " ip netns exec " + rx_ + " " + cmd; }

  bool Screenshot(Screen* s) {
    if (wayland_session()) return WindowShot(s);
    const std::string file = scratch_ + "/shot.rgb";
    if (sh("DISPLAY=" + Dpy() + " ip netns exec " + rx_ + " import -window root -depth 8 rgb:" + file) != 0)
      return false;
    std::ifstream in(file, std::ios::binary);
    s->rgb.assign(std::istreambuf_iterator<char>(in), {});
    s->width = kScreenW;
    s->height = kScreenH;
    return s->rgb.size() == static_cast<size_t>(kScreenW) * kScreenH * 3;
  }

  // Xwayland does not read back its root window: on a Wayland session the
  // picture comes from the application's top-level window (the largest
  // window named lumivane), as a PPM that says its own size.
  bool WindowShot(Screen* s) {
    const std::string tree = capture("DISPLAY=" + Dpy() + " ip netns exec " + rx_ + " xwininfo -root -tree");
    std::regex top(R"((0x[0-9a-f]+) "lumivane": \("lumivane" "lumivane"\)\s+(\d+)x(\d+))");
    std::string id;
    int64_t best = 0;
    for (std::sregex_iterator it(tree.begin(), tree.end(), top), end; it != end; ++it) {
      const int64_t area = std::stoll((*it)[2]) * std::stoll((*it)[3]);
      if (area > best) {
        best = area;
        id = (*it)[1];
      }
    }
    if (id.empty()) return false;
    const std::string file = scratch_ + "/shot.ppm";
    if (sh("DISPLAY=" + Dpy() + " ip netns exec " + rx_ + " import -window " + id + " -depth 8 ppm:" + file) != 0)
      return false;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P6" || w <= 0 || h <= 0 || max != 255) return false;
    s->rgb.assign(std::istreambuf_iterator<char>(in), {});
    s->width = w;
    s->height = h;
    return s->rgb.size() == static_cast<size_t>(w) * h * 3;
  }

  // The connection screen: mostly the window's dark background with light
  // text and pictures on it, and no test pattern.
  static bool ConnectionScreen(const Screen& s) {
    if (s.width <= 0 || find_pattern(s, 40).picture.pixels >= 1000) return false;
    int64_t dark = 0, light = 0;
    const int64_t n = static_cast<int64_t>(s.width) * s.height;
    for (int64_t i = 0; i < n; ++i) {
      const int r = s.rgb[3 * i], g = s.rgb[3 * i + 1], b = s.rgb[3 * i + 2];
      if (r < 70 && g < 70 && b < 80) ++dark;
      if (r > 200 && g > 200 && b > 200) ++light;
    }
    return dark > n / 2 && light > n / 1000;
  }

  // The video area: the largest window below a top-level window (the centre
  // area's native window; the bars are drawn by the top level itself).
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
      const int64_t area = static_cast<int64_t>(w) * h;
      if (area > best_area) {
        best_area = area;
        best.left = ax;
        best.top = ay;
        best.right = ax + w - 1;
        best.bottom = ay + h - 1;
      }
    }
    return best;
  }

  // Runs lumivane-send in the sender's namespace.
  // (The second sender, other_, runs in its own namespace.)
  bool Send(const std::vector<std::string>& args, Child* who = nullptr) {
    std::vector<std::string> argv = {send_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return who == &other_ ? other_.start(tx2_, argv, work_dir()) : sender_.start(tx_, argv, work_dir());
  }

  // The receiver is up: its projection code read (ReceiverCode), the screen
  // grabbed before any cast, and the video area found.
  void WhenReady(std::string* code, Screen* idle, Box* area) {
    ASSERT_TRUE(ReceiverCode(code)) << "the receiver never answered discovery\n" << app_.output();
    ASSERT_TRUE(wait_for([&] { return Screenshot(idle); }, 10));
    *area = CenterArea();
    ASSERT_FALSE(area->empty());
  }

  // Waits until the receiver answers discovery, then reads its projection
  // code from the QR image.
  bool ReceiverCode(std::string* code) {
    const bool found = wait_for(
        [&] {
          Child list;
          if (!list.start(tx_, {send_path(), "--list", "--search", "1"}, work_dir())) return false;
          list.wait(15);
          return list.output().find(std::string("http://") + kReceiverIp + ":") != std::string::npos;
        },
        40, 200);
    if (!found) return false;
    const std::string qr = capture("zbarimg --raw -q " + webDir_ + "/qrcode.png");
    std::smatch m;
    if (!std::regex_search(qr, m, std::regex(R"(url=http://([0-9.]+):(\d+))"))) return false;
    char text[16] = {0};
    if (getProjectionCodeByIp(m[1].str().c_str(), static_cast<uint32_t>(std::stoul(m[2].str())), text,
                              sizeof text) != 0)
      return false;
    *code = text;
    return true;
  }

  // Where a w x h pattern is drawn on screen.
  static Box Placement(const Box& area, int32_t w, int32_t h) {
    Box b = letterbox(area.width(), area.height(), w, h);
    b.left += area.left;
    b.right += area.left;
    b.top += area.top;
    b.bottom += area.top;
    return b;
  }

  // Waits for the pattern on screen (drawn into `at` when that is given);
  // true with the time it was first seen.
  bool WaitForPattern(double seconds, Clock::time_point* seen, PatternOnScreen* found, const Box* at = nullptr) {
    return wait_for(
        [&] {
          Screen s;
          if (!Screenshot(&s)) return false;
          PatternOnScreen p = find_pattern(s, 40);
          std::string why;
          if (!pattern_is_whole(p, &why)) return false;
          if (at && (std::abs(p.picture.left - at->left) > 6 || std::abs(p.picture.right - at->right) > 6 ||
                     std::abs(p.picture.top - at->top) > 6 || std::abs(p.picture.bottom - at->bottom) > 6))
            return false;
          *seen = Clock::now();
          *found = p;
          return true;
        },
        seconds, 50);
  }

  // A third namespace on the senders' network, bridged in the sender's
  // namespace (its address moves onto the bridge): a second lumivane-send
  // needs its own UPnP ports.
  bool AddSecondSenderNamespace() {
    const std::string id = std::to_string(getpid());
    const std::string br = "lvb" + id, txIf = "lve" + id + "t", up = "lve" + id + "u", down = "lve" + id + "v";
    tx2_ = "lve2e-tx2-" + id;
    const std::string setup[] = {
        "ip netns add " + tx2_,
        "ip -n " + tx_ + " link add " + br + " type bridge",
        "ip -n " + tx_ + " addr del " + kSenderIp + "/24 dev " + txIf,
        "ip -n " + tx_ + " link set " + txIf + " master " + br,
        "ip -n " + tx_ + " link add " + up + " type veth peer name " + down,
        "ip -n " + tx_ + " link set " + up + " master " + br,
        "ip -n " + tx_ + " link set " + down + " netns " + tx2_,
        "ip -n " + tx_ + " addr add " + kSenderIp + "/24 dev " + br,
        "ip -n " + tx_ + " link set " + br + " up",
        "ip -n " + tx_ + " link set " + up + " up",
        "ip -n " + tx_ + " route replace 224.0.0.0/4 dev " + br,
        "ip -n " + tx2_ + " addr add " + kSecondSenderIp + "/24 dev " + down,
        "ip -n " + tx2_ + " link set lo up",
        "ip -n " + tx2_ + " link set " + down + " up",
        "ip -n " + tx2_ + " route add 224.0.0.0/4 dev " + down,
    };
    for (const std::string& cmd : setup)
      if (sh(cmd) != 0) {
        ADD_FAILURE() << cmd;
        return false;
      }
    return true;
  }

  std::string rx_, tx_, tx2_, scratch_, audio_, webDir_, wayland_socket_;
  bool created_ = false;
  int display_ = 0;
  Child xvfb_, app_, sender_, other_;  // xvfb_: the display server (Xvfb or weston)
};

}  // namespace e2e
