/*
 * Writes an HTTP response body to a file and starts a program detached. DownloadToFile returns
 * false on the first failed read, write or close and leaves whatever was already written on disk.
 */
#include "update/installer_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/http_session.h"
#include "platform/process_spawn.h"
#include "base/log.h"

namespace {

constexpr int32_t kChunkBytes = 4096;

// Loops over partial writes and retries on EINTR. A write that returns 0 counts as failure, so the
// loop cannot spin forever.
bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool DownloadToFile(ZephHttpRequest* request, const char* path) {
  if (request == nullptr || path == nullptr) return false;
  // Not executable while it is being written: only a verified file is made so.
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    zeph_error(-1, "DownloadToFile: cannot create %s: %s", path, strerror(errno));
    return false;
  }
  // The mode given to open applies only to a newly created file and is narrowed by the umask. This
  // call forces 0600 on an existing file that was truncated as well.
  fchmod(fd, 0600);
  uint8_t chunk[kChunkBytes];
  for (;;) {
    int32_t got = 0;
    if (zeph_http_read(request, chunk, kChunkBytes, &got) != 0) {
      close(fd);
      zeph_error(-1, "DownloadToFile: reading %s failed", path);
      return false;
    }
    // A read of zero bytes with success marks the end of the body.
    if (got == 0) break;
    if (!write_all(fd, chunk, static_cast<size_t>(got))) {
      close(fd);
      zeph_error(-1, "DownloadToFile: writing %s failed", path);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // close can report a write that failed after it was buffered, so its result decides success too.
  if (close(fd) != 0) {
    zeph_error(-1, "DownloadToFile: closing %s failed", path);
    return false;
  }
  return true;
}

int32_t RunInstaller(const char* path) {
  if (zeph_process_spawn_detached(path) != 0) return zeph_error(-1, "RunInstaller: %s not started", path);
  return 0;
}
