// Listeners through which the stream manager passes on what the RTC session
// negotiated or asks for.
#pragma once

#include <cstdint>

#include "rtc/settings.h"

// The audio decoding thread registers itself as one (called on the session's
// thread; it only stores the parameters for the next decoder it creates).
class ZephMediaConfigCallback {
 public:
  virtual ~ZephMediaConfigCallback() = default;
  virtual void setMediaConfig(int32_t uid, ZephAudioParam* audio, ZephVideoParam* video) = 0;
};

// Receiver of the session's requests through the context's sendRequest hook.
// Nothing in this program registers one.
class ZephRequestListener {
 public:
  virtual ~ZephRequestListener() = default;
  virtual void onRequest(int32_t a, int32_t b, int32_t c) = 0;
};
