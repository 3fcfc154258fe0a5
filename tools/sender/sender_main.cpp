// lumivane-send: casts a test pattern with a tone, or a media file, to a
// Lumivane receiver. See --help.
#include <csignal>
#include <cstdio>

#include "tools/sender/sender_run.h"

namespace {

std::atomic<bool> g_interrupted{false};

void on_signal(int) { g_interrupted = true; }

}  // namespace

int main(int argc, char** argv) {
  SenderOptions options;
  std::string error;
  if (!parse_sender_options(argc, argv, &options, &error)) {
    fprintf(stderr, "lumivane-send: %s\n", error.c_str());
    return 2;
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return sender_run(options, &g_interrupted);
}
