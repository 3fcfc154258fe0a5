// What the main window calls of the renderer service: the start on its worker
// thread, the stop, and the two facts it shows after a successful start. The
// real routines by default; a test shell replaces them to reach every window
// state without a network.
#pragma once

#include <cstddef>
#include <cstdint>

struct ServiceStartOps {
  int (*start)(const char* appId, const char* deviceName);
  int (*stop)();
  int32_t (*projectionCode)(char* buf, size_t size);
  int32_t (*netName)(char* out, size_t size);
};

ServiceStartOps defaultServiceStartOps();
// Set before the main window is made.
void setServiceStartOps(const ServiceStartOps& ops);
const ServiceStartOps& serviceStartOps();

// Device name the service is started with.
extern const char* const kServiceDeviceName;

// Fills the service settings: compiled-in defaults, then the per-user settings
// file (group "service": appId, cloudApiHost, connectionPageHost, makerWebSite,
// updateFolderUrl), then the LUMIVANE_* environment variables.
void applyServiceSettings();
