/*
 * Turns rtmp video tags into Annex B access units. Configuration tags are parsed as avcC or hvcC
 * into start-code-prefixed parameter sets kept in ZephRtmpVideoUnits, and they yield no frame.
 * Each key frame is written with those sets in front. newParameters reports a change seen since
 * the last key frame. Output goes into the caller's slot when it fits, else into the units' own
 * vector.
 */
#include "player/rtmp_video_unit.h"

#include <cstring>

#include "base/buffer.h"
#include "player/rtmp_frame.h"

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};

bool append_unit(ZephBuffer* in, int32_t length, std::vector<uint8_t>* out) {
  // A zero length, or one past the remaining bytes, fails the whole configuration.
  if (length <= 0 || !zeph_buffer_require(in, length)) return false;
  out->insert(out->end(), kStartCode, kStartCode + 4);
  out->insert(out->end(), in->position, in->position + length);
  zeph_buffer_skip(in, length);
  return true;
}

// avcC: version, profile, compatibility, level, 0xFF (length size),
// 0xE0 | SPS count, {u16 length, SPS}..., PPS count, {u16 length, PPS}...
bool config_h264(ZephBuffer* in, std::vector<uint8_t>* out) {
  if (!zeph_buffer_require(in, 6)) return false;
  zeph_buffer_skip(in, 5);
  int32_t spsCount = zeph_buffer_read_u8(in) & 0x1F;
  if (spsCount == 0) return false;
  for (int32_t i = 0; i < spsCount; ++i) {
    if (!zeph_buffer_require(in, 2) || !append_unit(in, zeph_buffer_read_u16(in), out)) return false;
  }
  if (!zeph_buffer_require(in, 1)) return false;
  int32_t ppsCount = zeph_buffer_read_u8(in);
  for (int32_t i = 0; i < ppsCount; ++i) {
    if (!zeph_buffer_require(in, 2) || !append_unit(in, zeph_buffer_read_u16(in), out)) return false;
  }
  return true;
}

// hvcC: 22 bytes of profile and format fields, the array count, then per
// array {type, u16 count, {u16 length, unit}...}.
bool config_h265(ZephBuffer* in, std::vector<uint8_t>* out) {
  if (!zeph_buffer_require(in, 23)) return false;
  zeph_buffer_skip(in, 22);
  int32_t arrays = zeph_buffer_read_u8(in);
  bool any = false;
  for (int32_t a = 0; a < arrays; ++a) {
    if (!zeph_buffer_require(in, 3)) return false;
    zeph_buffer_skip(in, 1);  // NAL unit type of the array
    int32_t count = zeph_buffer_read_u16(in);
    for (int32_t i = 0; i < count; ++i) {
      if (!zeph_buffer_require(in, 2) || !append_unit(in, zeph_buffer_read_u16(in), out)) return false;
      any = true;
    }
  }
  // An hvcC with no unit in any array is refused, as config_h264 refuses a zero SPS count.
  return any;
}

// Length-prefixed units in Annex B form: their size, and with `out` the
// units written there. Stops at a length that runs past the end.
int32_t annexb_units(const uint8_t* data, int32_t size, uint8_t* out) {
  int32_t at = 0;
  int32_t written = 0;
  // E.g. 00 00 00 02 AA BB becomes 00 00 00 01 AA BB, 6 bytes written. A trailing unit whose
  // length overruns the data is left out.
  while (size - at >= 4) {
    uint32_t length = (static_cast<uint32_t>(data[at]) << 24) | (static_cast<uint32_t>(data[at + 1]) << 16) |
                      (static_cast<uint32_t>(data[at + 2]) << 8) | data[at + 3];
    if (length > static_cast<uint32_t>(size - at - 4)) break;
    if (out) {
      memcpy(out + written, kStartCode, 4);
      memcpy(out + written + 4, data + at + 4, length);
    }
    written += 4 + static_cast<int32_t>(length);
    at += 4 + static_cast<int32_t>(length);
  }
  return written;
}

}  // namespace

int32_t zeph_rtmp_config_to_annexb(const uint8_t* tag, int32_t size, bool hevc, std::vector<uint8_t>* out) {
  if (!tag || size <= 0 || !out) return -1;
  ZephBuffer in;
  zeph_buffer_init(&in, const_cast<uint8_t*>(tag), size);
  // The five video tag header bytes come before the record. On failure, out is cut back to its
  // earlier size, so partly appended units do not remain.
  if (!zeph_buffer_require(&in, 5)) return -1;
  zeph_buffer_skip(&in, 5);
  const size_t before = out->size();
  if (!(hevc ? config_h265(&in, out) : config_h264(&in, out))) {
    out->resize(before);
    return -1;
  }
  return 0;
}

bool zeph_rtmp_video_unit(ZephRtmpVideoUnits* units, const uint8_t* tag, int32_t size, int64_t ms,
                          ZephFrame* frame, uint8_t* slot, int32_t capacity) {
  if (!units || !frame) return false;
  ZephFrame tagFrame;
  if (!zeph_rtmp_video_frame(tag, size, ms, &tagFrame)) return false;
  const bool hevc = (tag[0] & 0x0F) == 12;
  if (tagFrame.frameType == ZEPH_FRAME_CONFIG) {
    std::vector<uint8_t> sets;
    if (zeph_rtmp_config_to_annexb(tag, size, hevc, &sets) != 0) return false;
    const int32_t codec = hevc ? ZEPH_VIDEO_H265 : ZEPH_VIDEO_H264;
    // Contents are compared, so a repeated identical configuration leaves setsChanged as it was.
    if (sets != units->sets || codec != units->codec) {
      units->sets.swap(sets);
      units->codec = codec;
      units->setsChanged = true;
    }
    return false;
  }
  const bool key = tagFrame.frameType == ZEPH_FRAME_KEY;
  const int32_t sets = key ? static_cast<int32_t>(units->sets.size()) : 0;
  // A first pass with a null output only measures, so the total is known before choosing where to
  // write.
  const int32_t body = annexb_units(tagFrame.payload, tagFrame.size, nullptr);
  if (body == 0) return false;
  const int32_t total = sets + body;
  uint8_t* out = slot;
  // E.g. 60 bytes of sets plus 1000 of units need 1060. A slot of capacity 1024 is then bypassed,
  // and the frame points into units->unit until that vector is next resized.
  if (!slot || total > capacity) {
    units->unit.resize(static_cast<size_t>(total));
    out = units->unit.data();
  }
  if (sets > 0) memcpy(out, units->sets.data(), static_cast<size_t>(sets));
  annexb_units(tagFrame.payload, tagFrame.size, out + sets);
  *frame = tagFrame;
  frame->payload = out;
  frame->size = total;
  frame->codec = hevc ? ZEPH_VIDEO_H265 : ZEPH_VIDEO_H264;
  // Only a key frame clears setsChanged, so a change arriving between key frames is reported on
  // the next key frame.
  frame->newParameters = key && units->setsChanged ? 1 : 0;
  if (key) units->setsChanged = false;
  return true;
}
