// STAP-A (first byte even) and AP (odd) decode. Every unit must lie inside the
// payload; a payload that decodes is written again and must give the same
// unit bytes.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "rtp/nalu_codec.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_silence_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65535) return 0;
  const bool h265 = (data[0] & 1) != 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  ZephNaluVector v;
  FUZZ_CHECK(zeph_nalu_vector_init(&v) == 0);
  ZephBuffer b;
  zeph_buffer_init(&b, bytes.data(), static_cast<int32_t>(bytes.size()));
  const int32_t err = h265 ? zeph_h265_decode_ap(&b, &v) : zeph_h264_decode_stap(&b, &v);
  const uint8_t* end = bytes.data() + bytes.size();
  for (int32_t i = 0; i < v.count; ++i) {
    FUZZ_CHECK(v.items[i].length >= 0);
    FUZZ_CHECK(v.items[i].data >= bytes.data() && v.items[i].data + v.items[i].length <= end);
  }
  if (err == 0) {
    const size_t header = h265 ? 2 : 1;
    std::vector<uint8_t> out(bytes.size());
    ZephBuffer w;
    zeph_buffer_init(&w, out.data(), static_cast<int32_t>(out.size()));
    FUZZ_CHECK((h265 ? zeph_h265_encode_ap(&w, &v) : zeph_h264_encode_stap(&w, &v)) == 0);
    FUZZ_CHECK(zeph_buffer_used(&w) == static_cast<int32_t>(bytes.size()));
    FUZZ_CHECK(memcmp(out.data() + header, bytes.data() + header, bytes.size() - header) == 0);
  }
  zeph_nalu_vector_destroy(&v);
  return 0;
}
