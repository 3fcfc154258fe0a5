/*
 * Keeps one process-wide log state and formats messages into fixed buffers before handing them to
 * two writers: standard output (or a test sink when one is set) and an optional log file. zeph_log
 * and zeph_trace drop messages above the current level, while zeph_error always writes. Each
 * writer holds the state's mutex for its single write, so a line reaches each target whole.
 * zeph_open_log_file builds the path from the folder given to zeph_set_log_directory, so the
 * folder has to be set first.
 */
#include "base/log.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// Indexed by level number, so the order must match the ZephLogLevel values 0 to 5.
const char* const kLevelNames[6] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG", "TRACE"};

constexpr int kTextSize = 4096;
// Room for the 4096-byte message plus the prefix, time stamp and newline.
constexpr int kLineSize = 4196;

struct LogState {
  int32_t level = 1;
  int32_t file_switch = 0;
  FILE* file = nullptr;
  // Set after the first successful open; later calls never reopen, even after zeph_close_log_file.
  bool file_opened_once = false;
  bool dir_set = false;  // false: the working directory
  char dir[256] = "";
  ZephLogSink sink = nullptr;
  void* sink_user = nullptr;
  std::mutex mutex;  // guards the file handle and the sink
};

LogState& state() {
  static LogState s;
  return s;
}

void local_time(int* h, int* m, int* s) {
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  *h = tmv.tm_hour;
  *m = tmv.tm_min;
  *s = tmv.tm_sec;
}

// snprintf returns the length it would have written; this caps it to what the buffer holds and
// maps a negative error result to 0. For a 5000-character line in a 4196-byte buffer it yields
// 4195, so the written text ends without its newline.
int clamp_length(int n, int cap) { return n < 0 ? 0 : (n >= cap ? cap - 1 : n); }

void write_stdout(const char* text, int length) {
  LogState& st = state();
  std::lock_guard<std::mutex> lock(st.mutex);
  if (st.sink) {
    st.sink(text, length, st.sink_user);
    return;
  }
  fwrite(text, 1, static_cast<size_t>(length), stdout);
  fflush(stdout);
}

void write_file(const char* text, int length) {
  LogState& st = state();
  std::lock_guard<std::mutex> lock(st.mutex);
  // Nothing is written while the switch is off or when no file could be opened.
  if (!st.file_switch || !st.file) return;
  fwrite(text, 1, static_cast<size_t>(length), st.file);
  fflush(st.file);
}

}  // namespace

void zeph_set_log_level(int32_t n) { state().level = (n >= 0 && n < 6) ? n : 5; }

int32_t zeph_get_log_level() { return state().level; }

void zeph_open_log_file(int32_t on) {
  LogState& st = state();
  std::lock_guard<std::mutex> lock(st.mutex);
  // Once the switch is on, every later call is ignored, including one that passes 0.
  if (st.file_switch) return;
  st.file_switch = on;
  if (!on || st.file || st.file_opened_once) return;
  char path[300];
  if (st.dir_set) {
    // An empty folder leaves the switch on but opens no file, so lines go to standard output only.
    if (st.dir[0] == '\0') return;
    snprintf(path, sizeof(path), "%.255s/zeph_log.log", st.dir);
  } else {
    char cwd[256];
    if (!getcwd(cwd, sizeof(cwd))) return;
    snprintf(path, sizeof(path), "%s/zeph_log.log", cwd);
  }
  st.file = fopen(path, "wb");
  st.file_opened_once = st.file != nullptr;
}

void zeph_set_log_directory(const char* dir) {
  LogState& st = state();
  std::lock_guard<std::mutex> lock(st.mutex);
  st.dir_set = dir != nullptr;
  snprintf(st.dir, sizeof(st.dir), "%s", dir != nullptr ? dir : "");
}

void zeph_close_log_file() {
  LogState& st = state();
  std::lock_guard<std::mutex> lock(st.mutex);
  if (st.file) {
    fclose(st.file);
    st.file = nullptr;
  }
}

void zeph_log(int32_t level, const char* format, ...) {
  if (level > state().level) return;
  char text[kTextSize] = {0};
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);

  const char* name = (level >= 0 && level < 6) ? kLevelNames[level] : "TRACE";
  char line[kLineSize];
  int n;
  if (level == ZEPH_LOG_ERROR) {
    int h, m, s;
    local_time(&h, &m, &s);
    n = snprintf(line, sizeof(line), "[%02d:%02d:%02d] Zeph %s: %s\n", h, m, s, name, text);
  } else {
    n = snprintf(line, sizeof(line), "Zeph %s: %s\n", name, text);
  }
  n = clamp_length(n, kLineSize);
  write_stdout(line, n);
  write_file(line, n);
}

void zeph_trace(int32_t level, const char* format, ...) {
  if (level > state().level) return;
  char text[kTextSize] = {0};
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  n = clamp_length(n, kTextSize);
  write_stdout(text, n);
  write_file(text, n);
}

int32_t zeph_error(int32_t code, const char* format, ...) {
  char text[kTextSize] = {0};
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);

  char line[kLineSize];
  // Written at every level: the standard-output copy has no time stamp, the file copy below gets
  // one.
  int n = clamp_length(snprintf(line, sizeof(line), "Zeph Error(%d): %s\n", code, text), kLineSize);
  write_stdout(line, n);

  int h, m, s;
  local_time(&h, &m, &s);
  n = clamp_length(
      snprintf(line, sizeof(line), "[%02d:%02d:%02d] Zeph Error(%d): %s\n", h, m, s, code, text),
      kLineSize);
  write_file(line, n);
  return code;
}

void zeph_log_set_sink(ZephLogSink sink, void* user) {
  LogState& st = state();
  std::lock_guard<std::mutex> lock(st.mutex);
  st.sink = sink;
  st.sink_user = user;
}
