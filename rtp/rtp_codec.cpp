// RTP fixed header and packet (RFC 3550 section 5.1).
//
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |V=2|P|X|  CC   |M|     PT      |       sequence number         |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |                           timestamp                           |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |           synchronization source (SSRC) identifier            |
//   +=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+=+
//   |            contributing source (CSRC) identifiers             |
//   |                             ....                              |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
#include <new>

#include "base/log.h"
#include "rtp/rtp_codec.h"

namespace {

// The two flag bytes, sequence, timestamp and SSRC, which come before any CSRC list.
constexpr int32_t kFixedHeaderSize = 12;
constexpr uint8_t kVersion2 = 0x80;
constexpr uint8_t kPaddingBit = 0x20;
constexpr uint8_t kExtensionBit = 0x10;
constexpr uint8_t kMarkerBit = 0x80;
// This matches the 15 entries of ZephRtpHeader::csrc and the largest value the four CC bits can
// carry.
constexpr int32_t kMaxCsrc = 15;

}  // namespace

// Deleting a null extension pointer does nothing, and value-initialisation leaves the pointer
// null, so a second reset is harmless; ignore_padding also goes back to false.
void zeph_rtp_header_reset(ZephRtpHeader* header) {
  delete header->extensions;
  *header = ZephRtpHeader{};
}

// The header reset frees the extension record. The payload only loses its pointer, because the
// bytes belong to the caller.
void zeph_rtp_packet_reset(ZephRtpPacket* packet) {
  zeph_rtp_header_reset(&packet->header);
  packet->raw_length = 0;
  packet->payload_size = 0;
  packet->payload = nullptr;
  packet->payload_kind = ZEPH_PAYLOAD_NONE;
  packet->media_kind = ZEPH_MEDIA_AUDIO;
}

int32_t zeph_rtp_decode_header(ZephBuffer* buffer, ZephRtpHeader* header) {
  if (!zeph_buffer_require(buffer, kFixedHeaderSize)) {
    return zeph_error(kZephErrorBuffer, "requires %d+ bytes", kFixedHeaderSize);
  }

  // Byte 0: the version bits are not checked; the demultiplexer already
  // looked at them.
  uint8_t b0 = zeph_buffer_read_u8(buffer);
  // The mask keeps the count at 15 or less, so the CSRC loop below stays inside the 15-entry
  // array.
  header->csrc_count = b0 & 0x0F;
  bool extension = (b0 & kExtensionBit) != 0;
  bool padding = (b0 & kPaddingBit) != 0;
  // This is cleared on every decode, so a header reused for a packet without the P bit does not
  // keep the previous packet's padding.
  header->padding_length = 0;

  uint8_t b1 = zeph_buffer_read_u8(buffer);
  header->marker = (b1 & kMarkerBit) != 0;
  header->payload_type = b1 & 0x7F;
  header->sequence = zeph_buffer_read_u16(buffer);
  header->timestamp = zeph_buffer_read_u32(buffer);
  header->ssrc = zeph_buffer_read_u32(buffer);

  // Example: CC 3 needs 12 more bytes after the fixed part. A truncated list fails before any CSRC
  // is read, but the fields already read stay in the header.
  int32_t csrc_bytes = 4 * header->csrc_count;
  if (!zeph_buffer_require(buffer, csrc_bytes)) {
    return zeph_error(kZephErrorBuffer, "requires %d+ bytes", csrc_bytes);
  }
  for (int32_t i = 0; i < header->csrc_count; ++i) {
    header->csrc[i] = zeph_buffer_read_u32(buffer);
  }

  if (extension) {
    // The record is created on the first packet with the X bit and is then reused by later decodes
    // of the same header; only a reset frees it. When the X bit is clear, an existing record is
    // left as it was.
    if (!header->extensions) {
      header->extensions = new (std::nothrow) ZephRtpExtensions();
      if (!header->extensions) {
        return zeph_error(kZephErrorBuffer, "fail to parse extension");
      }
    }
    int32_t err = zeph_rtp_decode_extensions(header->extensions, buffer);
    if (err != 0) {
      zeph_error(err, "decode rtp extension");
      return zeph_error(err, "fail to parse extension");
    }
  }

  // The last byte of the packet counts the padding bytes, itself included
  // (RFC 3550 section 5.1, P bit).
  if (padding && !header->ignore_padding && !zeph_buffer_empty(buffer)) {
    // The count is read from the buffer's last byte, not at the cursor, because it sits at the end
    // of the datagram whatever the header size. The check needs that many bytes after the cursor,
    // so the padding cannot reach back into the header. Example: a 100-byte packet with a 12-byte
    // header and last byte 4 passes, with 88 bytes left.
    header->padding_length = buffer->start[buffer->size - 1];
    if (!zeph_buffer_require(buffer, header->padding_length)) {
      return zeph_error(kZephErrorBuffer, "padding requires %d bytes", header->padding_length);
    }
  }
  return 0;
}

int32_t zeph_rtp_decode_packet(ZephRtpPacket* packet, ZephBuffer* buffer) {
  int32_t err = zeph_rtp_decode_header(buffer, &packet->header);
  if (err != 0) {
    return zeph_error(err, "rtp header");
  }
  // The header decode checked that the padding lies after the cursor.
  buffer->size -= packet->header.padding_length;
  // Because the size shrinks first, zeph_buffer_left stops short of the padding. In the 100-byte
  // example the size becomes 96 and the payload is the 84 bytes from offset 12.
  packet->payload = buffer->position;
  packet->payload_size = zeph_buffer_left(buffer);
  return 0;
}

int32_t zeph_rtp_encode_header(ZephBuffer* buffer, const ZephRtpHeader* header) {
  // The CSRC array holds 15 identifiers; a larger count cannot be written.
  if (header->csrc_count > kMaxCsrc) {
    return zeph_error(kZephErrorBuffer, "invalid csrc count %d", header->csrc_count);
  }
  // Room is checked only for the fixed part and the CSRCs; the extension encoder checks its own
  // block size.
  int32_t size = kFixedHeaderSize + 4 * header->csrc_count;
  if (!zeph_buffer_require(buffer, size)) {
    return zeph_error(kZephErrorBuffer, "requires %d bytes", size);
  }
  // The X bit follows has_extension. A record whose flag is clear produces no block, even when its
  // elements are marked present.
  bool extension = header->extensions && header->extensions->has_extension;

  uint8_t b0 = kVersion2 | header->csrc_count;
  // Only the P bit is set here; the caller writes the padding bytes and the final count byte after
  // the payload.
  if (header->padding_length != 0) b0 |= kPaddingBit;
  if (extension) b0 |= kExtensionBit;
  zeph_buffer_write_u8(buffer, b0);
  zeph_buffer_write_u8(buffer, static_cast<uint8_t>((header->payload_type & 0x7F) | (header->marker ? kMarkerBit : 0)));
  zeph_buffer_write_u16(buffer, header->sequence);
  zeph_buffer_write_u32(buffer, header->timestamp);
  zeph_buffer_write_u32(buffer, header->ssrc);
  for (int32_t i = 0; i < header->csrc_count; ++i) {
    zeph_buffer_write_u32(buffer, header->csrc[i]);
  }

  if (extension) {
    int32_t err = zeph_rtp_encode_extensions(header->extensions, buffer);
    if (err != 0) {
      return zeph_error(err, "encode rtp extension");
    }
  }
  return 0;
}
