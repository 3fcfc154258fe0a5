/*
 * Reverses the receiver's letter code, read as a base-26 number with 'a' as 0. Dividing by 17
 * gives the address index, and the remainder gives the port offset. The index range it falls in
 * then picks the private block and the octets.
 */
#include "tools/sender/projection_decode.h"

#include <cstdio>

int32_t projection_code_decode(const std::string& code, std::string* address, uint16_t* port) {
  if (code.empty() || code.size() > 7) return -1;
  uint64_t t = 0;
  for (char c : code) {
    if (c < 'a' || c > 'z') return -1;
    t = t * 26 + static_cast<uint64_t>(c - 'a');
  }
  // A leading 'a' is a zero digit the receiver never writes.
  if (code[0] == 'a' || t > kProjectionCodeMax) return -1;
  // Example: the code "ba" gives t = 26, so index 1 and port 49152 + 9 = 49161, the second address
  // of the first block.
  const uint32_t index = static_cast<uint32_t>(t / 17);
  *port = static_cast<uint16_t>(49152 + t % 17);
  char text[32];
  if (index < (1u << 24)) {
    snprintf(text, sizeof(text), "10.%u.%u.%u", (index >> 16) & 255, (index >> 8) & 255, index & 255);
  } else if (index < (1u << 24) + (1u << 20)) {
    const uint32_t i = index - (1u << 24);
    snprintf(text, sizeof(text), "172.%u.%u.%u", 16 + (i >> 16), (i >> 8) & 255, i & 255);
  } else {
    const uint32_t i = index - (1u << 24) - (1u << 20);
    snprintf(text, sizeof(text), "192.168.%u.%u", (i >> 8) & 255, i & 255);
  }
  *address = text;
  return 0;
}
