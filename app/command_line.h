// The options the program answers itself, before any window or display is
// needed: --help and --version. Everything else on the command line is left to
// Qt and to the single-instance hand-over (which sends the last argument).
#pragma once

#include <cstdio>

// The --help text.
const char* lumivane_usage();

// Writes the help or the version to out when argv asks for it and returns the
// exit code (0); returns -1 when the program should start normally.
int lumivane_answer_command_line(int argc, char** argv, FILE* out);
