// The folder the device's web server publishes: description, presentation
// page, QR image and the service documents. The application points it at its
// runtime folder (platform/app_dirs.h) before the service starts; until then
// it is "./web", the folder of the library's own tests.
#pragma once

#include <cstddef>

// Sets the web root (at most 255 characters); null restores "./web". Called
// before ORVAStartService, on the thread that starts it.
void ORVASetWebRoot(const char* dir);
const char* ORVAGetWebRoot(void);

// "<web root>/<name>" into out. false when it does not fit.
bool orva_web_path(const char* name, char* out, size_t size);
