/*
 * Resolves /proc/self/exe and cuts the path at its last slash to give the executable's folder,
 * logging each failure through zeph_error.
 */
#include "platform/process_path.h"

#include <limits.h>
#include <unistd.h>

#include <cstring>

#include "base/log.h"

int32_t zeph_process_executable_dir(char* out, int32_t out_size) {
  if (out == nullptr || out_size <= 0) return zeph_error(-1, "executable dir: no output");
  out[0] = '\0';
  char path[PATH_MAX];
  // A result that fills the whole buffer may be truncated, so it is rejected rather than
  // terminated.
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path));
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof(path))) return zeph_error(-1, "executable dir: /proc/self/exe unreadable");
  path[n] = '\0';
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return zeph_error(-1, "executable dir: %s is not absolute", path);
  // A slash at position 0 keeps one byte, so "/prog" gives "/"; "/opt/app/bin" gives "/opt/app".
  size_t len = slash == path ? 1 : static_cast<size_t>(slash - path);
  if (len >= static_cast<size_t>(out_size)) return zeph_error(-1, "executable dir: longer than %d", out_size - 1);
  std::memcpy(out, path, len);
  out[len] = '\0';
  return 0;
}
