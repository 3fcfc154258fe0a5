/*
 * Resolves this machine's own host name to IPv4 addresses and appends each distinct dotted address
 * to a text list, in resolver order.
 */
#include "rtc/host_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

void zeph_host_ipv4_addresses(ZephTextList* out) {
  char host[256] = {0};
  // One byte is held back so the name stays terminated even if it was cut to fit.
  if (gethostname(host, sizeof(host) - 1) != 0) return;
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0) return;
  for (addrinfo* a = list; a; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = {0};
    const sockaddr_in* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text))) continue;
    bool seen = false;
    for (int32_t i = 0; i < out->count; ++i) seen = seen || strcmp(out->items[i], text) == 0;
    if (!seen) zeph_text_list_add(out, text);
  }
  freeaddrinfo(list);
}
