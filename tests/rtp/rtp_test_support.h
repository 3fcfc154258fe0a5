// Shared by the RTP/RTCP codec suites: a log capture that records the error
// lines a failing call writes, and a cursor over a test's byte vector.
#pragma once

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/buffer.h"

class LogCapture {
 public:
  LogCapture() { zeph_log_set_sink(&LogCapture::sink, this); }
  ~LogCapture() { zeph_log_set_sink(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines as written, line end removed.
  const std::vector<std::string>& lines() const { return lines_; }
  std::string last() const { return lines_.empty() ? std::string() : lines_.back(); }
  void clear() { lines_.clear(); }

 private:
  static void sink(const char* line, int32_t length, void* user) {
    std::string s(line, static_cast<size_t>(length));
    while (!s.empty() && s.back() == '\n') s.pop_back();
    static_cast<LogCapture*>(user)->lines_.push_back(s);
  }
  std::vector<std::string> lines_;
};

inline std::string zeph_error_line(int32_t code, const std::string& text) {
  return "Zeph Error(" + std::to_string(code) + "): " + text;
}

inline ZephBuffer cursor_over(std::vector<uint8_t>& bytes) {
  ZephBuffer b;
  zeph_buffer_init(&b, bytes.data(), static_cast<int32_t>(bytes.size()));
  return b;
}

// Names table cases after their `name` member, in test names and in failures.
struct CaseName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string n = info.param.name;
    for (char& ch : n) {
      if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return n;
  }
};
