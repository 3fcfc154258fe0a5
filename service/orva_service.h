// Start and stop of the renderer service: the UPnP device with the action
// bridge, the connection page and QR image, the cloud registration and the
// background update check.
#pragma once

#include <cstdint>

// Result codes of ORVAStartService.
enum {
  ORVA_SERVICE_OK = 0,
  ORVA_SERVICE_E_ARGUMENT = 100,     // app id or device name missing
  ORVA_SERVICE_E_NETWORK = 104,      // the device start reported -2
  ORVA_SERVICE_E_SERVER = 105,       // the device start reported -3
  ORVA_SERVICE_E_DEVICE = 106,       // the device start reported another error
  ORVA_SERVICE_E_QRCODE = 107,       // the QR image could not be made
};

// Runs the whole start once per process, on a worker thread of the
// application; the service settings (service_settings.h) and the bridge
// target (action_bridge.h) are set before. deviceName is the product name.
// Returns one of the codes above.
int ORVAStartService(const char* appId, const char* deviceName);

// Removes the presentation page and stops the device when it was started.
// Called once at shut-down, after the video output has been stopped. Returns 0.
int ORVAStopService(void);

// The text the main window shows for a result code (UTF-8); "" for 0.
const char* ORVAServiceResultText(int code);

// The update check, given the update folder URL; its result is only logged.
// The update agent provides it; the application installs it before the start.
// Without one no update thread is started.
typedef int (*ORVAUpdateCheck)(const char* updateFolderUrl);
void ORVASetUpdateCheck(ORVAUpdateCheck check);
