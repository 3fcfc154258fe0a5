// The whole system: the real application, started from its build folder as a
// user would start it, under its own Xvfb in one network namespace with SDL's
// disk audio driver; lumivane-send in another namespace discovers it, pairs
// and casts. Screenshots show the test pattern in the centre area and the
// connection screen again after Stop; the audio file holds the tone. A second
// sender from a third namespace takes over from the first.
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
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/projection_code.h"
#include "tests/e2e/screen_check.h"
#include "tools/sender/test_pattern.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kReceiverIp = "192.168.216.1";
constexpr const char* kSenderIp = "192.168.216.2";
constexpr const char* kSecondSenderIp = "192.168.216.3";
constexpr int kScreenW = 1280;
constexpr int kScreenH = 800;
// Pattern size the sender casts (its default).
constexpr int kPatternW = 640;
constexpr int kPatternH = 360;

int sh(const std::string& cmd) {
  int rc = system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// Namespaces of an earlier run whose process died before its TearDown; their
// names end in that process id.
void remove_orphaned_namespaces() {
  std::istringstream list(capture("ip netns list"));
  for (std::string line; std::getline(list, line);) {
    const std::string name = line.substr(0, line.find(' '));
    if (name.compare(0, 6, "lve2e-") != 0) continue;
    const std::string pid = name.substr(name.rfind('-') + 1);
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH) sh("ip netns del " + name);
  }
}

template <typename F>
bool wait_for(F done, double seconds, int step_ms = 100) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
  return done();
}


// A child process in a namespace whose output lines are kept with the time
// each arrived.
class Child {
 public:
  ~Child() { kill_now(); }
  bool start(const std::string& ns, const std::vector<std::string>& argv, const std::string& dir = "",
             const std::vector<std::string>& env = {}) {
    kill_now();  // a restart forgets the previous run
    {
      std::lock_guard<std::mutex> lock(lock_);
      lines_.clear();
      eof_ = false;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(out[1], STDERR_FILENO);
      setpgid(0, 0);
      if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
      for (const std::string& e : env) putenv(strdup(e.c_str()));
      std::vector<std::string> all = {"ip", "netns", "exec", ns};
      all.insert(all.end(), argv.begin(), argv.end());
      std::vector<char*> args;
      for (std::string& a : all) args.push_back(&a[0]);
      args.push_back(nullptr);
      execvp("ip", args.data());
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
    reader_ = std::thread([this] { read_lines(); });
    return true;
  }
  // Time the first line containing `text` arrived (waits up to `seconds`).
  bool line(const std::string& text, double seconds, Clock::time_point* at = nullptr) {
    std::unique_lock<std::mutex> lock(lock_);
    auto has = [&] {
      for (auto& l : lines_)
        if (l.first.find(text) != std::string::npos) {
          if (at) *at = l.second;
          return true;
        }
      return false;
    };
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return eof_ || has(); });
    return has();
  }
  std::string output() {
    std::lock_guard<std::mutex> lock(lock_);
    std::string all;
    for (auto& l : lines_) all += l.first + "\n";
    return all;
  }
  bool alive() { return pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == 0; }
  pid_t pid() const { return pid_; }
  // Exit code, or -1 when it did not end within `seconds` or died by a signal.
  int wait(double seconds) {
    if (pid_ <= 0) return exit_code_;
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        exit_code_ = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
        join();
        return exit_code_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  void signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  void kill_now() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    join();
  }

 private:
  void read_lines() {
    std::string partial;
    char buf[4096];
    for (;;) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      partial.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = partial.find('\n')) != std::string::npos) {
        std::lock_guard<std::mutex> lock(lock_);
        lines_.emplace_back(partial.substr(0, nl), Clock::now());
        partial.erase(0, nl + 1);
        changed_.notify_all();
      }
    }
    std::lock_guard<std::mutex> lock(lock_);
    eof_ = true;
    changed_.notify_all();
  }
  void join() {
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  pid_t pid_ = -1;
  int status_ = 0;
  int exit_code_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Clock::time_point>> lines_;
  bool eof_ = false;
};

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
    for (const char* d : {"/config", "/runtime", "/tmp"}) fs::create_directories(scratch_ + d);
    chmod((scratch_ + "/runtime").c_str(), 0700);
    audio_ = scratch_ + "/audio.raw";

    // A display number nobody uses.
    for (display_ = 140; display_ < 400; ++display_) {
      if (!fs::exists("/tmp/.X" + std::to_string(display_) + "-lock") &&
          !fs::exists("/tmp/.X11-unix/X" + std::to_string(display_)))
        break;
    }
    const std::string dpy = ":" + std::to_string(display_);
    ASSERT_TRUE(xvfb_.start(rx_, {"Xvfb", dpy, "-screen", "0", std::to_string(kScreenW) + "x" +
                                  std::to_string(kScreenH) + "x24", "-nolisten", "tcp"}));
    ASSERT_TRUE(wait_for([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(display_)); }, 15))
        << xvfb_.output();

    // The application from its build folder, as a user starts it. A
    // measurement may point LUMIVANE_E2E_APP at another build to compare,
    // and choose the pacing with LUMIVANE_LOW_LATENCY.
    const char* other_app = getenv("LUMIVANE_E2E_APP");
    const fs::path app(other_app && *other_app ? other_app : LUMIVANE_APP);
    std::vector<std::string> env = {"DISPLAY=" + dpy, "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audio_,
                                    "XDG_CONFIG_HOME=" + scratch_ + "/config", "XDG_RUNTIME_DIR=" + scratch_ + "/runtime",
                                    "TMPDIR=" + scratch_ + "/tmp", "QT_QPA_PLATFORM=xcb"};
    if (const char* low = getenv("LUMIVANE_LOW_LATENCY")) env.push_back(std::string("LUMIVANE_LOW_LATENCY=") + low);
    ASSERT_TRUE(app_.start(rx_, {app.string()}, app.parent_path().string(), env));
    webDir_ = (app.parent_path() / "web").string();
  }

  void TearDown() override {
    if (!created_) return;
    for (Child* c : {&sender_, &other_, &app_, &xvfb_}) c->kill_now();
    sh("ip netns del " + rx_);
    sh("ip netns del " + tx_);
    if (!tx2_.empty()) sh("ip netns del " + tx2_);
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
    std::vector<std::string> argv = {LUMIVANE_SEND};
    argv.insert(argv.end(), args.begin(), args.end());
    return who == &other_ ? other_.start(tx2_, argv) : sender_.start(tx_, argv);
  }

  // Waits until the receiver answers discovery, then reads its projection
  // code from the QR image.
  bool ReceiverCode(std::string* code) {
    const bool found = wait_for(
        [&] {
          Child list;
          if (!list.start(tx_, {LUMIVANE_SEND, "--list", "--search", "1"})) return false;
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

  std::string rx_, tx_, tx2_, scratch_, audio_, webDir_;
  bool created_ = false;
  int display_ = 0;
  Child xvfb_, app_, sender_, other_;  // other_: a second sender alongside sender_
};

// Share of the energy at `hz` in a block of mono samples.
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

}  // namespace

TEST_F(MirroringTest, CastShowsPatternPlaysToneAndStopBringsBackTheConnectionScreen) {
  // The receiver is up once it answers discovery.
  ASSERT_TRUE(wait_for(
      [&] {
        Child list;
        if (!list.start(tx_, {LUMIVANE_SEND, "--list", "--search", "1"})) return false;
        list.wait(15);
        return list.output().find(std::string("http://") + kReceiverIp + ":") != std::string::npos;
      },
      40, 200))
      << "the receiver never answered discovery\n" << app_.output();

  // The QR image carries the receiver's address and device port; its
  // projection code leads the sender back to the same receiver.
  const std::string qr = capture("zbarimg --raw -q " + webDir_ + "/qrcode.png");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(qr, m, std::regex(R"(url=http://([0-9.]+):(\d+))"))) << qr;
  EXPECT_EQ(m[1].str(), kReceiverIp);
  char code[16] = {0};
  ASSERT_EQ(getProjectionCodeByIp(m[1].str().c_str(), static_cast<uint32_t>(std::stoul(m[2].str())), code,
                                  sizeof code),
            0);

  Screen idle;
  ASSERT_TRUE(wait_for([&] { return Screenshot(&idle); }, 10));
  const Box area = CenterArea();
  ASSERT_FALSE(area.empty()) << capture("DISPLAY=" + Dpy() + " ip netns exec " + rx_ + " xwininfo -root -tree");
  EXPECT_LT(find_pattern(idle, 40).picture.pixels, 1000);

  // First cast: by projection code, for a few seconds.
  const auto audio_from = fs::exists(audio_) ? fs::file_size(audio_) : 0;
  ASSERT_TRUE(Send({"--code", code, "--duration", "8"}));
  Clock::time_point asked, seen;
  ASSERT_TRUE(sender_.line("asked the receiver to connect", 30, &asked)) << sender_.output();
  PatternOnScreen p;
  ASSERT_TRUE(WaitForPattern(20, &seen, &p)) << sender_.output() << app_.output();
  printf("SetAVTransportURI to first picture on screen: %.0f ms\n",
         std::chrono::duration<double, std::milli>(seen - asked).count());

  // Drawn letterboxed into the centre area as the video output computes it.
  const Box expect = letterbox(area.width(), area.height(), kPatternW, kPatternH);
  EXPECT_NEAR(p.picture.left, area.left + expect.left, 6);
  EXPECT_NEAR(p.picture.right, area.left + expect.right, 6);
  EXPECT_NEAR(p.picture.top, area.top + expect.top, 6);
  EXPECT_NEAR(p.picture.bottom, area.top + expect.bottom, 6);

  EXPECT_EQ(sender_.wait(30), 0) << sender_.output();
  printf("%s", sender_.output().c_str());
  std::smatch counts;
  const std::string out = sender_.output();
  ASSERT_TRUE(std::regex_search(out, counts, std::regex(R"(sent (\d+) video frames and (\d+) audio frames)")));
  EXPECT_GT(std::stol(counts[1]), 60);
  EXPECT_GT(std::stol(counts[2]), 100);

  // After Stop the centre area shows the connection screen again.
  EXPECT_TRUE(wait_for(
      [&] {
        Screen s;
        return Screenshot(&s) && find_pattern(s, 40).picture.pixels < 1000 && mean_difference(s, idle, area) < 8;
      },
      15, 100))
      << "the connection screen did not come back";

  // The sound: the loudest half second of what the disk driver wrote during
  // the cast is the tone (16-bit stereo, 48 kHz).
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
  EXPECT_GT(best / 6000.0, 1000) << "the cast was silent";
  EXPECT_GT(tone_share(mono, kToneHz, 48000), 0.7);

  // Second cast in a row, found by discovery this time.
  ASSERT_TRUE(Send({"--duration", "5"}));
  ASSERT_TRUE(WaitForPattern(25, &seen, &p)) << sender_.output();
  EXPECT_EQ(sender_.wait(30), 0) << sender_.output();
  printf("%s", sender_.output().c_str());

  // A sender killed mid-stream leaves the receiver responsive: the next
  // sender is shown.
  ASSERT_TRUE(Send({"--code", code}));
  ASSERT_TRUE(WaitForPattern(25, &seen, &p)) << sender_.output();
  sender_.kill_now();
  ASSERT_TRUE(Send({"--code", code, "--duration", "5"}));
  ASSERT_TRUE(sender_.line("connected after", 30)) << sender_.output() << app_.output();
  EXPECT_EQ(sender_.wait(30), 0) << sender_.output();
  printf("%s", sender_.output().c_str());

  // Nothing crashed.
  EXPECT_TRUE(app_.alive()) << app_.output();
  EXPECT_TRUE(xvfb_.alive());
}

// A second phone casting while the first one is shown takes over the screen:
// its picture (another size, so another placement) replaces the first, the
// application stays up, and when the second stops the connection screen is
// back.
TEST_F(MirroringTest, SecondSenderReplacesTheFirst) {
  ASSERT_TRUE(AddSecondSenderNamespace());
  std::string code;
  ASSERT_TRUE(ReceiverCode(&code)) << "the receiver never answered discovery\n" << app_.output();

  Screen idle;
  ASSERT_TRUE(wait_for([&] { return Screenshot(&idle); }, 10));
  const Box area = CenterArea();
  ASSERT_FALSE(area.empty());
  const Box first_at = Placement(area, kPatternW, kPatternH);
  const Box second_at = Placement(area, 320, 240);
  ASSERT_GT(std::abs(first_at.left - second_at.left), 40) << "the two sizes must be told apart on screen";

  // The first cast runs until it is told otherwise.
  ASSERT_TRUE(Send({"--code", code}));
  Clock::time_point asked, seen;
  PatternOnScreen p;
  ASSERT_TRUE(WaitForPattern(25, &seen, &p, &first_at)) << sender_.output() << app_.output();

  // The second, from another machine on the same network.
  ASSERT_TRUE(Send({"--code", code, "--size", "320x240", "--duration", "6"}, &other_));
  ASSERT_TRUE(other_.line("asked the receiver to connect", 30, &asked)) << other_.output();
  ASSERT_TRUE(WaitForPattern(20, &seen, &p, &second_at))
      << other_.output() << "\n--- first sender\n" << sender_.output() << app_.output();
  printf("second sender: SetAVTransportURI to its picture on screen: %.0f ms\n",
         std::chrono::duration<double, std::milli>(seen - asked).count());
  EXPECT_TRUE(app_.alive()) << app_.output();

  EXPECT_EQ(other_.wait(30), 0) << other_.output();
  printf("%s", other_.output().c_str());
  std::smatch counts;
  const std::string out = other_.output();
  ASSERT_TRUE(std::regex_search(out, counts, std::regex(R"(sent (\d+) video frames)")));
  EXPECT_GT(std::stol(counts[1]), 40);

  // The second's Stop ends the only cast left: the first sender is no longer
  // shown.
  EXPECT_TRUE(wait_for(
      [&] {
        Screen s;
        return Screenshot(&s) && find_pattern(s, 40).picture.pixels < 1000 && mean_difference(s, idle, area) < 8;
      },
      15, 100))
      << "the connection screen did not come back\n" << app_.output();

  // The replaced first sender ran on harmlessly; the receiver is still
  // there for the next one.
  printf("first sender: %s", sender_.output().c_str());
  sender_.kill_now();
  EXPECT_TRUE(app_.alive()) << app_.output();
  EXPECT_TRUE(xvfb_.alive());
  ASSERT_TRUE(Send({"--code", code, "--duration", "3"}));
  EXPECT_TRUE(WaitForPattern(20, &seen, &p, &first_at)) << sender_.output() << app_.output();
  EXPECT_EQ(sender_.wait(30), 0) << sender_.output();
  EXPECT_TRUE(app_.alive()) << app_.output();
}

// The phone turns mid-cast (new parameter sets and a key frame on the same
// track): the portrait picture is drawn upright and pillarboxed at its own
// aspect ratio, then landscape again when it turns back. The receiver's own
// arrival-to-screen figures are printed from its log.
TEST_F(MirroringTest, TurnedPictureIsPillarboxedThenLandscapeAgain) {
  std::string code;
  ASSERT_TRUE(ReceiverCode(&code)) << "the receiver never answered discovery\n" << app_.output();
  Screen idle;
  ASSERT_TRUE(wait_for([&] { return Screenshot(&idle); }, 10));
  const Box area = CenterArea();
  ASSERT_FALSE(area.empty());
  const Box wide = Placement(area, 1280, 720);
  const Box tall = Placement(area, 720, 1280);

  ASSERT_TRUE(Send({"--code", code, "--size", "1280x720", "--rotate-at", "5", "--duration", "14"}));
  Clock::time_point seen;
  PatternOnScreen p;
  auto check_aspect = [&](const char* name, double want) {
    const double got = static_cast<double>(p.picture.width()) / p.picture.height();
    printf("%s picture on screen: %dx%d at %d,%d, aspect %.4f (want %.4f)\n", name, p.picture.width(),
           p.picture.height(), p.picture.left, p.picture.top, got, want);
    EXPECT_NEAR(got, want, want * 0.02) << name;
    Screen s;
    if (Screenshot(&s)) {
      const std::string file = std::string("turned_picture_") + name + ".ppm";
      std::ofstream out(file, std::ios::binary);
      out << "P6\n" << s.width << " " << s.height << "\n255\n";
      out.write(reinterpret_cast<const char*>(s.rgb.data()), static_cast<std::streamsize>(s.rgb.size()));
      printf("screenshot: %s\n", (fs::current_path() / file).c_str());
    }
  };
  ASSERT_TRUE(WaitForPattern(25, &seen, &p, &wide)) << sender_.output() << app_.output();
  check_aspect("landscape", 1280.0 / 720.0);
  ASSERT_TRUE(WaitForPattern(15, &seen, &p, &tall)) << "no portrait picture\n" << sender_.output() << app_.output();
  check_aspect("portrait", 720.0 / 1280.0);
  EXPECT_GT(p.picture.left, area.left + 100) << "pillarbox on the left";
  EXPECT_LT(p.picture.right, area.right - 100) << "pillarbox on the right";
  ASSERT_TRUE(WaitForPattern(15, &seen, &p, &wide)) << "not landscape again\n" << sender_.output() << app_.output();
  check_aspect("landscape_again", 1280.0 / 720.0);
  EXPECT_EQ(sender_.wait(30), 0) << sender_.output();

  const std::string log = app_.output();
  std::regex latency(R"(video latency arrival->present p50 (\d+) us p95 (\d+) us)");
  for (std::sregex_iterator it(log.begin(), log.end(), latency), end; it != end; ++it) {
    printf("receiver: arrival to present p50 %.1f ms p95 %.1f ms\n", std::stod((*it)[1]) / 1000.0,
           std::stod((*it)[2]) / 1000.0);
  }
  EXPECT_TRUE(app_.alive()) << app_.output();
}

namespace {

// CPU time of the receiver process over the ticks of `pid` (user + system).
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoll(f);
    if (i == 15) stime = std::stoll(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

// A 1280x720, 30 fps cast: the receiver's CPU time per second of casting and
// its own arrival-to-screen figures, printed. Bounds are generous: the
// figures are the point.
TEST_F(MirroringTest, CastAt720pPrintsCpuAndLatency) {
  std::string code;
  ASSERT_TRUE(ReceiverCode(&code)) << "the receiver never answered discovery\n" << app_.output();
  Screen idle;
  ASSERT_TRUE(wait_for([&] { return Screenshot(&idle); }, 10));
  const Box area = CenterArea();
  const Box wide = Placement(area, 1280, 720);
  ASSERT_TRUE(Send({"--code", code, "--size", "1280x720", "--fps", "30", "--duration", "16"}));
  Clock::time_point seen;
  PatternOnScreen p;
  ASSERT_TRUE(WaitForPattern(25, &seen, &p, &wide)) << sender_.output() << app_.output();
  const double cpu_from = cpu_seconds(app_.pid());
  const auto from = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(8));
  const double cpu_to = cpu_seconds(app_.pid());
  const double wall = std::chrono::duration<double>(Clock::now() - from).count();
  const char* low = getenv("LUMIVANE_LOW_LATENCY");
  printf("receiver CPU while casting 1280x720 30 fps (%s pacing): %.0f ms per second of casting\n",
         low && std::string(low) == "0" ? "standard" : "low-latency", 1000.0 * (cpu_to - cpu_from) / wall);
  EXPECT_GE(cpu_from, 0);
  EXPECT_EQ(sender_.wait(30), 0) << sender_.output();
  const std::string log = app_.output();
  std::regex latency(R"(video latency arrival->present p50 (\d+) us p95 (\d+) us max (\d+) us)");
  for (std::sregex_iterator it(log.begin(), log.end(), latency), end; it != end; ++it) {
    printf("receiver: arrival to present p50 %.1f ms p95 %.1f ms max %.1f ms\n", std::stod((*it)[1]) / 1000.0,
           std::stod((*it)[2]) / 1000.0, std::stod((*it)[3]) / 1000.0);
  }
  EXPECT_TRUE(app_.alive()) << app_.output();
}

