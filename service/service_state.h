// Process-wide state of the renderer service: fixed-size buffers written by the
// start thread. The GUI thread reads them only after the start has reported
// back, and the stop runs after that, so no lock guards them.
#pragma once

#include <cstdint>

struct OrvaServiceState {
  char localIp[64];        // address that faces the cloud host, or empty
  char exportIp[64];       // copy used for the projection code and the cloud record
  char appId[40];
  char deviceName[128];    // as passed to the start; goes into the QR URL
  char friendlyName[128];  // UTF-8 form handed to the device
  char token[40];          // first 13 characters of the device UUID
  uint16_t serverPort;     // the device's HTTP port
  char projectionCode[16]; // from the cloud, or computed locally; empty until set
  bool started;            // the device start succeeded
};

OrvaServiceState& orva_service_state();
// Back to the state of a fresh process (tests run several starts in one).
void orva_service_state_reset();
