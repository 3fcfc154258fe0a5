// FU-A (first byte even) and H.265 FU (odd) decode. The cursor must be left on
// fragment data inside the payload; the fragment written again must decode to
// the same header.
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
  ZephBuffer b;
  zeph_buffer_init(&b, bytes.data(), static_cast<int32_t>(bytes.size()));
  ZephFuHeader fu;
  if ((h265 ? zeph_h265_decode_fu(&b, &fu) : zeph_h264_decode_fua(&b, &fu)) != 0) return 0;
  const int32_t header = h265 ? 3 : 2;
  FUZZ_CHECK(b.position == bytes.data() + header);
  const int32_t length = zeph_buffer_left(&b);
  FUZZ_CHECK(length >= 1);

  std::vector<uint8_t> out(bytes.size());
  ZephBuffer w;
  zeph_buffer_init(&w, out.data(), static_cast<int32_t>(out.size()));
  FUZZ_CHECK((h265 ? zeph_h265_encode_fu(&w, &fu, b.position, length) : zeph_h264_encode_fua(&w, &fu, b.position, length)) == 0);
  FUZZ_CHECK(memcmp(out.data() + header, bytes.data() + header, static_cast<size_t>(length)) == 0);
  ZephBuffer r;
  zeph_buffer_init(&r, out.data(), zeph_buffer_used(&w));
  ZephFuHeader back;
  FUZZ_CHECK((h265 ? zeph_h265_decode_fu(&r, &back) : zeph_h264_decode_fua(&r, &back)) == 0);
  FUZZ_CHECK(back.start == fu.start && back.end == fu.end && back.nalu_type == fu.nalu_type);
  // H.265 writes type 49 whatever the payload header said.
  FUZZ_CHECK(back.header_bits == (h265 ? 49 : fu.header_bits));
  return 0;
}
