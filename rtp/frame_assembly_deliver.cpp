// Delivery of assembled video frames: a frame is key when it holds a key
// picture; the parameter sets in front of it are compared with the previous
// key frame's so the decoder hears of a new picture size or bit depth with
// the very frame that brings it. New sets without a key picture ask the
// sender for one: what follows cannot be decoded with the pictures we have.
#include <cstring>

#include "base/cast_timeline.h"
#include "base/clock.h"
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

// FNV-1a over the parameter-set bytes: enough to tell them apart.
uint64_t sets_hash(const uint8_t* bytes, int32_t n) {
  uint64_t h = 1469598103934665603ull;
  for (int32_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h == 0 ? 1 : h;
}

bool sets_differ(const ZephVideoCache* cache, const uint8_t* sets, int32_t n) {
  const int32_t kept = n < ZEPH_VIDEO_PARAMETER_BYTES ? n : ZEPH_VIDEO_PARAMETER_BYTES;
  return n != cache->parameter_bytes || memcmp(cache->parameters, sets, static_cast<size_t>(kept)) != 0;
}

void hand_up(ZephPlayStream* stream, ZephFrame* frame) {
  frame->uid = stream->uid;
  if (stream->stats) {
    zeph_cast_count(stream->stats, &ZephCastStats::frames_complete);
    zeph_cast_stats_frame_arrived(stream->stats, static_cast<uint32_t>(frame->pts),
                                  frame->arrivalUs > 0 ? frame->arrivalUs : zeph_now_us());
  }
  if (stream->hooks.receive_video) stream->hooks.receive_video(stream->hooks.receive_user, frame);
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

  if (!key && sets_begin && cache->parameter_bytes > 0) {
    const int32_t n = static_cast<int32_t>(sets_end - sets_begin);
    const uint64_t h = sets_hash(sets_begin, n);
    if (sets_differ(cache, sets_begin, n) && h != cache->config_hash) {
      cache->config_hash = h;  // asked once for these sets
      zeph_play_want_key_frame(stream, ZEPH_KEY_REASON_CHANGE);
    }
  }
  if (key) {
    zeph_cast_timeline_stamp(kZephCastFirstKeyFrame);
    // The key frame ends any wait for one.
    cache->key_wait.store(false, std::memory_order_relaxed);
    zeph_key_request_on_key_frame(&stream->video_track.key_request);
    frame->frameType = ZEPH_FRAME_KEY;
    if (sets_begin) {
      int32_t n = static_cast<int32_t>(sets_end - sets_begin);
      int32_t kept = n < ZEPH_VIDEO_PARAMETER_BYTES ? n : ZEPH_VIDEO_PARAMETER_BYTES;
      if (sets_differ(cache, sets_begin, n)) {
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
  hand_up(stream, frame);
  return 0;
}
