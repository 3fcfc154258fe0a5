// Runs the renderer device for the namespace tests: starts it on the given
// address and web root, prints "READY <token> <uuid> <port>", then one line per
// action callback ("CB <code> name=value|name=value..."), and stops the device
// when its standard input closes. A line "TRIM" on standard input returns the
// heap's free pages to the system and prints the front's counters
// ("FRONT accepted=.. refused=.. timedOut=.. rejected=.. forwarded=.. open=..").
#include <malloc.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "upnp/http_front.h"
#include "upnp/orvarender.h"
#include "upnp/upnp_ext.h"

namespace {

std::mutex g_out_lock;

const char* record_callback(int code, int count, ...) {
  std::string line = "CB " + std::to_string(code);
  va_list ap;
  va_start(ap, count);
  for (int i = 0; i < count; ++i) {
    const char* name = va_arg(ap, const char*);
    std::string n = name != nullptr ? name : "";
    std::string v;
    if (n == "CurrentURILength" || n == "CurrentURIMetaDataLength") {
      v = std::to_string(va_arg(ap, int));
    } else {
      const char* s = va_arg(ap, const char*);
      v = s != nullptr ? s : "";
    }
    line += (i == 0 ? " " : "|") + n + "=" + v.substr(0, 200);
  }
  va_end(ap);
  std::lock_guard<std::mutex> lock(g_out_lock);
  printf("%s\n", line.c_str());
  fflush(stdout);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <address> <web root> <friendly name>\n", argv[0]);
    return 2;
  }
  ORVASetActionCallback(record_callback, "0123456789abcdef0123456789abcdef");
  ORVASetFriendlyName(argv[3]);
  int ret = ORVAMediaRenderStart(argv[1], 0, nullptr, argv[2]);
  if (ret != 0) {
    printf("FAILED %d\n", ret);
    fflush(stdout);
    return 1;
  }
  char token[40], uuid[44];
  ORVAGetToken(token, sizeof token);
  UpnpGetUuid(uuid, sizeof uuid);
  {
    std::lock_guard<std::mutex> lock(g_out_lock);
    printf("READY %s %s %u\n", token, uuid, static_cast<unsigned>(ORVAGetServerPort()));
    fflush(stdout);
  }
  char buf[256];
  std::string pending;
  for (ssize_t n; (n = read(STDIN_FILENO, buf, sizeof buf)) > 0;) {
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      if (pending.compare(0, nl, "TRIM") != 0) continue;
      malloc_trim(0);
      DmrFrontCounters c{};
      DmrFrontGetCounters(&c);
      std::lock_guard<std::mutex> lock(g_out_lock);
      printf("FRONT accepted=%lu refused=%lu timedOut=%lu rejected=%lu forwarded=%lu open=%lu\n",
             c.accepted, c.refused, c.timedOut, c.rejected, c.forwarded, c.open);
      fflush(stdout);
    }
  }
  ORVAMediaRenderStop();
  std::lock_guard<std::mutex> lock(g_out_lock);
  printf("STOPPED\n");
  fflush(stdout);
  return 0;
}
