// Where the running program lives.
#pragma once

#include <cstdint>

// The folder of the running executable (from /proc/self/exe), without a
// trailing slash ("/" for a program in the root). 0, or -1 when it cannot be
// read or does not fit out.
int32_t zeph_process_executable_dir(char* out, int32_t out_size);
