/*
 * Starts a private Xvfb server for the GUI suites and points this process at it, and sets up
 * per-suite scratch directories. start forks, and the child execs Xvfb with -displayfd so that the
 * server writes the display number it chose into a pipe. The parent reads that number, with a
 * deadline, and then sets DISPLAY. stop, which the destructor also calls, sends SIGTERM and reaps
 * the child.
 */
#include "xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool XvfbServer::start(const char* screen) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The server goes with the suite, however the suite ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    // Stdout and stderr go to /dev/null, so the server's chatter stays out of the test output; if
    // the open fails, they are left as they are.
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    char fd[16];
    snprintf(fd, sizeof(fd), "%d", fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
           static_cast<char*>(nullptr));
    // Only reached when exec fails: the pipe's write end then closes, the parent reads end-of-file
    // and start returns false.
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char c;
    ssize_t n = read(fds[0], &c, 1);
    // End-of-file here means the child exited or exec failed, before any newline arrived.
    if (n <= 0) break;
    if (c == '\n') break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) {
    // Reaps a child that never reported a number, whether it died or hung past the 20 s deadline.
    stop();
    return false;
  }
  // For example, Xvfb writing "3\n" gives the name ":3".
  name = ":" + number;
  setenv("DISPLAY", name.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  return true;
}

void XvfbServer::stop() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
  }
}

std::string useScratchEnvironment(const char* suite) {
  char root[256];
  snprintf(root, sizeof(root), "/tmp/lumivane-%s-XXXXXX", suite);
  // mkdtemp replaces the six X's with a unique suffix; on failure the caller gets an empty string
  // and no variable is changed.
  if (mkdtemp(root) == nullptr) return std::string();
  const std::string base = root;
  const char* subdirs[] = {"config", "runtime", "state", "tmp"};
  // Failures of mkdir are not checked here.
  for (const char* d : subdirs) mkdir((base + "/" + d).c_str(), 0700);
  setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (base + "/runtime").c_str(), 1);
  setenv("XDG_STATE_HOME", (base + "/state").c_str(), 1);
  setenv("TMPDIR", (base + "/tmp").c_str(), 1);
  return base;
}
