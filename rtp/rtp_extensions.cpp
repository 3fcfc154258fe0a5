// RTP header extensions (RFC 8285). Only the one-byte-header form is read and
// written; the two-byte form is skipped whole.
//
//    0                   1                   2                   3
//    0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |       0xBE    |    0xDE       |           length              |
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//   |  ID   | L=0   |     data      |  ID   |  L=1  |   data...
//   +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
//
// An element carries L + 1 data bytes; zero bytes between elements are padding.
#include "base/log.h"
#include "rtp/rtp_codec.h"

namespace {

constexpr int32_t kTwccElementSize = 3;        // header byte + u16 sequence
constexpr int32_t kAudioLevelElementSize = 2;  // header byte + level byte

bool valid_one_byte_id(uint8_t id) { return id >= 1 && id <= 14; }

// Transport-wide sequence number: ID, L=1, 16-bit sequence.
int32_t decode_twcc(ZephTwccExtension* twcc, ZephBuffer* buffer) {
  if (!zeph_buffer_require(buffer, 1)) {
    return zeph_error(kZephErrorBuffer, "requires %d bytes", 1);
  }
  uint8_t b = zeph_buffer_read_u8(buffer);
  // The header byte is read again from the element itself, because the caller only peeked at it. L
  // must be 1, which means two data bytes.
  int32_t id = b >> 4;
  int32_t len = b & 0x0F;
  if (id == 0 || len != 1) {
    return zeph_error(kZephErrorRtpInvalid, "invalid twcc id=%d, len=%d", id, len);
  }
  // The first check guaranteed only the header byte, so the two sequence bytes get their own
  // check; when it fails, the header byte has already been consumed.
  if (!zeph_buffer_require(buffer, 2)) {
    return zeph_error(kZephErrorBuffer, "requires %d bytes", 2);
  }
  twcc->id = static_cast<uint8_t>(id);
  twcc->sequence = zeph_buffer_read_u16(buffer);
  twcc->present = true;
  return 0;
}

// Client-to-mixer audio level (RFC 6464): ID, L=0, V bit + 7-bit level.
int32_t decode_audio_level(ZephAudioLevelExtension* level, ZephBuffer* buffer) {
  // With L 0 the element is always two bytes, so both are checked before anything is read.
  if (!zeph_buffer_require(buffer, 2)) {
    return zeph_error(kZephErrorBuffer, "requires %d bytes", 2);
  }
  uint8_t b = zeph_buffer_read_u8(buffer);
  int32_t id = b >> 4;
  int32_t len = b & 0x0F;
  if (id == 0 || len != 0) {
    return zeph_error(kZephErrorRtpInvalid, "invalid rtp extension id=%d, len=%d", id, len);
  }
  level->id = static_cast<uint8_t>(id);
  level->level = zeph_buffer_read_u8(buffer);
  level->present = true;
  return 0;
}

int32_t decode_one_byte_elements(ZephRtpExtensions* ext, ZephBuffer* block) {
  while (!zeph_buffer_empty(block)) {
    if (!zeph_buffer_require(block, 1)) {
      return zeph_error(kZephErrorBuffer, "requires %d bytes", 1);
    }
    // The byte is peeked, not consumed: the chosen branch reads the header byte itself or skips
    // the whole element.
    uint8_t b = block->position[0];
    if (b == 0) {
      zeph_buffer_skip(block, 1);
      continue;
    }
    uint8_t id = b >> 4;
    // Example: header byte 0x21 gives id 2 and L 1, so the element spans the header byte and two
    // data bytes, 3 in all.
    int32_t element_size = (b & 0x0F) + 1 + 1;
    bool twcc = ext->id_map && id == ext->id_map[ZEPH_EXT_SLOT_TWCC];
    // The transport-wide sequence slot is tested first. If both slots hold the same id, the
    // element counts as a sequence element; with decode_twcc clear it is skipped, never read as an
    // audio level.
    bool audio_level = !twcc && ext->id_map && id == ext->id_map[ZEPH_EXT_SLOT_AUDIO_LEVEL];

    if (twcc && ext->decode_twcc) {
      int32_t err = decode_twcc(&ext->twcc, block);
      if (err != 0) {
        return zeph_error(err, "decode twcc extension");
      }
      ext->has_extension = true;
    } else if (audio_level) {
      int32_t err = decode_audio_level(&ext->audio_level, block);
      if (err != 0) {
        return zeph_error(err, "decode audio level extension");
      }
      ext->has_extension = true;
    } else {
      // Unknown (or undecoded) element: its data must still lie inside the
      // block, else the block is malformed.
      if (!zeph_buffer_require(block, element_size)) {
        return zeph_error(kZephErrorBuffer, "requires %d bytes", element_size);
      }
      zeph_buffer_skip(block, element_size);
    }
  }
  return 0;
}

}  // namespace

// Elements are parsed through a separate view limited to the block, so no element can read past
// it. The outer cursor passes the block only after the whole block parses. On failure it stays
// just after the 4-byte block header.
int32_t zeph_rtp_decode_extensions(ZephRtpExtensions* ext, ZephBuffer* buffer) {
  // A record reused across packets must not report the last packet's elements.
  ext->has_extension = false;
  ext->twcc.present = false;
  ext->audio_level.present = false;

  if (!zeph_buffer_require(buffer, 4)) {
    return zeph_error(kZephErrorBuffer, "requires 4 bytes");
  }
  uint16_t profile = zeph_buffer_read_u16(buffer);
  // The length field counts 32-bit words: a length of 2 means 8 bytes of elements and padding
  // after the 4-byte header.
  int32_t block_size = 4 * zeph_buffer_read_u16(buffer);
  if (!zeph_buffer_require(buffer, block_size)) {
    return zeph_error(kZephErrorBuffer, "requires %d bytes", block_size);
  }

  if (profile == ZEPH_RTP_EXT_ONE_BYTE) {
    ZephBuffer block;
    zeph_buffer_init(&block, buffer->position, block_size);
    int32_t err = decode_one_byte_elements(ext, &block);
    if (err != 0) {
      return err;
    }
    zeph_buffer_skip(buffer, block_size);
    return 0;
  }
  // A two-byte-header block is jumped over so that the cursor still lands on the payload. No
  // element is flagged, and has_extension stays false.
  if (profile == ZEPH_RTP_EXT_TWO_BYTE) {
    zeph_buffer_skip(buffer, block_size);
    return 0;
  }
  // Any other profile fails, and the cursor is left just after the block header.
  return zeph_error(kZephErrorBuffer, "fail to parse extension");
}

namespace {

int32_t encode_twcc(const ZephTwccExtension* twcc, ZephBuffer* buffer) {
  // Ids 0 and 15 are not element ids in the one-byte form: 0 would read back
  // as padding.
  if (!valid_one_byte_id(twcc->id)) {
    return zeph_error(kZephErrorRtpInvalid, "invalid twcc id=%d, len=%d", twcc->id, 1);
  }
  if (!zeph_buffer_require(buffer, kTwccElementSize)) {
    return zeph_error(kZephErrorBuffer, "requires %d bytes", kTwccElementSize);
  }
  // Id 3 gives 0x31: the id goes in the high nibble, and L=1 stands for the two sequence bytes.
  zeph_buffer_write_u8(buffer, static_cast<uint8_t>(twcc->id * 16 + 1));
  zeph_buffer_write_u16(buffer, twcc->sequence);
  return 0;
}

int32_t encode_audio_level(const ZephAudioLevelExtension* level, ZephBuffer* buffer) {
  if (!valid_one_byte_id(level->id)) {
    return zeph_error(kZephErrorRtpInvalid, "invalid rtp extension id=%d, len=%d", level->id, 0);
  }
  if (!zeph_buffer_require(buffer, kAudioLevelElementSize)) {
    return zeph_error(kZephErrorBuffer, "requires %d bytes", kAudioLevelElementSize);
  }
  // L=0 in the low nibble stands for the single level byte.
  zeph_buffer_write_u8(buffer, static_cast<uint8_t>(level->id * 16));
  zeph_buffer_write_u8(buffer, level->level);
  return 0;
}

}  // namespace

// The block is sized before anything is written, so a short buffer fails with nothing written.
// Example: a sequence element (3) and an audio level (2) make 5 bytes, padded to 8, so the block
// is 12 bytes with a length field of 2. With neither element present, a 4-byte block of length 0
// is still written.
int32_t zeph_rtp_encode_extensions(const ZephRtpExtensions* ext, ZephBuffer* buffer) {
  int32_t elements = 0;
  if (ext->twcc.present) elements += kTwccElementSize;
  if (ext->audio_level.present) elements += kAudioLevelElementSize;
  int32_t padded = (elements + 3) / 4 * 4;
  int32_t size = 4 + padded;
  if (!zeph_buffer_require(buffer, size)) {
    return zeph_error(kZephErrorBuffer, "requires %d bytes", size);
  }

  zeph_buffer_write_u16(buffer, ZEPH_RTP_EXT_ONE_BYTE);
  zeph_buffer_write_u16(buffer, static_cast<uint16_t>(padded / 4));
  // Elements go out in a fixed order. An invalid id fails after the block header, and possibly an
  // earlier element, is already written.
  if (ext->twcc.present) {
    int32_t err = encode_twcc(&ext->twcc, buffer);
    if (err != 0) {
      return zeph_error(err, "encode twcc extension");
    }
  }
  if (ext->audio_level.present) {
    int32_t err = encode_audio_level(&ext->audio_level, buffer);
    if (err != 0) {
      return zeph_error(err, "encode audio level extension");
    }
  }
  // Zero bytes fill the block up to the word boundary, and the decoder skips them as padding; 5
  // element bytes get 3 zeros.
  for (int32_t i = elements; i < padded; ++i) {
    zeph_buffer_write_u8(buffer, 0);
  }
  return 0;
}
