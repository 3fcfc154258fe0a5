// Shared by the RTP fuzz targets: silences the kit log (every rejected input
// writes error lines) and stops on a broken invariant.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/log.h"

inline void fuzz_silence_log() {
  zeph_log_set_sink([](const char*, int32_t, void*) {}, nullptr);
}

#define FUZZ_CHECK(cond)                                                   \
  do {                                                                     \
    if (!(cond)) {                                                         \
      fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
      abort();                                                             \
    }                                                                      \
  } while (0)
