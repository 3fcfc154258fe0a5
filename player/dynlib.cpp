/*
 * Loads a shared library by bare file name, trying cwd/name first (only if that file exists) and
 * then dlopen's own search. It resolves symbols from the loaded handle, and unloading is
 * repeatable.
 */
#include "player/dynlib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "base/log.h"

int32_t ZephDynLib::loadLibrary(const char* name) {
  // Whatever was loaded is released first, so a failed load leaves nothing loaded.
  unloadLibrary();
  // A name with a directory part would let the caller load from anywhere.
  if (!name || !*name || strchr(name, '/')) {
    zeph_log(ZEPH_LOG_ERROR, "Failed loading shared obj %s: %s", name ? name : "", "loadlib error");
    return -1;
  }
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof(cwd))) {
    zeph_log(ZEPH_LOG_ERROR, "Failed loading shared obj %s: %s,getcwd error!", name, "loadlib error");
  } else {
    char path[PATH_MAX + 256];
    int n = snprintf(path, sizeof(path), "%s/%s", cwd, name);
    // If n is sizeof(path) or more, the path was truncated and is skipped. The access() check
    // means a missing local file falls through to the system search without logging an error.
    if (n > 0 && static_cast<size_t>(n) < sizeof(path) && access(path, F_OK) == 0) {
      handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
      if (handle_) return 0;
      const char* why = dlerror();
      zeph_log(ZEPH_LOG_ERROR, "Failed loading shared obj %s: %s", path, why ? why : "loadlib error");
    }
  }
  handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle_) return 0;
  const char* why = dlerror();
  zeph_log(ZEPH_LOG_ERROR, "Failed loading shared obj %s: %s", name, why ? why : "loadlib error");
  return -1;
}

void* ZephDynLib::loadFunction(const char* name) {
  if (!handle_ || !name) {
    zeph_log(ZEPH_LOG_ERROR, "Failed loading function %s: %s", name ? name : "", "loadlib error");
    return nullptr;
  }
  // This clears any stale dlerror(), so the message after dlsym belongs to this lookup.
  dlerror();
  void* fn = dlsym(handle_, name);
  if (!fn) {
    const char* why = dlerror();
    zeph_log(ZEPH_LOG_ERROR, "Failed loading function %s: %s", name, why ? why : "loadlib error");
  }
  return fn;
}

void ZephDynLib::unloadLibrary() {
  if (handle_) dlclose(handle_);
  // The handle is reset so a second unload, or the destructor after one, does nothing.
  handle_ = nullptr;
}
