// The whole system: the real application, started from its build folder as a
// user would start it, under its own Xvfb in one network namespace with SDL's
// disk audio driver; lumivane-send in another namespace discovers it, pairs
// and casts. Screenshots show the test pattern in the centre area and the
// connection screen again after Stop; the audio file holds the tone. A second
// sender from a third namespace takes over from the first.
#include "tests/e2e/e2e_harness.h"

using namespace e2e;

namespace {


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
