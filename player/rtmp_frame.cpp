/*
 * Classifies FLV video and audio tag bodies as player frames without copying: the payload points
 * into the tag, and pts and dts are both the tag's milliseconds.
 */
#include "player/rtmp_frame.h"

namespace {

constexpr int32_t kVideoHeaderBytes = 5;
constexpr uint8_t kPacketConfig = 0;
constexpr uint8_t kPacketNalUnits = 1;

void fill(ZephFrame* frame, int32_t type, const uint8_t* payload, int32_t size, int64_t ms) {
  frame->kind = 0;
  frame->uid = 0;
  frame->frameType = type;
  frame->size = size;
  frame->pts = ms;
  frame->dts = ms;
  frame->payload = const_cast<uint8_t*>(payload);
}

// nal_unit_type of the first NAL unit behind its 4-byte length, or -1.
int32_t first_nal_type(const uint8_t* units, int32_t size, bool hevc) {
  if (size < 5) return -1;
  uint8_t header = units[4];
  // E.g. header byte 0x41 gives type 1 in H.264 (low five bits), and 0x02 gives type 1 in H.265
  // (bits 1 to 6).
  return hevc ? (header >> 1) & 0x3f : header & 0x1f;
}

}  // namespace

bool zeph_rtmp_video_frame(const uint8_t* tag, int32_t size, int64_t ms, ZephFrame* frame) {
  // A config or key tag must still exceed 5 bytes below. An inter tag under 10 bytes makes
  // first_nal_type return -1.
  if (!tag || !frame || size < 2) return false;
  const uint8_t kind = tag[0];
  const uint8_t packet = tag[1];
  const uint8_t* units = tag + kVideoHeaderBytes;
  const int32_t unitBytes = size - kVideoHeaderBytes;
  switch (kind) {
    case 0x17:
    case 0x1c:
      if (packet == kPacketConfig && size > kVideoHeaderBytes) {
        fill(frame, ZEPH_FRAME_CONFIG, tag, size, ms);
        return true;
      }
      if (packet == kPacketNalUnits && unitBytes > 0) {
        fill(frame, ZEPH_FRAME_KEY, units, unitBytes, ms);
        return true;
      }
      return false;
    case 0x27:
    case 0x2c:
      if (packet == kPacketNalUnits && first_nal_type(units, unitBytes, kind == 0x2c) == 1) {
        fill(frame, ZEPH_FRAME_ORDINARY, units, unitBytes, ms);
        return true;
      }
      return false;
    default:
      return false;
  }
}

bool zeph_rtmp_audio_frame(const uint8_t* tag, int32_t size, int64_t ms, ZephFrame* frame) {
  if (!tag || !frame || size < 2) return false;
  // The first byte (format, rate, size, channels) is dropped, so a 2-byte tag gives a 1-byte
  // frame.
  fill(frame, ZEPH_FRAME_ORDINARY, tag + 1, size - 1, ms);
  return true;
}
