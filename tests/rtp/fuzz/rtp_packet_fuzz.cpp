// RTP packet decode with header extensions. The first input byte chooses the
// negotiated ids and whether transport-wide sequence numbers are decoded; the
// rest is the packet. A decoded header is written again and must read back
// the same.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "rtp/rtp_codec.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_silence_log();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65535) return 0;
  const uint8_t config = data[0];
  // Negotiated one-byte ids are 1-14 (0: none); 15 is not an element id.
  const uint8_t twcc_id = (config & 0x0F) == 15 ? 14 : (config & 0x0F);
  const uint8_t id_map[3] = {0, twcc_id, static_cast<uint8_t>((config >> 4) & 0x07)};
  const bool with_map = (config & 0x80) != 0;
  std::vector<uint8_t> bytes(data + 1, data + size);  // exact size: overreads reach the redzone

  ZephRtpPacket packet;
  packet.header.extensions = new ZephRtpExtensions();
  packet.header.extensions->id_map = with_map ? id_map : nullptr;
  packet.header.extensions->decode_twcc = (config & 0x08) != 0;
  ZephBuffer b;
  zeph_buffer_init(&b, bytes.data(), static_cast<int32_t>(bytes.size()));
  if (zeph_rtp_decode_packet(&packet, &b) != 0) {
    zeph_rtp_packet_reset(&packet);
    return 0;
  }
  const uint8_t* end = bytes.data() + bytes.size();
  const ZephRtpHeader& h = packet.header;
  FUZZ_CHECK(packet.payload_size >= 0);
  FUZZ_CHECK(packet.payload >= bytes.data() + 12 + 4 * h.csrc_count);
  FUZZ_CHECK(packet.payload + packet.payload_size + h.padding_length == end);

  // Write the header again (without padding, which is the packetizer's) and
  // decode it with the same configuration.
  ZephRtpHeader copy = h;
  copy.padding_length = 0;
  uint8_t out[12 + 60 + 4 + 8];
  ZephBuffer w;
  zeph_buffer_init(&w, out, sizeof(out));
  FUZZ_CHECK(zeph_rtp_encode_header(&w, &copy) == 0);
  ZephRtpPacket again;
  again.header.extensions = new ZephRtpExtensions();
  again.header.extensions->id_map = with_map ? id_map : nullptr;
  again.header.extensions->decode_twcc = (config & 0x08) != 0;
  ZephBuffer r;
  zeph_buffer_init(&r, out, zeph_buffer_used(&w));
  FUZZ_CHECK(zeph_rtp_decode_packet(&again, &r) == 0);
  FUZZ_CHECK(again.payload_size == 0);
  FUZZ_CHECK(again.header.sequence == h.sequence && again.header.timestamp == h.timestamp);
  FUZZ_CHECK(again.header.ssrc == h.ssrc && again.header.payload_type == h.payload_type);
  FUZZ_CHECK(again.header.marker == h.marker && again.header.csrc_count == h.csrc_count);
  FUZZ_CHECK(memcmp(again.header.csrc, h.csrc, sizeof(h.csrc[0]) * h.csrc_count) == 0);
  const ZephRtpExtensions* e1 = h.extensions;
  const ZephRtpExtensions* e2 = again.header.extensions;
  if (e1->has_extension) {
    FUZZ_CHECK(e2->has_extension);
    FUZZ_CHECK(e1->twcc.present == e2->twcc.present && e1->audio_level.present == e2->audio_level.present);
    FUZZ_CHECK(!e1->twcc.present || e1->twcc.sequence == e2->twcc.sequence);
    FUZZ_CHECK(!e1->audio_level.present || e1->audio_level.level == e2->audio_level.level);
  }
  zeph_rtp_packet_reset(&again);
  zeph_rtp_packet_reset(&packet);
  return 0;
}
