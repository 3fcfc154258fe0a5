// The whole system: the real application, started from its build folder as a
// user would start it, under its own Xvfb in one network namespace with SDL's
// disk audio driver; lumivane-send in another namespace discovers it, pairs
// and casts. Screenshots show the test pattern in the centre area and the
// connection screen again after Stop; the audio file holds the tone. A second
// sender from a third namespace takes over from the first.
//
// The environment can point the same runs elsewhere (see tests/e2e/e2e_harness.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_harness.h"

using namespace e2e;

namespace {

// Threads of a process by name (/proc/<pid>/task/*/comm).
std::map<std::string, int> threads_by_name(pid_t pid) {
  std::map<std::string, int> names;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) ++names[name];
  }
  return names;
}

// The cast timeline lines the application logged ("cast timeline: STEP +MS
// ms"), one map per cast in order; a cast begins at its SetAVTransportURI line.
std::vector<std::map<std::string, double>> cast_timelines(const std::string& log) {
  std::vector<std::map<std::string, double>> casts;
  std::regex line(R"(cast timeline: (.+) \+([0-9.]+) ms)");
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    if (m[1] == "SetAVTransportURI") casts.emplace_back();
    if (!casts.empty()) casts.back()[m[1]] = std::stod(m[2]);
  }
  return casts;
}

// Writes `s` as a PPM file in the working folder; returns its path.
std::string save_screen(const Screen& s, const std::string& name) {
  const std::string file = name + ".ppm";
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << s.width << " " << s.height << "\n255\n";
  out.write(reinterpret_cast<const char*>(s.rgb.data()), static_cast<std::streamsize>(s.rgb.size()));
  return (fs::current_path() / file).string();
}

const char* const kCastSteps[] = {"offer sent", "answer applied", "ICE ok",         "DTLS done",      "first RTP",
                                  "first key frame", "first decoded", "first presented"};

void print_timeline(const std::map<std::string, double>& cast) {
  for (const char* step : kCastSteps) {
    auto it = cast.find(step);
    if (it == cast.end()) {
      printf("  %-16s -\n", step);
    } else {
      printf("  %-16s %7.1f ms\n", step, it->second);
    }
  }
}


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
        if (!list.start(tx_, {send_path(), "--list", "--search", "1"}, work_dir())) return false;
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
  // The kit's log is in the state folder.
  EXPECT_TRUE(fs::exists(scratch_ + "/state/lumivane/zeph_log.log")) << folder_listing(scratch_ + "/state");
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

  // Threads of the application while it casts: one driver for the session
  // (the data channel's threads come on top where one is open).
  const std::map<std::string, int> threads = threads_by_name(app_.pid());
  int total = 0;
  for (const auto& t : threads) total += t.second;
  printf("application threads during the cast: %d\n", total);
  for (const auto& t : threads) printf("  %-16s %d\n", t.first.c_str(), t.second);
  EXPECT_EQ(threads.count("lv-rtc-driver") ? threads.at("lv-rtc-driver") : 0, 1);
  const std::vector<std::map<std::string, double>> timeline = cast_timelines(app_.output());
  if (!timeline.empty()) {
    printf("cast timeline of the first cast (since SetAVTransportURI):\n");
    print_timeline(timeline.back());
  }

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
  Screen idle;
  Box area;
  ASSERT_NO_FATAL_FAILURE(WhenReady(&code, &idle, &area));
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

// Cast start time at 1280x720: several casts in a row, each one's steps from
// the application's cast timeline and the time the pattern was first seen on
// a screenshot (which adds the screenshot's own delay), then the medians.
// LUMIVANE_CAST_RUNS sets the number of casts (default 10).
TEST_F(MirroringTest, CastStartTimesAt720p) {
  std::string code;
  Screen idle;
  Box area;
  ASSERT_NO_FATAL_FAILURE(WhenReady(&code, &idle, &area));
  const char* runs_text = getenv("LUMIVANE_CAST_RUNS");
  const int runs = runs_text && atoi(runs_text) > 0 ? atoi(runs_text) : 10;

  std::vector<double> presented, on_screen;
  for (int run = 0; run < runs; ++run) {
    const size_t casts_before = cast_timelines(app_.output()).size();
    ASSERT_TRUE(Send({"--code", code, "--size", "1280x720", "--duration", "2"}));
    Clock::time_point asked, seen;
    ASSERT_TRUE(sender_.line("asked the receiver to connect", 30, &asked)) << sender_.output();
    PatternOnScreen p;
    ASSERT_TRUE(WaitForPattern(20, &seen, &p)) << sender_.output() << app_.output();
    EXPECT_EQ(sender_.wait(30), 0) << sender_.output();
    const std::vector<std::map<std::string, double>> casts = cast_timelines(app_.output());
    ASSERT_GT(casts.size(), casts_before) << "no cast timeline in the log";
    const std::map<std::string, double>& cast = casts.back();
    const double screen_ms = std::chrono::duration<double, std::milli>(seen - asked).count();
    printf("cast %d: SetAVTransportURI to pattern on a screenshot %.0f ms\n", run + 1, screen_ms);
    print_timeline(cast);
    std::smatch answered;
    const std::string said = sender_.output();
    if (std::regex_search(said, answered, std::regex(R"(answered the offer in ([0-9.]+) ms)"))) {
      printf("  (the sender took %s ms to answer)\n", answered[1].str().c_str());
    }
    on_screen.push_back(screen_ms);
    if (cast.count("first presented")) presented.push_back(cast.at("first presented"));
    // The next cast starts from the connection screen.
    long pattern_pixels = -1;
    double difference = -1;
    Screen last;
    ASSERT_TRUE(wait_for(
        [&] {
          if (!Screenshot(&last)) return false;
          pattern_pixels = static_cast<long>(find_pattern(last, 40).picture.pixels);
          difference = mean_difference(last, idle, area);
          return pattern_pixels < 1000 && difference < 8;
        },
        15, 100))
        << "the connection screen did not come back: pattern pixels " << pattern_pixels << ", difference from idle "
        << difference << " (screenshot " << save_screen(last, "cast_start_not_idle") << ")\n"
        << app_.output();
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1.0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
  };
  ASSERT_EQ(presented.size(), static_cast<size_t>(runs)) << "a cast logged no first presented picture";
  printf("median over %d casts at 1280x720: SetAVTransportURI to first presented %.1f ms, "
         "to pattern on a screenshot %.0f ms\n",
         runs, median(presented), median(on_screen));
  // A generous bound only: the figure itself is what this test reports.
  EXPECT_LT(median(presented), 5000.0);
  EXPECT_TRUE(app_.alive()) << app_.output();
}

// A Wayland session (weston with Xwayland): the program asks Qt for XWayland
// by itself, shows the connection screen, and a cast shows its picture whole;
// after the cast the connection screen is back.
TEST_F(MirroringTest, WaylandSessionShowsConnectionScreenAndCast) {
  if (!wayland_session()) GTEST_SKIP() << "runs with LUMIVANE_TEST_SESSION=wayland";
  std::string code;
  ASSERT_TRUE(ReceiverCode(&code)) << "the receiver never answered discovery\n" << app_.output();
  Screen idle;
  ASSERT_TRUE(wait_for([&] { return Screenshot(&idle) && ConnectionScreen(idle); }, 20))
      << "no connection screen\n" << app_.output();

  ASSERT_TRUE(Send({"--code", code, "--duration", "6"}));
  Clock::time_point seen;
  PatternOnScreen p;
  ASSERT_TRUE(WaitForPattern(25, &seen, &p)) << sender_.output() << app_.output();
  EXPECT_GT(p.picture.width(), kPatternW / 2);
  EXPECT_EQ(sender_.wait(30), 0) << sender_.output();
  EXPECT_TRUE(wait_for(
      [&] {
        Screen s;
        return Screenshot(&s) && ConnectionScreen(s);
      },
      15, 100))
      << "the connection screen did not come back";
  EXPECT_TRUE(app_.alive()) << app_.output();
  EXPECT_TRUE(xvfb_.alive()) << xvfb_.output();
}

namespace {

// The figures of the receiver's summary line (or of an overlay log line:
// the same names in the overlay's words).
struct Figures {
  std::map<std::string, long> n;
  long operator[](const std::string& k) const {
    auto it = n.find(k);
    return it == n.end() ? -1 : it->second;
  }
};

Figures parse_summary(const std::string& line) {
  Figures f;
  std::regex kv(R"(([a-z_0-9]+)=(-?\d+))");
  for (std::sregex_iterator it(line.begin(), line.end(), kv), end; it != end; ++it) f.n[(*it)[1]] = std::stol((*it)[2]);
  return f;
}

std::string last_line_with(const std::string& text, const std::string& needle) {
  std::istringstream lines(text);
  std::string found;
  for (std::string l; std::getline(lines, l);)
    if (l.find(needle) != std::string::npos) found = l;
  return found;
}

// The receiver's own arrival-to-screen figures of each cast in `log`.
void print_cast_summaries(const std::string& log) {
  std::istringstream lines(log);
  std::set<std::string> seen;  // the log has each line on both of its outputs
  for (std::string l; std::getline(lines, l);) {
    if (l.find("summary: ") == std::string::npos || !seen.insert(l).second) continue;
    const Figures f = parse_summary(l);
    printf("receiver: last packet to presented p50 %ld ms p95 %ld ms p99 %ld ms; presented %ld, dropped by pacing %ld\n",
           f["p50"], f["p95"], f["p99"], f["presented"], f["pacing"]);
  }
}

}  // namespace

// At 1280x720 and 30 fps with the capture stripe: glass-to-glass latency read
// off the screen while casting, the statistics overlay switched on with its
// key, and, after Stop, the receiver's summary line checked against what the
// sender says it sent — every picture is presented or counted as dropped,
// save the few in flight when the cast stopped.
TEST_F(MirroringTest, StatisticsAgreeWithTheSenderAndLatencyIsMeasured) {
  std::string code;
  Screen idle;
  Box area;
  ASSERT_NO_FATAL_FAILURE(WhenReady(&code, &idle, &area));

  ASSERT_TRUE(Send({"--code", code, "--duration", "14", "--size", "1280x720", "--fps", "30", "--stamp"}));
  ASSERT_TRUE(sender_.line("first picture sent", 40)) << sender_.output() << app_.output();
  std::this_thread::sleep_for(std::chrono::seconds(1));

  // The overlay: the key goes to the window under the pointer (no window
  // manager, focus follows the pointer).
  const std::string xdo = "DISPLAY=" + Dpy() + " ip netns exec " + rx_ + " xdotool ";
  EXPECT_EQ(sh(xdo + "mousemove " + std::to_string(area.left + area.width() / 2) + " " +
               std::to_string(area.top + area.height() / 2) + " key i"),
            0);

  const Box at = Placement(area, 1280, 720);
  const std::string rect = std::to_string(at.left) + "," + std::to_string(at.top) + "," +
                           std::to_string(at.width()) + "," + std::to_string(at.height());
  const std::string glass =
      capture("DISPLAY=" + Dpy() + " ip netns exec " + rx_ + " " + LUMIVANE_GLASS + " --rect " + rect +
              " --samples 150 --timeout 8");
  printf("%s", glass.c_str());
  std::smatch g;
  EXPECT_TRUE(std::regex_search(glass, g, std::regex(R"(glass-to-glass: (\d+) samples, p50 (-?\d+) ms, p95 (-?\d+) ms)")))
      << glass;

  // The overlay is drawn at the bottom left of the video area.
  Screen shown;
  ASSERT_TRUE(Screenshot(&shown));
  const Box corner{area.left, area.bottom - 60, area.left + 300, area.bottom};
  EXPECT_GT(mean_difference(shown, idle, corner), 8) << "no overlay in the bottom-left corner";

  EXPECT_EQ(sender_.wait(40), 0) << sender_.output();
  const std::string out = sender_.output();
  std::smatch sent;
  ASSERT_TRUE(std::regex_search(out, sent, std::regex(R"(sent (\d+) video frames)"))) << out;
  const long frames_sent = std::stol(sent[1]);

  ASSERT_TRUE(app_.line("summary: ", 20)) << "no summary line";
  const std::string summary_line = last_line_with(app_.output(), "summary: ");
  const std::string overlay_line = last_line_with(app_.output(), "stats overlay: ");
  printf("%s\n%s\n", summary_line.c_str(), overlay_line.c_str());
  const Figures s = parse_summary(summary_line);
  const long presented = s["presented"];
  const long dropped =
      s["oversize"] + s["superseded"] + s["queue_full"] + s["undecodable"] + s["output_full"] + s["pacing"];
  printf("sender: %ld frames sent; receiver: %ld presented, %ld dropped (pacing %ld), %ld unaccounted\n",
         frames_sent, presented, dropped, s["pacing"], frames_sent - presented - dropped);
  printf("receiver-added latency (last packet -> presented): p50 %ld ms, p95 %ld ms, p99 %ld ms "
         "(target p95 <= 45 ms)\n",
         s["p50"], s["p95"], s["p99"]);
  EXPECT_GT(presented, 0);
  EXPECT_LE(presented, frames_sent);
  const long undecided = s["complete"] - s["decoded"] - s["undecodable"] - s["queue_full"];
  EXPECT_GE(undecided, 0);
  // The decoder's input ring (8 frames) and its own threads may hold some.
  EXPECT_LE(undecided, 24) << "complete frames neither decoded nor counted as dropped";
  // In flight at Stop: the rings hold a few pictures and frames, and frames
  // before the first key frame are counted once as abandoned.
  EXPECT_LE(frames_sent - presented - dropped, 40) << "frames lost without a reason";
  EXPECT_GT(s["p95"], -1);


  // The overlay showed the same record: its last figures are at most one
  // refresh (plus the stop) behind the summary.
  ASSERT_FALSE(overlay_line.empty()) << "the overlay never drew";
  std::smatch ov;
  ASSERT_TRUE(std::regex_search(overlay_line, ov, std::regex(u8R"(显示 (\d+))"))) << overlay_line;
  const long overlay_presented = std::stol(ov[1]);
  EXPECT_LE(overlay_presented, presented);
  EXPECT_GE(overlay_presented, presented - 30);
}

namespace {

const char kAvTransport[] = "urn:schemas-upnp-org:service:AVTransport:1";
const char kConnectionManager[] = "urn:schemas-upnp-org:service:ConnectionManager:1";

// A plain UPnP control point from another device: curl in namespace `ns`.
class CurlControlPoint {
 public:
  CurlControlPoint(std::string ns, std::string scratch) : ns_(std::move(ns)), scratch_(std::move(scratch)) {}

  // Reads the control URLs from the description at `base` (http://ip:port).
  bool Describe(const std::string& base) {
    base_ = base;
    description_ = capture("ip netns exec " + ns_ + " curl -s --max-time 10 " + base + "/description.xml");
    return !ControlUrl(kAvTransport).empty() && !ControlUrl(kConnectionManager).empty();
  }

  // The HTTP status and body of a SOAP action.
  std::string Call(const char* service, const std::string& action, const std::string& args) {
    const std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
        action + " xmlns:u=\"" + service + "\">" + args + "</u:" + action + "></s:Body></s:Envelope>";
    const std::string file = scratch_ + "/soap.xml";
    std::ofstream(file) << body;
    return capture("ip netns exec " + ns_ + " curl -s --max-time 10 -w '\\nHTTP %{http_code}' -H 'Content-Type: " +
                   "text/xml; charset=\"utf-8\"' -H 'SOAPACTION: \"" + service + "#" + action +
                   "\"' --data-binary @" + file + " " + base_ + ControlUrl(service));
  }

  // GetAuthorization hands out the token; SetAuthorization pairs with it.
  bool Pair() {
    std::smatch m;
    const std::string got = Call(kConnectionManager, "GetAuthorization", "");
    if (!std::regex_search(got, m, std::regex("<Token>([^<]+)</Token>"))) return false;
    const std::string set =
        Call(kConnectionManager, "SetAuthorization", "<Token>" + m[1].str() + "</Token><Enable>1</Enable>");
    return set.find("HTTP 200") != std::string::npos;
  }

 private:
  std::string ControlUrl(const std::string& service) const {
    std::smatch m;
    const std::regex control("<serviceType>" + service + "</serviceType>[\\s\\S]*?<controlURL>([^<]+)</controlURL>");
    if (!std::regex_search(description_, m, control)) return "";
    const std::string url = m[1].str();
    return url.empty() || url[0] == '/' ? url : "/" + url;
  }

  std::string ns_, scratch_, base_, description_;
};

}  // namespace

// A cast belongs to the device that started it: another paired device's Stop
// is answered as ever but leaves the picture running; the owner's Stop ends
// it.
TEST_F(MirroringTest, StopFromAnotherPairedDeviceLeavesTheCastRunning) {
  ASSERT_TRUE(AddSecondSenderNamespace());
  std::string code;
  Screen idle;
  Box area;
  ASSERT_NO_FATAL_FAILURE(WhenReady(&code, &idle, &area));

  ASSERT_TRUE(Send({"--code", code}));
  Clock::time_point seen;
  PatternOnScreen p;
  ASSERT_TRUE(WaitForPattern(25, &seen, &p)) << sender_.output() << app_.output();

  std::smatch m;
  const std::string qr = capture("zbarimg --raw -q " + webDir_ + "/qrcode.png");
  ASSERT_TRUE(std::regex_search(qr, m, std::regex(R"(url=(http://[0-9.]+:\d+))"))) << qr;
  CurlControlPoint other(tx2_, scratch_);
  ASSERT_TRUE(other.Describe(m[1].str()));
  ASSERT_TRUE(other.Pair());
  const std::string stop = other.Call(kAvTransport, "Stop", "<InstanceID>0</InstanceID>");
  EXPECT_NE(stop.find("HTTP 200"), std::string::npos) << stop;

  // Still casting a second and more later: the pattern is whole and moving.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  Screen a, b;
  ASSERT_TRUE(Screenshot(&a));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  ASSERT_TRUE(Screenshot(&b));
  const PatternOnScreen pa = find_pattern(a, 40);
  std::string why;
  EXPECT_TRUE(pattern_is_whole(pa, &why)) << "the picture went away after a stranger's Stop: " << why;
  EXPECT_GT(mean_difference(a, b, pa.picture), 0.5) << "the picture stood still";
  EXPECT_TRUE(sender_.alive());

  // The owner's Stop (lumivane-send sends it on Ctrl-C) brings the
  // connection screen back.
  sender_.signal(SIGINT);
  EXPECT_EQ(sender_.wait(30), 0) << sender_.output();
  EXPECT_TRUE(wait_for(
      [&] {
        Screen s;
        return Screenshot(&s) && find_pattern(s, 40).picture.pixels < 1000 && mean_difference(s, idle, area) < 8;
      },
      15, 100))
      << "the connection screen did not come back\n" << app_.output();
  EXPECT_TRUE(app_.alive()) << app_.output();
}

// The receiver asks before a device it has not been told to trust casts.
class MirroringConsentTest : public MirroringTest {
 protected:
  std::string Settings() const override { return "[General]\naskBeforeCast=true\n"; }

  // Id of the open window titled `title` ("" when none).
  std::string WindowId(const std::string& title) {
    std::istringstream ids(capture(X("xdotool search --name '" + title + "'")));
    std::string id;
    std::getline(ids, id);
    return id;
  }
  bool WindowShown(const std::string& title, double seconds) {
    return wait_for([&] { return !WindowId(title).empty(); }, seconds, 100);
  }
  // Presses `keys` in the window titled `title`.
  bool Keys(const std::string& title, const std::string& keys) {
    const std::string id = WindowId(title);
    return !id.empty() && sh(X("xdotool windowfocus --sync " + id + " key --delay 100 " + keys)) == 0;
  }
  // Casts the receiver gave up because the sender's answer to its offer came
  // after the receiver's 800 ms limit. On a machine as loaded as a shared
  // test host that happens to any cast now and then and says nothing about
  // consent, so the steps below try such a cast once more.
  size_t LateAnswers() {
    const std::string out = app_.output();
    size_t n = 0;
    for (size_t at = out.find("query srs sdp failure"); at != std::string::npos;
         at = out.find("query srs sdp failure", at + 1))
      ++n;
    return n;
  }
  // Ends the running cast the way a user ends it on the phone (lumivane-send
  // sends Stop on Ctrl-C); its exit code.
  int StopSender() {
    sender_.signal(SIGINT);
    return sender_.wait(30);
  }
  bool NoPatternOnScreen() {
    Screen s;
    return Screenshot(&s) && find_pattern(s, 40).picture.pixels < 1000;
  }
};

TEST_F(MirroringConsentTest, DenyAllowOnceAlwaysAllowAndForget) {
  const std::string prompt = "投屏请求", devices = "已允许的设备";
  std::string code;
  ASSERT_TRUE(ReceiverCode(&code)) << "the receiver never answered discovery\n" << app_.output();
  Clock::time_point seen;
  PatternOnScreen p;

  // Deny: nothing plays, and the receiver never posts its offer to the
  // sender's signaling endpoint (the sender counts the offers it got).
  ASSERT_TRUE(Send({"--code", code, "--duration", "30"}));
  ASSERT_TRUE(WindowShown(prompt, 30)) << sender_.output() << app_.output();
  EXPECT_TRUE(NoPatternOnScreen()) << "something plays behind the prompt";
  ASSERT_TRUE(Keys(prompt, "alt+d"));
  EXPECT_TRUE(wait_for([&] { return WindowId(prompt).empty(); }, 5)) << "the prompt stayed open";
  EXPECT_NE(sender_.wait(40), 0) << sender_.output();
  EXPECT_NE(sender_.output().find("(offers received: 0)"), std::string::npos) << sender_.output();
  EXPECT_TRUE(NoPatternOnScreen());

  // Allow once: the picture; the next cast asks again.
  bool shown = false;
  for (int attempt = 0; attempt < 2 && !shown; ++attempt) {
    const size_t late = LateAnswers();
    ASSERT_TRUE(Send({"--code", code}));
    ASSERT_TRUE(WindowShown(prompt, 30)) << sender_.output();
    ASSERT_TRUE(Keys(prompt, "alt+o"));
    shown = WaitForPattern(25, &seen, &p);
    if (!shown && LateAnswers() == late) break;
  }
  EXPECT_TRUE(shown) << sender_.output() << app_.output();
  EXPECT_EQ(StopSender(), 0) << sender_.output();
  EXPECT_EQ(capture("cat " + SettingsFile()).find(kSenderIp), std::string::npos) << "allowing once was remembered";

  // Always allow: the picture, the device kept in the settings, and the
  // cast after it goes through without a prompt.
  size_t late = LateAnswers();
  ASSERT_TRUE(Send({"--code", code}));
  ASSERT_TRUE(WindowShown(prompt, 30)) << "no prompt after allowing once\n" << sender_.output();
  ASSERT_TRUE(Keys(prompt, "alt+a"));
  shown = WaitForPattern(25, &seen, &p);
  if (!shown && LateAnswers() > late) {
    ASSERT_TRUE(Send({"--code", code}));  // allowed by now: no prompt
    shown = WaitForPattern(25, &seen, &p);
  }
  EXPECT_TRUE(shown) << sender_.output() << app_.output();
  EXPECT_EQ(StopSender(), 0) << sender_.output();
  EXPECT_NE(capture("cat " + SettingsFile()).find(kSenderIp), std::string::npos) << capture("cat " + SettingsFile());

  late = LateAnswers();
  ASSERT_TRUE(Send({"--code", code}));
  shown = WaitForPattern(25, &seen, &p);
  EXPECT_TRUE(WindowId(prompt).empty()) << "asked again about an always allowed device";
  if (!shown && LateAnswers() > late) {
    ASSERT_TRUE(Send({"--code", code}));
    shown = WaitForPattern(25, &seen, &p);
  }
  EXPECT_TRUE(shown) << sender_.output() << app_.output();
  EXPECT_EQ(StopSender(), 0) << sender_.output();

  // Forget it through the menu's list of allowed devices: asked again.
  const Box area = CenterArea();
  ASSERT_FALSE(area.empty());
  ASSERT_TRUE(wait_for([&] { return NoPatternOnScreen(); }, 15));
  ASSERT_EQ(0, sh(X("xdotool mousemove " + std::to_string((area.left + area.right) / 2) + " " +
                    std::to_string((area.top + area.bottom) / 2) + " click 3")));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(0, sh(X("xdotool key d")));
  ASSERT_TRUE(WindowShown(devices, 10)) << "the list of allowed devices did not open";
  ASSERT_TRUE(Keys(devices, "alt+f alt+l"));
  EXPECT_TRUE(wait_for([&] { return WindowId(devices).empty(); }, 5));
  EXPECT_EQ(capture("cat " + SettingsFile()).find(kSenderIp), std::string::npos) << capture("cat " + SettingsFile());

  ASSERT_TRUE(Send({"--code", code, "--duration", "30"}));
  EXPECT_TRUE(WindowShown(prompt, 30)) << "a forgotten device cast without a prompt\n" << sender_.output();
  EXPECT_TRUE(NoPatternOnScreen());
  sender_.kill_now();
  EXPECT_TRUE(app_.alive()) << app_.output();
}

namespace {

// CPU time the process has used so far, in seconds (all its threads).
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  const size_t after = all.rfind(')');
  if (after == std::string::npos) return -1;
  std::istringstream fields(all.substr(after + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The kernel's UDP counters of a namespace: datagrams handed to sockets,
// and those dropped because a socket's buffer was full.
struct UdpCounters {
  long long in = -1, bufferFull = -1;
};
UdpCounters udp_counters(const std::string& ns) {
  std::istringstream snmp(capture("ip netns exec " + ns + " cat /proc/net/snmp"));
  std::vector<std::string> names, values;
  for (std::string l; std::getline(snmp, l);) {
    if (l.compare(0, 4, "Udp:") != 0) continue;
    std::istringstream words(l.substr(4));
    std::vector<std::string>& into = names.empty() ? names : values;
    for (std::string w; words >> w;) into.push_back(w);
    if (!values.empty()) break;
  }
  UdpCounters c;
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    if (names[i] == "InDatagrams") c.in = std::stoll(values[i]);
    if (names[i] == "RcvbufErrors") c.bufferFull = std::stoll(values[i]);
  }
  return c;
}

// The last count of presented pictures the receiver printed.
long long presented(const std::string& output) {
  long long n = -1;
  std::istringstream lines(output);
  for (std::string l; std::getline(lines, l);) {
    const size_t at = l.find("lumivane-stats presented=");
    if (at != std::string::npos) n = std::stoll(l.substr(at + 25));
  }
  return n;
}

}  // namespace

// Junk on the media port beside a real cast, once DTLS is up: random bytes,
// cut and replayed SRTP from the sender's own address and port, and STUN
// from other addresses, 20,000 a second. The picture keeps moving and the
// receiver spends at most a quarter of a core more than on the same cast
// without the junk.
TEST_F(MirroringTest, HostileDatagramsBesideTheStream) {
  const double kWindowS = 10;
  const long kRate = 20000;
  const std::string txIf = "lve" + std::to_string(getpid()) + "t";
  std::vector<std::string> strangers;
  for (int i = 50; i < 58; ++i) {
    strangers.push_back("192.168.216." + std::to_string(i));
    ASSERT_EQ(0, sh("ip -n " + tx_ + " addr add " + strangers.back() + "/24 dev " + txIf));
  }
  std::string code;
  ASSERT_TRUE(ReceiverCode(&code)) << "the receiver never answered discovery\n" << app_.output();
  ASSERT_TRUE(Send({"--code", code, "--duration", "60"}));
  ASSERT_TRUE(sender_.line("connected after", 30)) << sender_.output() << app_.output();
  Clock::time_point seen;
  PatternOnScreen p;
  ASSERT_TRUE(WaitForPattern(20, &seen, &p)) << sender_.output() << app_.output();
  std::this_thread::sleep_for(std::chrono::seconds(2));

  struct Window {
    double cpu = 0, seconds = 0;
    long long pictures = 0;
  };
  auto measure = [&](const std::function<void()>& during) {
    Window w;
    const Clock::time_point t0 = Clock::now();
    const double c0 = cpu_seconds(app_.pid());
    const long long p0 = presented(app_.output());
    during();
    w.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    w.cpu = (cpu_seconds(app_.pid()) - c0) / w.seconds * 100.0;
    w.pictures = presented(app_.output()) - p0;
    return w;
  };

  const Window quiet = measure([&] { std::this_thread::sleep_for(std::chrono::duration<double>(kWindowS)); });

  Child flood;
  ASSERT_TRUE(flood.start(tx_, {LUMIVANE_UDP_FLOOD, txIf, kReceiverIp, kSenderIp, std::to_string(kRate),
                                std::to_string(static_cast<int>(kWindowS)), strangers[0], strangers[1], strangers[2],
                                strangers[3], strangers[4], strangers[5], strangers[6], strangers[7]}));
  ASSERT_TRUE(flood.line("flooding at", 15)) << flood.output();
  const UdpCounters before = udp_counters(rx_);
  Screen a, b;
  bool shots = false;
  const Window noisy = measure([&] {
    std::this_thread::sleep_for(std::chrono::duration<double>(kWindowS / 2));
    shots = Screenshot(&a);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    shots = shots && Screenshot(&b);
    flood.wait(kWindowS + 10);
  });
  const UdpCounters after = udp_counters(rx_);
  printf("%s", flood.output().c_str());
  printf("receiver's namespace during the junk: %lld datagrams handed to sockets, %lld dropped on a full buffer\n",
         after.in - before.in, after.bufferFull - before.bufferFull);
  printf("receiver CPU, one core = 100 %%: %.1f %% on the cast alone, %.1f %% with the junk (%+.1f)\n", quiet.cpu,
         noisy.cpu, noisy.cpu - quiet.cpu);
  printf("pictures presented: %.1f/s on the cast alone, %.1f/s with the junk\n", quiet.pictures / quiet.seconds,
         noisy.pictures / noisy.seconds);

  std::smatch m;
  const std::string out = flood.output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(\((\d+)/s\))"))) << out;
  EXPECT_GT(std::stol(m[1]), kRate * 8 / 10) << "the junk did not come at the intended rate";
  // Most of it reached the receiver's socket (STUN from strangers included).
  EXPECT_GT(after.in - before.in, static_cast<long long>(kRate * kWindowS / 2));
  EXPECT_LE(noisy.cpu - quiet.cpu, 25.0);
  ASSERT_TRUE(shots);
  const PatternOnScreen pa = find_pattern(a, 40);
  std::string why;
  EXPECT_TRUE(pattern_is_whole(pa, &why)) << why;
  EXPECT_GT(mean_difference(a, b, pa.picture), 0.5) << "the picture stood still under the junk";
  EXPECT_GT(noisy.pictures, quiet.pictures / 2) << "the picture slowed down under the junk";
  EXPECT_EQ(sender_.wait(70), 0) << sender_.output();
  EXPECT_TRUE(app_.alive()) << app_.output();
}

// The phone turns mid-cast (new parameter sets and a key frame on the same
// track): the portrait picture is drawn upright and pillarboxed at its own
// aspect ratio, then landscape again when it turns back. The receiver's own
// arrival-to-screen figures are printed from its log.
TEST_F(MirroringTest, TurnedPictureIsPillarboxedThenLandscapeAgain) {
  std::string code;
  Screen idle;
  Box area;
  ASSERT_NO_FATAL_FAILURE(WhenReady(&code, &idle, &area));
  const Box wide = Placement(area, 1280, 720);
  const Box tall = Placement(area, 720, 1280);

  // The same turn in each codec the sender offers: new parameter sets (a
  // VPS too for H.265) and a key frame on the same track; 10-bit pictures
  // too, which the receiver converts for display at each size.
  struct Row {
    const char* name;
    const char* codec;
    const char* bits;
  };
  for (const Row& row : {Row{"h264", "h264", "8"}, Row{"h265", "h265", "8"}, Row{"h265_main10", "h265", "10"}}) {
    const char* codec = row.name;
    SCOPED_TRACE(codec);
    printf("codec %s\n", codec);
    // The cast before has ended: its last picture is gone.
    ASSERT_TRUE(wait_for(
        [&] {
          Screen s;
          return Screenshot(&s) && ConnectionScreen(s);
        },
        15, 100))
        << "no connection screen before the cast";
    ASSERT_TRUE(
        Send({"--code", code, "--codec", row.codec, "--bit-depth", row.bits, "--size", "1280x720", "--rotate-at", "5",
              "--duration", "14"}));
    Clock::time_point seen;
    PatternOnScreen p;
    auto check_aspect = [&](const char* name, double want) {
      const double got = static_cast<double>(p.picture.width()) / p.picture.height();
      printf("%s %s picture on screen: %dx%d at %d,%d, aspect %.4f (want %.4f)\n", codec, name, p.picture.width(),
             p.picture.height(), p.picture.left, p.picture.top, got, want);
      EXPECT_NEAR(got, want, want * 0.02) << name;
      Screen s;
      if (Screenshot(&s)) {
        printf("screenshot: %s\n", save_screen(s, std::string("turned_picture_") + codec + "_" + name).c_str());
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
    // The receiver played what the sender's answer named.
    const std::regex summary(std::string(R"(summary: [0-9.]+ s, )") +
                             (std::string(row.codec) == "h265" ? R"(H\.265)" : R"(H\.264)"));
    EXPECT_TRUE(wait_for([&] { return std::regex_search(app_.output(), summary); }, 10, 100)) << app_.output();
    if (std::string(row.bits) == "10") {
      EXPECT_NE(app_.output().find("video pictures of 10 bits per sample"), std::string::npos) << app_.output();
    }
  }

  print_cast_summaries(app_.output());
  EXPECT_TRUE(app_.alive()) << app_.output();
}

// A file whose video is H.265 Main 10 (as recent phones record) is cast as it
// is and shown: the sender's own pattern, encoded here with libx265 in 10
// bits, appears in its place with its colours, and the receiver decodes
// 10-bit pictures (converted to 8 bits for display).
TEST_F(MirroringTest, Main10FileCastShowsItsPicture) {
  if (sh("command -v ffmpeg") != 0) GTEST_SKIP() << "needs the ffmpeg tool";
  const std::string file = scratch_ + "/main10.mp4";
  {
    const std::string cmd = "ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s " + std::to_string(kPatternW) + "x" +
                            std::to_string(kPatternH) +
                            " -r 30 -i - -c:v libx265 -pix_fmt yuv420p10le -profile:v main10 "
                            "-x265-params keyint=30:bframes=0:open-gop=0:log-level=error -y " + file;
    FILE* enc = popen(cmd.c_str(), "w");
    ASSERT_NE(enc, nullptr) << cmd;
    const int32_t w = kPatternW, h = kPatternH;
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 3 / 2);
    for (int64_t i = 0; i < 30 * 8; ++i) {
      uint8_t* u = picture.data() + w * h;
      uint8_t* v = u + (w / 2) * (h / 2);
      test_pattern_fill(w, h, i, 30, picture.data(), w, u, w / 2, v, w / 2);
      ASSERT_EQ(fwrite(picture.data(), 1, picture.size(), enc), picture.size());
    }
    ASSERT_EQ(pclose(enc), 0) << cmd;
  }
  const std::string probe = capture(
      "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,profile,pix_fmt -of csv=p=0 " + file);
  printf("file: %s", probe.c_str());
  ASSERT_NE(probe.find("yuv420p10le"), std::string::npos) << probe;

  std::string code;
  Screen idle;
  Box area;
  ASSERT_NO_FATAL_FAILURE(WhenReady(&code, &idle, &area));
  const Box at = Placement(area, kPatternW, kPatternH);
  ASSERT_TRUE(Send({"--code", code, "--file", file}));
  Clock::time_point seen;
  PatternOnScreen p;
  ASSERT_TRUE(WaitForPattern(20, &seen, &p, &at)) << sender_.output() << app_.output();
  printf("Main 10 picture on screen: %dx%d at %d,%d\n", p.picture.width(), p.picture.height(), p.picture.left,
         p.picture.top);
  EXPECT_EQ(sender_.wait(30), 0) << sender_.output();
  EXPECT_NE(app_.output().find("video pictures of 10 bits per sample"), std::string::npos) << app_.output();
  EXPECT_TRUE(wait_for([&] { return std::regex_search(app_.output(), std::regex(R"(summary: [0-9.]+ s, H\.265)")); },
                       10, 100))
      << app_.output();
  EXPECT_TRUE(app_.alive()) << app_.output();
}

// A 1280x720, 30 fps cast: the receiver's CPU time per second of casting and
// its own arrival-to-screen figures, printed. Bounds are generous: the
// figures are the point.
TEST_F(MirroringTest, CastAt720pPrintsCpuAndLatency) {
  std::string code;
  Screen idle;
  Box area;
  ASSERT_NO_FATAL_FAILURE(WhenReady(&code, &idle, &area));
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
  print_cast_summaries(app_.output());
  EXPECT_TRUE(app_.alive()) << app_.output();
}

