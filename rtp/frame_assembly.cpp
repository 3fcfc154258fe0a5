// Filing, completeness scan and assembly of the video frame cache.
#include "rtp/frame_assembly.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/clock.h"
#include "base/log.h"
#include "rtp/feedback.h"
#include "rtp/play_stream.h"
#include "rtp/receive_window.h"

namespace {

enum class Scan { kGap, kEnd, kOverflow };

inline ZephCacheSlot& slot_at(ZephVideoCache* cache, uint16_t sequence) {
  return cache->slots[sequence % ZEPH_VIDEO_CACHE_SLOTS];
}

// A slot counts only while it holds the very sequence number asked for: an
// unconsumed packet from 1024 numbers earlier is a gap, not part of the frame.
inline bool holds(const ZephCacheSlot& slot, uint16_t sequence) { return slot.in_use && slot.sequence == sequence; }

// The key tests of the rules table, applied to a filed slot.
bool slot_is_key(const ZephVideoCodecRules* r, const ZephCacheSlot& s) {
  if (s.nalu_type == r->aggregation_type) {
    return s.payload && r->aggregated_is_key(r->aggregated_first_type(s.payload, s.size));
  }
  if (s.nalu_type == r->fragment_type) return s.size > 0 && r->fragment_is_key(s.fu_type);
  return s.size > 0 && r->single_is_key(s.nalu_type);
}

void fill_slot(const ZephVideoCodecRules* r, const ZephRtpPacket* packet, ZephCacheSlot* s) {
  *s = ZephCacheSlot();
  s->in_use = true;
  s->marker = packet->header.marker;
  s->sequence = packet->header.sequence;
  s->timestamp = packet->header.timestamp;
  s->nalu_type = packet->nalu_type;
  s->payload = packet->payload;
  s->size = packet->payload_size;
  s->arrived_us = zeph_now_us();
  if (s->size > 0 && s->nalu_type == r->fragment_type) {
    ZephBuffer cursor;
    zeph_buffer_init(&cursor, s->payload, s->size);
    ZephFuHeader fu;
    if (r->decode_fu(&cursor, &fu) == 0) {
      s->fu_start = fu.start;
      s->fu_end = fu.end;
      s->fu_header_bits = fu.header_bits;
      s->fu_type = fu.nalu_type;
      s->payload = cursor.position;
      s->size = zeph_buffer_left(&cursor);
    } else {
      // A fragment too short to carry data adds nothing to its frame.
      s->payload = nullptr;
      s->size = 0;
    }
  }
}

// Looks for the end of the frame that starts at `head`, from `from` on.
Scan scan(ZephVideoCache* cache, uint16_t from, uint16_t* end) {
  uint32_t head_timestamp = slot_at(cache, cache->head).timestamp;
  for (int32_t k = 0; k < ZEPH_VIDEO_CACHE_SLOTS; ++k) {
    uint16_t i = static_cast<uint16_t>(from + k);
    const ZephCacheSlot& s = slot_at(cache, i);
    if (!holds(s, i)) {
      cache->tail = i;
      return Scan::kGap;
    }
    if (s.timestamp != head_timestamp) {
      *end = static_cast<uint16_t>(i - 1);
      return Scan::kEnd;
    }
    if (s.marker) {
      *end = i;
      return Scan::kEnd;
    }
  }
  zeph_log(ZEPH_LOG_ERROR, "the cache is mess. the packet count of video frame is more than %u",
           static_cast<unsigned>(ZEPH_VIDEO_CACHE_SLOTS));
  return Scan::kOverflow;
}

// Every fragmented unit of the range has both its ends.
bool fu_balanced(ZephVideoCache* cache, uint16_t first, uint16_t last) {
  int32_t starts = 0;
  int32_t ends = 0;
  uint16_t count = static_cast<uint16_t>(last - first + 1);
  for (uint16_t k = 0; k < count; ++k) {
    const ZephCacheSlot& s = slot_at(cache, static_cast<uint16_t>(first + k));
    if (s.nalu_type != cache->rules->fragment_type) continue;
    starts += s.fu_start;
    ends += s.fu_end;
  }
  return starts == ends;
}

// Bounded writer over `out`: once a write would not fit, nothing more is
// written and the frame is reported as too large.
struct FrameWriter {
  uint8_t* out;
  int64_t capacity;
  int64_t length = 0;
  bool overflow = false;

  bool room(int64_t n) {
    if (!overflow && length + n <= capacity) return true;
    overflow = true;
    return false;
  }
  void bytes(const uint8_t* data, int32_t n) {
    if (room(n)) memcpy(out + length, data, static_cast<size_t>(n));
    length += n;
  }
  void start_code() {
    static const uint8_t kStartCode[4] = {0, 0, 0, 1};
    bytes(kStartCode, 4);
  }
};

// A fragmented unit is open between its start and its end fragment.
void write_fragment(ZephVideoCache* cache, ZephCacheSlot& s, FrameWriter* w, bool* open) {
  const ZephVideoCodecRules* r = cache->rules;
  if (s.fu_start) {
    // A start without its end before it: what we have of that unit stays.
    *open = true;
    w->start_code();
    uint8_t header[2];
    int32_t header_length = r->write_nal_header(header, s.fu_header_bits, s.fu_type);
    w->bytes(header, header_length);
    w->bytes(s.payload, s.size);
  } else if (*open) {
    w->bytes(s.payload, s.size);
  }
  // A middle or end fragment with no start before it cannot be rebuilt and
  // is left out.
  if (s.fu_end) *open = false;
  s.fu_start = s.fu_end = false;
  s.fu_header_bits = s.fu_type = 0;
}

// Writes slots first..last into `out` and hands the frame on.
int32_t assemble(ZephPlayStream* stream, ZephVideoCache* cache, uint16_t first, uint16_t last) {
  const ZephVideoCodecRules* r = cache->rules;
  ZephCacheSlot& head_slot = slot_at(cache, first);
  uint32_t timestamp = head_slot.timestamp;
  bool key = slot_is_key(r, head_slot);
  if (key) cache->key_timestamp = -1;
  zeph_cast_count(stream->stats, &ZephCastStats::frames_assembled);
  // A delta frame while waiting for a key frame refers to lost data.
  bool hold_back = !key && cache->key_wait.load(std::memory_order_relaxed);

  // Straight into the receiver's buffer when it offers one, so the unit's
  // bytes are written once on their way to the decoder.
  uint8_t* out = cache->out;
  int32_t capacity = ZEPH_VIDEO_CACHE_OUT_SIZE;
  if (stream->hooks.reserve_video) {
    int32_t room = 0;
    if (uint8_t* given = stream->hooks.reserve_video(stream->hooks.receive_user, &room)) {
      if (room > 0) {
        out = given;
        capacity = room < ZEPH_VIDEO_CACHE_OUT_SIZE ? room : ZEPH_VIDEO_CACHE_OUT_SIZE;
      }
    }
  }
  FrameWriter w{out, capacity};
  bool open = false;
  int64_t arrived = 0;
  uint16_t count = static_cast<uint16_t>(last - first + 1);
  for (uint16_t k = 0; k < count; ++k) {
    ZephCacheSlot& s = slot_at(cache, static_cast<uint16_t>(first + k));
    s.in_use = false;
    if (s.arrived_us > arrived) arrived = s.arrived_us;
    if (!s.payload || s.size <= 0) {
      s = ZephCacheSlot();
      continue;
    }
    if (s.nalu_type == r->fragment_type) {
      write_fragment(cache, s, &w, &open);
    } else if (s.nalu_type == r->aggregation_type) {
      ZephBuffer cursor;
      zeph_buffer_init(&cursor, s.payload, s.size);
      r->decode_aggregation(&cursor, &cache->units);  // a broken tail: use what parsed
      for (int32_t u = 0; u < cache->units.count; ++u) {
        const ZephNaluItem& item = cache->units.items[u];
        if (item.length <= 0) continue;
        w.start_code();
        w.bytes(item.data, item.length);
      }
      zeph_nalu_vector_clear(&cache->units);
    } else {
      w.start_code();
      w.bytes(s.payload, s.size);
    }
    s.payload = nullptr;
  }

  if (hold_back) {
    zeph_cast_count(stream->stats, &ZephCastStats::dropped_undecodable);
    return 0;
  }
  if (w.overflow || w.length > ZEPH_VIDEO_FRAME_LIMIT) {
    zeph_log(ZEPH_LOG_ERROR, "frame size is too large.size=%d",
             static_cast<int32_t>(w.length > INT32_MAX ? INT32_MAX : w.length));
    zeph_cast_count(stream->stats, &ZephCastStats::dropped_oversize);
    return 0;
  }
  ZephFrame* frame = &cache->frame;
  frame->kind = 0;
  frame->uid = cache->uid;
  frame->payload = out;
  frame->size = static_cast<int32_t>(w.length);
  frame->pts = timestamp;
  frame->codec = r->codec;
  // The unit is timed from the latest of its packets, not from its delivery.
  frame->arrivalUs = arrived > 0 ? arrived : zeph_now_us();
  return zeph_video_frame_deliver(stream, cache, frame);
}

// Scans from `from` and packs the frame at `head` when it is complete.
int32_t scan_and_pack(ZephPlayStream* stream, ZephVideoCache* cache, uint16_t from, const char* context) {
  uint16_t end = 0;
  Scan r = scan(cache, from, &end);
  if (r == Scan::kOverflow) return zeph_error(kZephErrorBuffer, "video cache is overflow");
  if (r == Scan::kGap || !fu_balanced(cache, cache->head, end)) return 0;
  int32_t err = zeph_video_cache_pack(stream, cache, cache->head, end);
  if (err != 0) return zeph_error(err, "%s", context);
  return 0;
}

}  // namespace

int32_t zeph_video_cache_create(int32_t codec, int32_t uid, ZephVideoCache** out) {
  *out = nullptr;
  ZephVideoCache* cache = new (std::nothrow) ZephVideoCache();
  if (!cache) return zeph_error(kZephErrorBuffer, "video cache out of memory");
  cache->rules = codec == 1 ? zeph_h265_cache_rules() : zeph_h264_cache_rules();
  cache->uid = uid;
  cache->out = static_cast<uint8_t*>(calloc(1, ZEPH_VIDEO_CACHE_OUT_SIZE));
  cache->parameters = static_cast<uint8_t*>(calloc(1, ZEPH_VIDEO_PARAMETER_BYTES));
  cache->slots = new (std::nothrow) ZephCacheSlot[ZEPH_VIDEO_CACHE_SLOTS]();
  if (!cache->out || !cache->parameters || !cache->slots || zeph_nalu_vector_init(&cache->units) != 0) {
    zeph_video_cache_destroy(cache);
    return zeph_error(kZephErrorBuffer, "video cache out of memory");
  }
  *out = cache;
  return 0;
}

void zeph_video_cache_destroy(ZephVideoCache* cache) {
  if (!cache) return;
  free(cache->out);
  free(cache->parameters);
  delete[] cache->slots;
  zeph_nalu_vector_destroy(&cache->units);
  delete cache;
}

int32_t zeph_video_cache_on_packet(ZephPlayStream* stream, ZephVideoCache* cache, ZephRtpPacket* packet) {
  const ZephVideoCodecRules* r = cache->rules;
  packet->nalu_type = packet->payload_size > 0 ? r->nal_type(packet->payload) : 0;

  ZephCacheSlot filed;
  fill_slot(r, packet, &filed);
  uint16_t sequence = filed.sequence;
  const bool key_packet = slot_is_key(r, filed);

  // Media flows without a key frame: one request now, the poll repeats it.
  if (!cache->got_key.load(std::memory_order_relaxed) && !cache->start_requested) {
    cache->start_requested = true;
    if (!key_packet) zeph_play_want_key_frame(stream, ZEPH_KEY_REASON_START);
  }
  // Another primary source continues the track without a key frame: nothing
  // of the old source's frames helps decoding the new one.
  uint32_t ssrc = packet->header.ssrc;
  bool primary = false;
  for (int32_t i = 0; i < stream->video_ssrc_count && !primary; ++i) primary = stream->video_ssrcs[i].ssrc == ssrc;
  if (primary) {
    if (cache->last_ssrc != 0 && cache->last_ssrc != ssrc && !key_packet) {
      for (int32_t i = 0; i < ZEPH_VIDEO_CACHE_SLOTS; ++i) cache->slots[i].in_use = false;
      cache->key_timestamp = -1;
      zeph_play_want_key_frame(stream, ZEPH_KEY_REASON_CHANGE);
    }
    cache->last_ssrc = ssrc;
  }

  if (!key_packet) {
    // Waiting for a key frame with none begun: this packet cannot be used.
    if (cache->key_wait.load(std::memory_order_relaxed) && cache->key_timestamp == -1) return 0;
    slot_at(cache, sequence) = filed;
    if (sequence != cache->tail) return 0;  // waits for the gap before it
    return scan_and_pack(stream, cache, sequence, "fail to pack video frame");
  }

  // A late retransmission or duplicate of a key frame behind the head belongs
  // to a frame already delivered or given up: restarting there would throw
  // away the newer frames and stall the picture until the next key frame.
  bool had_key = cache->got_key.load(std::memory_order_relaxed);
  bool same_key_frame = cache->key_timestamp == static_cast<int64_t>(filed.timestamp);
  if (had_key && !same_key_frame && zeph_seq_diff(sequence, cache->head) < 0) return 0;

  // Key packet: a new key frame discards whatever still waits in the cache.
  cache->got_key.store(true, std::memory_order_relaxed);
  if (cache->key_timestamp == -1 || cache->key_timestamp != static_cast<int64_t>(filed.timestamp)) {
    cache->key_timestamp = filed.timestamp;
    cache->head = sequence;
    cache->tail = static_cast<uint16_t>(sequence + 1);
    bool abandoned = false;
    for (int32_t i = 0; i < ZEPH_VIDEO_CACHE_SLOTS; ++i) {
      abandoned = abandoned || cache->slots[i].in_use;
      cache->slots[i].in_use = false;
    }
    // Counted once: the slots may have held one or several unfinished frames.
    if (abandoned) zeph_cast_count(stream->stats, &ZephCastStats::dropped_superseded);
  }
  slot_at(cache, sequence) = filed;
  if (zeph_seq_diff(sequence, cache->head) < 0) {
    cache->head = sequence;
  } else if (sequence != cache->tail && sequence != cache->head) {
    return 0;
  }
  // Scanning from the head as well delivers a key frame that fits in its
  // first packet without waiting for the next one.
  return scan_and_pack(stream, cache, sequence, "fail to packet key frame");
}

void zeph_video_cache_give_up(ZephPlayStream* stream, ZephVideoCache* cache, uint16_t last_lost) {
  if (!cache) return;
  // A loss before the frame at the head was already passed over (a key frame
  // restarted the cache behind it).
  if (zeph_seq_diff(last_lost, cache->head) < 0) return;
  for (int32_t i = 0; i < ZEPH_VIDEO_CACHE_SLOTS; ++i) cache->slots[i].in_use = false;
  cache->key_timestamp = -1;
  cache->head = cache->tail = static_cast<uint16_t>(last_lost + 1);
  zeph_play_want_key_frame(stream, ZEPH_KEY_REASON_GAP);
}

int32_t zeph_video_cache_pack(ZephPlayStream* stream, ZephVideoCache* cache, uint16_t first, uint16_t last) {
  for (;;) {
    int32_t err = assemble(stream, cache, first, last);
    if (err != 0) return err;
    cache->head = static_cast<uint16_t>(last + 1);
    uint16_t end = 0;
    Scan r = scan(cache, cache->head, &end);
    if (r == Scan::kOverflow) return zeph_error(kZephErrorBuffer, "video cache is overflow");
    if (r == Scan::kGap || !fu_balanced(cache, cache->head, end)) return 0;
    first = cache->head;
    last = end;
  }
}
