// Writing the installer to disk and starting it.
#pragma once

#include <cstdint>

struct ZephHttpRequest;

// Creates (or truncates) path and copies the request's body into it in chunks
// of 4096 bytes. false on a failed read or write; the file is then left as it
// is, and the next attempt overwrites it.
bool DownloadToFile(ZephHttpRequest* request, const char* path);

// Starts the installer at path as a process of its own, with no arguments.
// 0 when it runs, else -1.
int32_t RunInstaller(const char* path);
