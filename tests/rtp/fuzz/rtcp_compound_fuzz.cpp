// RTCP compound decode. Every record must lie inside the compound; every
// decoded NACK is written again and must decode.
#include <vector>

#include "fuzz_support.h"
#include "rtp/rtcp_codec.h"

// Runs once before any input, so rejected compounds write no log lines.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_silence_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  ZephRtcpCompound compound;
  ZephBuffer b;
  zeph_buffer_init(&b, bytes.data(), static_cast<int32_t>(bytes.size()));
  const int32_t err = zeph_rtcp_decode_compound(&compound, &b);
  const uint8_t* end = bytes.data() + bytes.size();
  // A compound that decodes must have been read to its last byte; after a failure the cursor may
  // stop anywhere.
  FUZZ_CHECK(err != 0 || b.position == end);

  // Records must follow each other without overlap: each spans its 4-byte header plus 4 * length
  // bytes, so length 2 ends 12 bytes on.
  const uint8_t* previous_end = bytes.data();
  for (int32_t i = 0; i < compound.count; ++i) {
    const ZephRtcpPacket& p = compound.packets[i];
    FUZZ_CHECK(p.data >= previous_end);
    FUZZ_CHECK(p.length >= 1);
    FUZZ_CHECK(p.data + 4 + 4 * p.length <= end);
    FUZZ_CHECK(p.nb_bytes == end - p.data);
    previous_end = p.data + 4 + 4 * p.length;

    if (p.packet_type == ZEPH_RTCP_RTPFB && zeph_rtcp_count(&p) == ZEPH_RTPFB_NACK) {
      // The two words after the header are the SSRCs; each further word holds one lost number plus
      // 16 bitmask bits, so length 3 allows at most 17.
      FUZZ_CHECK(p.nack.count <= 17 * (p.length - 2));
      for (int32_t k = 1; k < p.nack.count; ++k) FUZZ_CHECK(p.nack.lost[k] != p.nack.lost[k - 1]);
      std::vector<uint8_t> out(ZEPH_RTCP_BUFFER_SIZE);
      ZephBuffer w;
      zeph_buffer_init(&w, out.data(), static_cast<int32_t>(out.size()));
      FUZZ_CHECK(zeph_rtcp_encode_nack(&p, &w) == 0);
      FUZZ_CHECK(zeph_buffer_used(&w) <= ZEPH_RTCP_BUFFER_SIZE);
      ZephRtcpCompound back;
      ZephBuffer r;
      zeph_buffer_init(&r, out.data(), zeph_buffer_used(&w));
      // The rewritten NACK alone must decode to one record with the same media SSRC.
      FUZZ_CHECK(zeph_rtcp_decode_compound(&back, &r) == 0);
      FUZZ_CHECK(back.count == 1 && back.packets[0].nack.media_ssrc == p.nack.media_ssrc);
      zeph_rtcp_compound_destroy(&back);
    }
  }
  // Destroyed even when decoding failed.
  zeph_rtcp_compound_destroy(&compound);
  return 0;
}
