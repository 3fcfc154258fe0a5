#include "service/service_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
std::mutex g_mutex;
OrvaPrintSink g_sink = nullptr;
void* g_user = nullptr;
}  // namespace

void orva_print(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_sink != nullptr) {
    g_sink(text, g_user);
  } else {
    // Every text is a line of its own, whether or not its format ends one.
    size_t n = strlen(text);
    fputs(text, stdout);
    if (n == 0 || text[n - 1] != '\n') fputc('\n', stdout);
    fflush(stdout);
  }
}

void orva_print_set_sink(OrvaPrintSink sink, void* user) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sink = sink;
  g_user = user;
}
