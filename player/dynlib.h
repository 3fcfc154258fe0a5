// ZephDynLib: a decoder library loaded at run time (the optional AAC and Speex
// decoders of rtmp sources). The working directory is tried first, so that a
// library shipped beside the program wins over the system's, then the system's
// search path. Used by one thread at a time (the audio decoding thread).
#pragma once

#include <cstdint>

class ZephDynLib {
 public:
  ZephDynLib() = default;
  ~ZephDynLib() { unloadLibrary(); }
  ZephDynLib(const ZephDynLib&) = delete;
  ZephDynLib& operator=(const ZephDynLib&) = delete;

  // Loads `name` (a file name such as "libspeex.so.1", no directory part) from
  // the working directory, else from the system. 0 on success; on failure one
  // error line per attempt that failed and -1. A loaded library is released
  // first.
  int32_t loadLibrary(const char* name);
  // The function's address, or null with the line "Failed loading function".
  void* loadFunction(const char* name);
  void unloadLibrary();

  bool loaded() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};
