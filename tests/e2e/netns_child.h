// Helpers of the whole-system tests: shell commands and a child process
// started in a network namespace whose output lines are kept with their
// arrival time.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;

// Runs cmd through the shell with all of its output discarded. Returns the exit status, or -1 when
// the shell did not exit normally, for example when a signal killed it.
inline int sh(const std::string& cmd) {
  int rc = system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Returns everything cmd writes to stdout, with stderr discarded. Returns an empty string when
// popen fails.
inline std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// Polls done every step_ms until it returns true or the time runs out. For example, seconds=1 and
// step_ms=100 call done about eleven times.
template <typename F>
bool wait_for(F done, double seconds, int step_ms = 100) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
  }
  // One last check after the deadline still counts a condition that became true during the final
  // sleep.
  return done();
}

// A child process in a namespace whose output lines are kept with the time
// each arrived.
class Child {
 public:
  ~Child() { kill_now(); }
  // Runs argv through "ip netns exec ns" so the program lives in namespace ns. Its stdout and
  // stderr share one pipe, which a background thread reads. Returns false if pipe2 or fork fails.
  bool start(const std::string& ns, const std::vector<std::string>& argv, const std::string& dir = "",
             const std::vector<std::string>& env = {}) {
    kill_now();  // a restart forgets the previous run
    {
      // Cleared under the same lock that line(), output() and lines_with() take.
      std::lock_guard<std::mutex> lock(lock_);
      lines_.clear();
      eof_ = false;
    }
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the exec'd program. The dup2 copies on fds 1 and 2 do
    // not carry the flag, so they survive exec.
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(out[1], STDERR_FILENO);
      // The child leads its own process group, so kill_now can signal everything it spawns through
      // the negative pid.
      setpgid(0, 0);
      // 126 marks a failed chdir, as distinct from 127 for a failed exec.
      if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
      // putenv keeps the pointer it is given, so each string is duplicated.
      for (const std::string& e : env) putenv(strdup(e.c_str()));
      std::vector<std::string> all = {"ip", "netns", "exec", ns};
      all.insert(all.end(), argv.begin(), argv.end());
      std::vector<char*> args;
      for (std::string& a : all) args.push_back(&a[0]);
      args.push_back(nullptr);
      execvp("ip", args.data());
      _exit(127);
    }
    // The parent drops its write end so that read() sees end of file once the child and its
    // descendants close theirs.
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
    // Wakes on each new line or at end of file, so a child that exits without ever printing text
    // returns before the timeout.
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return eof_ || has(); });
    return has();
  }
  std::string output() {
    std::lock_guard<std::mutex> lock(lock_);
    std::string all;
    for (auto& l : lines_) all += l.first + "\n";
    return all;
  }
  // Every line so far that contains `text`, with the time it arrived.
  std::vector<std::pair<std::string, Clock::time_point>> lines_with(const std::string& text) {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<std::pair<std::string, Clock::time_point>> out;
    for (auto& l : lines_)
      if (l.first.find(text) != std::string::npos) out.push_back(l);
    return out;
  }
  // waitpid with WNOHANG returns 0 while the child is still running.
  bool alive() { return pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == 0; }
  pid_t pid() const { return pid_; }
  // Exit code, or -1 when it did not end within `seconds` or died by a signal.
  int wait(double seconds) {
    // After the child is reaped, every later call returns the stored code.
    if (pid_ <= 0) return exit_code_;
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        exit_code_ = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
        // The reader ends at end of file. Joining it here also closes the read end.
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
    // Kills the whole group and then the pid itself, and reaps it with a blocking wait so no
    // zombie remains.
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    join();
  }

 private:
  // Splits the stream into lines and stamps each with its arrival time. For example, reads of
  // "ab\ncd" then "e\n" give the lines "ab" and "cde". A final fragment with no newline is never
  // stored.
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
    // Lets a waiting line() stop before its timeout.
    eof_ = true;
    changed_.notify_all();
  }
  // reader_.join() blocks until read returns 0 or fails, so it can only return once every write
  // end of the pipe is closed.
  void join() {
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  pid_t pid_ = -1;
  int status_ = 0;
  // Set by wait() when it reaps the child. Stays -1 before that, or when a signal ended the child.
  int exit_code_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Clock::time_point>> lines_;
  bool eof_ = false;
};

}  // namespace e2e
