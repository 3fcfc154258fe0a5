// Video frame assembly: a direct-mapped cache of 1024 packet slots, indexed by
// sequence number modulo 1024, from which whole access units are rebuilt out of
// single NAL units, aggregation packets (STAP-A / AP) and fragmentation units
// (FU-A / FU), and delivered in the length-prefixed form the video decoder
// reads, preceded by a decoder-configuration frame when they hold a key frame.
//
// Frame layout while assembling (`out`): a 5-byte header — key 0x17 / 0x1C or
// inter 0x27 / 0x2C, then 0x01 and three zero bytes — followed by every NAL
// unit as a u32 big-endian length and the unit. Delivery strips the header.
//
// While the track waits for a key frame (stream start, a gap NACK gave up on,
// a decoder failure, a new SSRC or new parameter sets) delta frames are not
// handed on: they depend on what was lost, and the decoder would smear them.
//
// Everything here runs on the session's driver thread, except `key_wait`,
// which a decoder failure sets from the decoding side.
#pragma once

#include <atomic>
#include <cstdint>

#include "rtp/frame.h"
#include "rtp/nalu_codec.h"
#include "rtp/rtp_codec.h"

struct ZephPlayStream;

constexpr int32_t ZEPH_VIDEO_CACHE_SLOTS = 1024;
constexpr int32_t ZEPH_VIDEO_CACHE_OUT_SIZE = 1572864;
// Larger frames are dropped.
constexpr int32_t ZEPH_VIDEO_FRAME_LIMIT = 1048576;
constexpr int32_t ZEPH_VIDEO_FRAME_HEADER = 5;

struct ZephCacheSlot {
  bool in_use = false;
  bool marker = false;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  int32_t nalu_type = 0;
  // Fragmentation units: the fragment data after the FU header(s); otherwise
  // the whole RTP payload. Points into the packet ring.
  int32_t size = 0;
  uint8_t* payload = nullptr;
  bool fu_start = false;
  bool fu_end = false;
  uint8_t fu_header_bits = 0;
  uint8_t fu_type = 0;
  int64_t arrived_us = 0;  // when the packet came (monotonic), for the cast's latency figures
};

// What differs between the H.264 and the H.265 cache (h264_cache.cpp,
// h265_cache.cpp).
struct ZephVideoCodecRules {
  const char* name;
  uint8_t aggregation_type;  // 24 STAP-A / 48 AP
  uint8_t fragment_type;     // 28 FU-A / 49 FU
  uint8_t key_header;        // first byte of the frame header
  uint8_t inter_header;
  int32_t fu_header_bytes;      // 2 / 3: payload bytes before the fragment data
  int32_t config_scratch_size;  // 200 / 256
  // Type of the NAL header at `nal` (1 or 2 bytes are there).
  int32_t (*nal_type)(const uint8_t* nal);
  // Bytes of a NAL header.
  int32_t nal_header_bytes;
  // Type of the first unit of an aggregation payload, -1 when too short.
  int32_t (*aggregated_first_type)(const uint8_t* payload, int32_t size);
  // Key tests by packet shape: single NAL type, first aggregated type, FU type.
  bool (*single_is_key)(int32_t type);
  bool (*aggregated_is_key)(int32_t type);
  bool (*fragment_is_key)(int32_t type);
  int32_t (*decode_fu)(ZephBuffer* buffer, ZephFuHeader* fu);
  int32_t (*decode_aggregation)(ZephBuffer* buffer, ZephNaluVector* vector);
  // Writes the NAL header of a fragmented unit; returns its length.
  int32_t (*write_nal_header)(uint8_t* out, uint8_t header_bits, uint8_t fu_type);
  // Delivery scan of a key frame: the first parameter set, the key unit.
  bool (*is_parameter_set)(int32_t type);
  bool (*is_key_unit)(int32_t type);
  // Builds the configuration frame from the parameter set at `units` (the
  // length prefix of the first parameter set) inside the frame body that ends
  // at `end`. Returns its length, or -1 when it cannot be built.
  int32_t (*build_config)(const uint8_t* units, const uint8_t* end, uint8_t* scratch, int32_t scratch_size);
};

const ZephVideoCodecRules* zeph_h264_cache_rules();
const ZephVideoCodecRules* zeph_h265_cache_rules();

struct ZephVideoCache {
  const ZephVideoCodecRules* rules = nullptr;
  uint16_t head = 0;  // first sequence number of the frame being assembled
  uint16_t tail = 0;  // where the completeness scan resumes
  int32_t uid = 0;
  // A key packet has been seen.
  std::atomic<bool> got_key{false};
  // Delta frames are held back until the next key frame.
  std::atomic<bool> key_wait{true};
  bool start_requested = false;  // the stream-start request went out
  uint32_t last_ssrc = 0;        // primary SSRC of the last packet
  uint64_t config_hash = 0;      // parameter sets of the last key frame, 0 none
  int64_t key_timestamp = -1;  // RTP timestamp of the key frame being collected
  ZephNaluVector units;        // scratch for splitting aggregation packets
  int64_t frame_arrived_us = 0;  // latest packet arrival of the frame being delivered; 0: now
  ZephFrame frame;             // reused for every delivery
  ZephFrame config_frame;
  uint8_t* out = nullptr;      // 1.5 MiB
  uint8_t* config = nullptr;   // configuration scratch
  ZephCacheSlot* slots = nullptr;
};

// codec 0 H.264, 1 H.265. 0, or 5011 when memory is short.
int32_t zeph_video_cache_create(int32_t codec, int32_t uid, ZephVideoCache** out);
void zeph_video_cache_destroy(ZephVideoCache* cache);

// Files one video packet and delivers every frame it completes.
int32_t zeph_video_cache_on_packet(ZephPlayStream* stream, ZephVideoCache* cache, ZephRtpPacket* packet);
// Assembles slots first..last into one frame, delivers it, and goes on with
// every complete frame behind it.
int32_t zeph_video_cache_pack(ZephPlayStream* stream, ZephVideoCache* cache, uint16_t first, uint16_t last);
// NACK gave up on a gap up to `last_lost`: unless the frame being assembled
// starts after it, what waits is dropped, delta frames are held back and a
// key frame is requested.
void zeph_video_cache_give_up(ZephPlayStream* stream, ZephVideoCache* cache, uint16_t last_lost);
// Strips the header and hands the frame (and its configuration frame) up.
int32_t zeph_video_frame_deliver(ZephPlayStream* stream, ZephVideoCache* cache, ZephFrame* frame);
