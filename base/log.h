// The kit's process-wide log: six levels, an optional file "zeph_log.log" (in
// the folder the program names, else the working directory), and three writers (prefixed, plain trace, coded error).
// Every function may be called from any thread; a line is written whole.
#pragma once

#include <cstdint>

enum ZephLogLevel : int32_t {
  ZEPH_LOG_FATAL = 0,
  ZEPH_LOG_ERROR = 1,
  ZEPH_LOG_WARNING = 2,
  ZEPH_LOG_INFO = 3,
  ZEPH_LOG_DEBUG = 4,
  ZEPH_LOG_TRACE = 5,
};

#if defined(__GNUC__)
#define ZEPH_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZEPH_PRINTF(fmt, args)
#endif

// Level n when n < 6, else 5. The level is 1 at program start.
void zeph_set_log_level(int32_t n);
int32_t zeph_get_log_level();

// Switches the log file on (opening "<folder>/zeph_log.log", truncated, once per
// process). Does nothing when the switch is already on.
void zeph_open_log_file(int32_t on);
// The folder of the log file, set before it is switched on: null means the
// working directory, "" means no file at all (lines go to standard output
// only). At most 255 characters.
void zeph_set_log_directory(const char* dir);
void zeph_close_log_file();

// "Zeph <LEVEL>: text\n" (level 1 adds "[hh:mm:ss] " in front); nothing when
// level is above the current level.
void zeph_log(int32_t level, const char* format, ...) ZEPH_PRINTF(2, 3);

// The text as it is, no prefix, no added line end; nothing when level is above
// the current level.
void zeph_trace(int32_t level, const char* format, ...) ZEPH_PRINTF(2, 3);

// Always written: "Zeph Error(code): text\n". Returns code, so a failing step
// can `return zeph_error(...)`.
int32_t zeph_error(int32_t code, const char* format, ...) ZEPH_PRINTF(2, 3);

// Tests capture what the log writes to standard output through this hook; null
// restores standard output. The hook receives each whole line.
typedef void (*ZephLogSink)(const char* line, int32_t length, void* user);
void zeph_log_set_sink(ZephLogSink sink, void* user);
