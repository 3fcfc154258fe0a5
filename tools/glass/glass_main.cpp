// lumivane-glass: glass-to-glass latency of a cast from `lumivane-send
// --stamp`. It grabs the receiver's screen (an X display) over and over,
// reads the capture-time stripe of the picture on it, and for every picture
// the first grab that shows it takes `now - capture time` as one sample.
// Sender and receiver must read the same wall clock (one machine, network
// namespaces, or clocks kept in step).
//
//   lumivane-glass --rect X,Y,W,H [--samples N] [--timeout SECONDS] [--interval MS] [--verbose]
//
// X,Y,W,H is where the picture is drawn on the screen; a grab is made every
// MS milliseconds (default 4: a sample is late by up to that, and grabbing
// faster takes the X server's time from the receiver). Prints
//   glass-to-glass: N samples, p50 A ms, p95 B ms, min C ms, max D ms
// and exits 0 when N samples were read, 1 otherwise.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "tools/sender/frame_stamp.h"

namespace {

struct Options {
  int x = -1, y = -1, w = 0, h = 0;
  int samples = 100;
  double timeout = 30;
  int interval_ms = 4;
  bool verbose = false;
};

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!strcmp(a, "--rect") && v) {
      if (sscanf(v, "%d,%d,%d,%d", &o->x, &o->y, &o->w, &o->h) != 4) return false;
      ++i;
    } else if (!strcmp(a, "--samples") && v) {
      o->samples = atoi(v);
      ++i;
    } else if (!strcmp(a, "--timeout") && v) {
      o->timeout = atof(v);
      ++i;
    } else if (!strcmp(a, "--interval") && v) {
      o->interval_ms = atoi(v);
      ++i;
    } else if (!strcmp(a, "--verbose")) {
      o->verbose = true;
    } else {
      return false;
    }
  }
  return o->x >= 0 && o->y >= 0 && o->w > 0 && o->h > 0 && o->samples > 0 && o->interval_ms >= 0;
}

int percentile(std::vector<int64_t> v, double p) {
  std::sort(v.begin(), v.end());
  size_t k = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size()) + 0.999999);
  if (k < 1) k = 1;
  if (k > v.size()) k = v.size();
  return static_cast<int>(v[k - 1]);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    fprintf(stderr,
            "usage: lumivane-glass --rect X,Y,W,H [--samples N] [--timeout SECONDS] [--interval MS] [--verbose]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    fprintf(stderr, "lumivane-glass: cannot open the display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  // Only the stripe's rows are grabbed: a smaller grab is a faster one.
  const int rows = o.h / kStampHeightDivisor;
  std::vector<int64_t> samples;
  uint64_t last = 0;
  int grabs = 0, unread = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.timeout);
  while (static_cast<int>(samples.size()) < o.samples && std::chrono::steady_clock::now() < until) {
    XImage* image = XGetImage(display, root, o.x, o.y, static_cast<unsigned>(o.w), static_cast<unsigned>(rows),
                              AllPlanes, ZPixmap);
    const int64_t now = zeph_time_ms();
    ++grabs;
    if (!image) break;
    auto luma = [image, &o](int32_t x, int32_t y) {
      const unsigned long p = XGetPixel(image, x - o.x, y - o.y);
      const int r = static_cast<int>((p >> 16) & 0xFF), g = static_cast<int>((p >> 8) & 0xFF),
                b = static_cast<int>(p & 0xFF);
      return (r * 299 + g * 587 + b * 114) / 1000;
    };
    uint64_t stamp = 0;
    // The stripe is read against its full picture height.
    if (frame_stamp_read(o.x, o.y, o.w, o.h, luma, &stamp)) {
      if (stamp != last) {
        const int64_t latency = now - frame_stamp_unwrap(stamp, now);
        // The first grab is of a picture that was there before we looked.
        if (last != 0) {
          samples.push_back(latency);
          if (o.verbose) printf("%lld\n", static_cast<long long>(latency));
        }
        last = stamp;
      }
    } else {
      ++unread;
    }
    XDestroyImage(image);
    std::this_thread::sleep_for(std::chrono::milliseconds(o.interval_ms));
  }
  XCloseDisplay(display);
  if (samples.empty()) {
    printf("glass-to-glass: no samples (%d grabs, %d without a readable stripe)\n", grabs, unread);
    return 1;
  }
  printf("glass-to-glass: %zu samples, p50 %d ms, p95 %d ms, min %lld ms, max %lld ms (%d grabs)\n", samples.size(),
         percentile(samples, 50), percentile(samples, 95),
         static_cast<long long>(*std::min_element(samples.begin(), samples.end())),
         static_cast<long long>(*std::max_element(samples.begin(), samples.end())), grabs);
  return static_cast<int>(samples.size()) >= o.samples ? 0 : 1;
}
