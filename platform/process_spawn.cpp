#include "platform/process_spawn.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include "base/log.h"

extern char** environ;

int32_t zeph_process_spawn_detached(const char* path) {
  if (path == nullptr || path[0] == '\0') return zeph_error(-1, "spawn: no program");
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return zeph_error(-1, "spawn: no attributes");
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // argv[0] only: nothing of the path is ever read as options or shell text.
  char* argv[] = {const_cast<char*>(path), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path, nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return zeph_error(-1, "spawn %s: %s", path, strerror(rc));
  // Reaped in the background so a short-lived program leaves no zombie; if no
  // thread can be had, it is reaped by init once this process ends.
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    zeph_log(ZEPH_LOG_WARNING, "spawn: no reaper thread for %d", static_cast<int>(pid));
  }
  return 0;
}
