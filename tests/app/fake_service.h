// A service start that the test steers: it waits until released and then
// returns the code the test chose, and reports a fixed projection code and
// network name. Nothing goes on the network.
#pragma once

#include <atomic>

#include "app/service_start.h"

namespace fake_service {

extern std::atomic<int> resultCode;
extern std::atomic<bool> released;
extern std::atomic<int> stopCalls;
constexpr const char* kCode = "qxbmdk";
constexpr const char* kNetwork = "有线网络";

// Start ops over the steered routines; `gated` makes the start wait for
// release().
ServiceStartOps ops(bool gated);
void release();

}  // namespace fake_service
