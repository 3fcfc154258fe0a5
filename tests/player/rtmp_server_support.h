// The RTMP server of the rtmp play tests: the ffmpeg tool listening on a
// loopback port and streaming a generated H.264 + AAC clip to one client; and
// a count of this process's threads.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "player/player_handle_impl.h"

namespace {

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  int port = -1;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

// Threads of this process. The first call starts and ends one thread, so that
// helper threads a runtime starts lazily (a sanitizer's) are in the baseline.
int thread_count() {
  static bool warmed = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)warmed;
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

inline bool on_path(const char* tool) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string file = dirs.substr(at, end - at) + "/" + tool;
    if (access(file.c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

// ffmpeg as an RTMP server for one client, stopped (by its pid) with the object.
class RtmpServer {
 public:
  // audio: "aac" (44.1 kHz stereo) or "speex" (16 kHz mono, what FLV allows).
  explicit RtmpServer(int port, const std::string& audio = "aac")
      : url_("rtmp://127.0.0.1:" + std::to_string(port) + "/live/stream") {
    const bool speex = audio == "speex";
    std::vector<std::string> args = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-re",
        "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25",
        "-f", "lavfi", "-i", speex ? "sine=frequency=1000:sample_rate=16000" : "sine=frequency=1000:sample_rate=44100",
        "-t", "30", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "25",
        "-pix_fmt", "yuv420p", "-c:a", speex ? "libspeex" : "aac", "-b:a", speex ? "24k" : "64k",
        "-ac", speex ? "1" : "2",
        "-f", "flv", "-listen", "1", url_};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!on_path("ffmpeg")) return;
    // Forked rather than spawned so that it dies with us even when paused.
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
      }
      execvp("ffmpeg", argv.data());
      _exit(127);
    }
  }
  ~RtmpServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }
  // Freezes the server: the connection stays open and goes silent.
  void pause() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
  }
  const std::string& url() const { return url_; }

 private:
  std::string url_;
  pid_t pid_ = -1;
};

// The server needs a moment to listen: a refused play is tried again.
bool play_when_listening(ZephPlayerHandleImpl& handle, const std::string& url) {
  testing::internal::CaptureStdout();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool ok = false;
  while (!(ok = handle.play(url.c_str()) == 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  testing::internal::GetCapturedStdout();
  return ok;
}

}  // namespace
