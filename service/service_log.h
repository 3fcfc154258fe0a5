// Diagnostic output of the renderer service: plain lines on standard output.
// Tests capture them through a sink. Callable from any thread.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define ORVA_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ORVA_PRINTF(fmt, args)
#endif

// Writes the formatted text as it is (the callers' formats carry their own
// line ends, or none).
void orva_print(const char* format, ...) ORVA_PRINTF(1, 2);

// The sink receives each written text instead of standard output; null
// restores standard output.
typedef void (*OrvaPrintSink)(const char* text, void* user);
void orva_print_set_sink(OrvaPrintSink sink, void* user);
