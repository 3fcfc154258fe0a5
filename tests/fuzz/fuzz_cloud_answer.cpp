// The cloud's answer body: arbitrary bytes read as JSON for the success flag
// and the projection code.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "service/cloud_client.h"
#include "service/service_log.h"

namespace {
void quiet(const char*, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orva_print_set_sink(quiet, nullptr);
  if (size > 4095) return 0;  // the answer's bound
  const std::string text(reinterpret_cast<const char*>(data), size);
  char code[16];
  if (orva_cloud_answer_code(text.c_str(), code, sizeof(code)) == 0 && strlen(code) > 15) __builtin_trap();
  return 0;
}
