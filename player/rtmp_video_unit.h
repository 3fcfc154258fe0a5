// The rtmp source's video tags, turned once into the access units frame
// assembly delivers (rtp/frame.h): Annex B, the parameter sets of the last
// configuration tag in front of each key frame, `newParameters` on the first
// key frame after a configuration that differs from the one before.
//
// The configuration tag's record (avcC / hvcC, ISO 14496-15) is read for its
// parameter sets only; key and delta tags have their 4-byte lengths replaced
// by start codes on the one copy into the unit.
//
// One converter per rtmp play, used on the rtmp receive thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "rtp/frame.h"

struct ZephRtmpVideoUnits {
  std::vector<uint8_t> sets;  // Annex B parameter sets of the last configuration
  std::vector<uint8_t> unit;  // the unit being handed out
  int32_t codec = ZEPH_VIDEO_H264;
  bool setsChanged = false;  // not yet handed out with a key frame
};

// Parameter sets of a configuration record (the whole tag, its 5 header bytes
// included) in Annex B form, appended to `out`. 0, or -1 for a record that is
// cut short or has no parameter sets.
int32_t zeph_rtmp_config_to_annexb(const uint8_t* tag, int32_t size, bool hevc, std::vector<uint8_t>* out);

// One video tag body. true when it becomes a unit: `frame` then has codec,
// key flag and newParameters set and points at the unit, written into `slot`
// when one is given and the unit fits its `capacity` bytes (the compressed
// ring's slot: the tag is copied once, into the ring), else into
// `units->unit` (valid until the next call). Configuration tags only update
// the converter.
bool zeph_rtmp_video_unit(ZephRtmpVideoUnits* units, const uint8_t* tag, int32_t size, int64_t ms,
                          ZephFrame* frame, uint8_t* slot = nullptr, int32_t capacity = 0);
