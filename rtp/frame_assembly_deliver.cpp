// Delivery of assembled video frames: the 5-byte header goes, a key frame is
// cut to start at its key unit and is preceded by a configuration frame built
// from its parameter sets.
#include "base/cast_timeline.h"
#include "rtp/frame_assembly.h"
#include "base/clock.h"
#include "rtp/play_stream.h"

namespace {

uint32_t read_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// FNV-1a over the configuration bytes: enough to tell parameter sets apart.
uint64_t config_hash(const uint8_t* bytes, int32_t n) {
  uint64_t h = 1469598103934665603ull;
  for (int32_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h == 0 ? 1 : h;
}

void hand_up(ZephPlayStream* stream, ZephVideoCache* cache, ZephFrame* frame) {
  frame->uid = stream->uid;
  if (frame->frameType != ZEPH_FRAME_CONFIG && stream->stats) {
    // Timed from the latest of its packets, not from the delivery: a frame
    // held back behind a repaired gap waited in the receiver.
    const int64_t arrived = cache->frame_arrived_us > 0 ? cache->frame_arrived_us : zeph_now_us();
    zeph_cast_count(stream->stats, &ZephCastStats::frames_complete);
    zeph_cast_stats_frame_arrived(stream->stats, static_cast<uint32_t>(frame->pts), arrived);
  }
  if (stream->hooks.receive_video) stream->hooks.receive_video(stream->hooks.receive_user, frame);
}

}  // namespace

int32_t zeph_video_frame_deliver(ZephPlayStream* stream, ZephVideoCache* cache, ZephFrame* frame) {
  const ZephVideoCodecRules* r = cache->rules;
  frame->dts = frame->pts;
  if (frame->size < ZEPH_VIDEO_FRAME_HEADER) return 0;
  bool key = frame->payload[0] == r->key_header;
  uint8_t* body = frame->payload + ZEPH_VIDEO_FRAME_HEADER;
  const uint8_t* end = frame->payload + frame->size;

  if (!key) {
    frame->frameType = ZEPH_FRAME_ORDINARY;
    frame->payload = body;
    frame->size -= ZEPH_VIDEO_FRAME_HEADER;
    hand_up(stream, cache, frame);
    return 0;
  }

  // Walk the length-prefixed units up to the key unit, noting the first
  // parameter set on the way.
  uint8_t* parameter_set = nullptr;
  uint8_t* key_unit = nullptr;
  for (uint8_t* at = body; end - at >= 4;) {
    uint32_t length = read_be32(at);
    if (length > static_cast<uint32_t>(end - (at + 4))) break;
    if (length > 0) {
      int32_t type = r->nal_type(at + 4);
      if (!parameter_set && r->is_parameter_set(type)) parameter_set = at;
      if (r->is_key_unit(type)) {
        key_unit = at;
        break;
      }
    }
    at += 4 + length;
  }

  int32_t n = parameter_set ? r->build_config(parameter_set, end, cache->config, r->config_scratch_size) : -1;
  if (n > 0 && !key_unit) {
    // New parameter sets without a key frame: what follows cannot be decoded
    // with the pictures we have.
    uint64_t h = config_hash(cache->config, n);
    if (cache->config_hash != 0 && h != cache->config_hash) {
      cache->config_hash = h;
      zeph_play_want_key_frame(stream, ZEPH_KEY_REASON_CHANGE);
    }
  }
  if (parameter_set && key_unit) {
    if (n > 0) {
      cache->config_hash = config_hash(cache->config, n);
      ZephFrame* config = &cache->config_frame;
      config->kind = 0;
      config->frameType = ZEPH_FRAME_CONFIG;
      config->size = n;
      config->payload = cache->config;
      config->pts = frame->pts;
      config->dts = frame->dts;
      hand_up(stream, cache, config);
    }
  }
  if (key_unit) {
    zeph_cast_timeline_stamp(kZephCastFirstKeyFrame);
    // The key frame ends any wait for one.
    cache->key_wait.store(false, std::memory_order_relaxed);
    zeph_key_request_on_key_frame(&stream->video_track.key_request);
    frame->frameType = ZEPH_FRAME_KEY;
    frame->payload = key_unit;
    frame->size = static_cast<int32_t>(end - key_unit);
  } else {
    // Key-marked but without a key unit (parameter sets alone, or slices of
    // an intra-refresh stream): handed on as an ordinary frame.
    frame->frameType = ZEPH_FRAME_ORDINARY;
    frame->payload = body;
    frame->size -= ZEPH_VIDEO_FRAME_HEADER;
  }
  hand_up(stream, cache, frame);
  return 0;
}
