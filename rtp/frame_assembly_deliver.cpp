// Delivery of assembled video frames: a frame is key when it holds a key
// picture; the parameter sets in front of it are compared with the previous
// key frame's so the decoder hears of a new picture size or bit depth with
// the very frame that brings it.
#include <cstring>

#include "rtp/frame_assembly.h"
#include "rtp/play_stream.h"

namespace {

// The next start code 00 00 00 01 at or after `at`, or `end`.
const uint8_t* next_start(const uint8_t* at, const uint8_t* end) {
  for (; end - at >= 4; ++at) {
    if (at[0] == 0 && at[1] == 0 && at[2] == 0 && at[3] == 1) return at;
  }
  return end;
}

}  // namespace

int32_t zeph_video_frame_deliver(ZephPlayStream* stream, ZephVideoCache* cache, ZephFrame* frame) {
  const ZephVideoCodecRules* r = cache->rules;
  frame->dts = frame->pts;
  frame->newParameters = 0;
  frame->frameType = ZEPH_FRAME_ORDINARY;
  if (frame->size <= 0) return 0;

  // Assembly wrote every unit behind a 4-byte start code, so the scan steps
  // from one to the next; a start code inside a unit cannot occur (emulation
  // prevention), and a misread one only costs the key/parameter verdict.
  const uint8_t* begin = frame->payload;
  const uint8_t* end = begin + frame->size;
  const uint8_t* sets_begin = nullptr;
  const uint8_t* sets_end = nullptr;
  bool key = false;
  for (const uint8_t* at = next_start(begin, end); at < end;) {
    const uint8_t* unit = at + 4;
    const uint8_t* next = next_start(unit, end);
    if (next - unit >= r->nal_header_bytes) {
      int32_t type = r->nal_type(unit);
      if (r->is_parameter_set(type)) {
        // The sets are contiguous in every sender we know; the run that comes
        // first is the one compared.
        if (!sets_begin) sets_begin = at;
        if (sets_end == nullptr || sets_end == at) sets_end = next;
      } else if (r->is_key_unit(type)) {
        key = true;
        break;
      }
    }
    at = next;
  }

  if (key) {
    frame->frameType = ZEPH_FRAME_KEY;
    if (sets_begin) {
      int32_t n = static_cast<int32_t>(sets_end - sets_begin);
      int32_t kept = n < ZEPH_VIDEO_PARAMETER_BYTES ? n : ZEPH_VIDEO_PARAMETER_BYTES;
      if (n != cache->parameter_bytes || memcmp(cache->parameters, sets_begin, static_cast<size_t>(kept)) != 0) {
        memcpy(cache->parameters, sets_begin, static_cast<size_t>(kept));
        cache->parameter_bytes = n;
        frame->newParameters = 1;
      }
    } else if (cache->parameter_bytes < 0) {
      // A key picture whose sets came earlier on their own: the decoder has
      // them in band already, but it is still the first set-up.
      frame->newParameters = 1;
      cache->parameter_bytes = 0;
    }
  }
  frame->uid = stream->uid;
  if (stream->hooks.receive_video) stream->hooks.receive_video(stream->hooks.receive_user, frame);
  return 0;
}
