// Outcome and message sinks implemented by the main window.
#pragma once

#include <cstdint>

// The webrtc receive stage reports each connection attempt here, from its own
// thread.
class ZephSysMessageI {
 public:
  virtual ~ZephSysMessageI() = default;
  virtual void success() = 0;
  virtual void failure(int32_t code) = 0;
};

// Implemented by the main window as well; the player never calls it.
class ZephSysMessageHandleI {
 public:
  virtual ~ZephSysMessageHandleI() = default;
  virtual void handleMessage(int32_t code, const char* text) = 0;
};
