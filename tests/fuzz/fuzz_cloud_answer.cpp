// The cloud's answer as the receive loop sees it: arbitrary bytes cut into
// receive buffers, collected, then searched for the success flag and the code.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "service/cloud_client.h"
#include "service/service_log.h"

namespace {
void quiet(const char*, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orva_print_set_sink(quiet, nullptr);
  OrvaCloudAnswer answer;
  // The first byte sets the buffer length, the rest is the stream.
  size_t piece = size > 0 ? static_cast<size_t>(data[0]) * 16 + 1 : 1;
  if (piece > 4095) piece = 4095;
  char buffer[4096];
  for (size_t at = 1; at < size; at += piece) {
    size_t n = size - at < piece ? size - at : piece;
    memcpy(buffer, data + at, n);
    buffer[n] = '\0';
    if (orva_cloud_answer_add(&answer, buffer, n) != 0) break;
  }
  if (answer.length >= sizeof(answer.text) || answer.text[answer.length] != '\0') __builtin_trap();
  char code[16];
  if (orva_cloud_answer_code(answer.text, code, sizeof(code)) == 0 && strlen(code) > 15) __builtin_trap();
  return 0;
}
