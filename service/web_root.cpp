/*
 * Keeps the published web folder in a fixed 256-byte buffer and joins file names onto it.
 */
#include "service/web_root.h"

#include <cstdio>

#include "upnp/orvarender.h"

namespace {

char g_web_root[256] = ORVA_WEB_ROOT;

}  // namespace

void ORVASetWebRoot(const char* dir) { snprintf(g_web_root, sizeof(g_web_root), "%s", dir ? dir : ORVA_WEB_ROOT); }

const char* ORVAGetWebRoot(void) { return g_web_root; }

bool orva_web_path(const char* name, char* out, size_t size) {
  // snprintf returns the length it needed, so n of size or more means the path was cut.
  const int n = snprintf(out, size, "%s/%s", g_web_root, name ? name : "");
  return n >= 0 && static_cast<size_t>(n) < size;
}
