// Starting a downloaded program as a process of its own.
#pragma once

#include <cstdint>

// Starts the program at path with no arguments (argv = { path }), directly and
// without a shell, in a session of its own, with default signal dispositions
// and an empty signal mask, so it outlives this process. The child is reaped in
// the background. 0 once the program has been executed, else -1 (nothing
// runs).
int32_t zeph_process_spawn_detached(const char* path);
