// Captures what the kit's log writes, from any thread, for the life of the object.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace lumivane_test {

class LogCapture {
 public:
  // The constructor installs the sink and the destructor sets it to null, so an inner capture ends
  // capturing for an outer one too.
  LogCapture() { zeph_log_set_sink(&LogCapture::sink, this); }
  ~LogCapture() { zeph_log_set_sink(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool contains(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::string all() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string s;
    // Entries are joined as they are; any separators are whatever the log put in each line.
    for (const std::string& l : lines_) s += l;
    return s;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  // Each call is stored as its own entry using the given length, so the text need not end at that
  // length. The mutex serialises writers from any thread against readers.
  static void sink(const char* line, int32_t length, void* user) {
    LogCapture* self = static_cast<LogCapture*>(user);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(line, static_cast<size_t>(length));
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace lumivane_test
