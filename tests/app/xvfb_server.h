// A private X server for the GUI suites: Xvfb on the first free display
// number (it picks one itself and reports it), ended with the suite even when
// the suite dies.
#pragma once

#include <sys/types.h>

#include <string>

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer() { stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts Xvfb with one screen of that geometry ("1600x1000x24") and sets
  // DISPLAY for this process and its children. False when it did not come up.
  bool start(const char* screen);
  void stop();
  const std::string& display() const { return name; }

 private:
  pid_t pid = -1;
  std::string name;
};

// Per-suite private directories for what Qt and our settings write:
// XDG_CONFIG_HOME (QSettings), XDG_RUNTIME_DIR and TMPDIR (local sockets), so
// that suites never meet another run's files. Returns the root directory.
std::string useScratchEnvironment(const char* suite);
