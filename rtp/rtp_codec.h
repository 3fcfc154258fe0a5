// RTP fixed header, one-byte header extensions (RFC 3550, RFC 8285) and the
// packet record the receive and publish paths fill. Records point into the
// caller's bytes; the only memory a record owns is its extension record.
// Not thread-safe: one packet record belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "base/buffer.h"
#include "rtp/errors.h"

// Values of ZephRtpPacket::media_kind.
enum ZephMediaKind : int32_t {
  ZEPH_MEDIA_AUDIO = 8,
  ZEPH_MEDIA_VIDEO = 9,
};

// Values of ZephRtpPacket::payload_kind.
enum ZephPayloadKind : int32_t {
  ZEPH_PAYLOAD_RAW = 0,
  ZEPH_PAYLOAD_FRAGMENT = 1,
  ZEPH_PAYLOAD_AGGREGATION = 4,
  ZEPH_PAYLOAD_NONE = 5,  // after a reset, before any payload
};

// Index of the negotiated ids in ZephRtpExtensions::id_map.
enum ZephRtpExtensionSlot : int32_t {
  ZEPH_EXT_SLOT_TWCC = 1,
  ZEPH_EXT_SLOT_AUDIO_LEVEL = 2,
};

// One-byte-header profile and the two-byte-header profile (skipped whole).
constexpr uint16_t ZEPH_RTP_EXT_ONE_BYTE = 0xBEDE;
constexpr uint16_t ZEPH_RTP_EXT_TWO_BYTE = 0x1000;

struct ZephTwccExtension {
  bool present = false;
  uint8_t id = 0;  // 1-14
  uint16_t sequence = 0;
};

struct ZephAudioLevelExtension {
  bool present = false;
  uint8_t id = 0;     // 1-14
  uint8_t level = 0;  // the whole data byte, voice-activity bit included
};

struct ZephRtpExtensions {
  // Decoder: at least one element was decoded. Encoder: write the block.
  bool has_extension = false;
  // When clear, a recognised transport-wide sequence element is skipped.
  bool decode_twcc = false;
  ZephTwccExtension twcc;
  ZephAudioLevelExtension audio_level;
  // id_map[1]: id of the transport-wide sequence element, id_map[2]: id of the
  // audio level element. Without a map no element is recognised.
  const uint8_t* id_map = nullptr;
};

struct ZephRtpHeader {
  uint8_t padding_length = 0;  // padding bytes at the end of the packet
  uint8_t csrc_count = 0;      // 0-15
  uint8_t payload_type = 0;    // 7 bits
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  bool marker = false;
  // Set only when a header is decoded for a diagnostic message: padding is
  // then not looked for.
  bool ignore_padding = false;
  // Owned; created by the decoder when the X bit is set, freed by a reset.
  ZephRtpExtensions* extensions = nullptr;
  uint32_t csrc[15] = {};
};

struct ZephRtpPacket {
  int32_t raw_length = 0;  // bytes copied into the receive slot
  int32_t nalu_type = 0;   // type of the payload's first NAL header
  int32_t media_kind = ZEPH_MEDIA_AUDIO;
  int32_t payload_kind = ZEPH_PAYLOAD_NONE;
  int32_t payload_size = 0;  // between header/extension and padding
  uint8_t* payload = nullptr;
  ZephRtpHeader header;
};

// Frees the header's extension record and zeroes the header.
void zeph_rtp_header_reset(ZephRtpHeader* header);

// Frees the extension record; header zeroed, raw length 0, payload size 0,
// payload absent, payload kind 5, media kind 8.
void zeph_rtp_packet_reset(ZephRtpPacket* packet);

// Decodes the fixed header, CSRCs, extension block and padding length at the
// cursor; leaves the cursor after the header and extension block.
int32_t zeph_rtp_decode_header(ZephBuffer* buffer, ZephRtpHeader* header);

// Decodes the header, removes the padding from the buffer's end and points
// `payload`/`payload_size` at what is left. The payload is not copied.
int32_t zeph_rtp_decode_packet(ZephRtpPacket* packet, ZephBuffer* buffer);

// Writes the fixed header, the CSRCs and, when `has_extension` is set, the
// one-byte extension block. Payload and padding are the caller's.
int32_t zeph_rtp_encode_header(ZephBuffer* buffer, const ZephRtpHeader* header);

// Extension block (profile, length, elements) at the cursor.
int32_t zeph_rtp_decode_extensions(ZephRtpExtensions* extensions, ZephBuffer* buffer);
int32_t zeph_rtp_encode_extensions(const ZephRtpExtensions* extensions, ZephBuffer* buffer);
