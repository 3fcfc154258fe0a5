// Video frame assembly: a direct-mapped cache of 1024 packet slots, indexed by
// sequence number modulo 1024, from which whole access units are rebuilt out of
// single NAL units, aggregation packets (STAP-A / AP) and fragmentation units
// (FU-A / FU), and delivered as one Annex B access unit (frame.h): every NAL
// unit behind 00 00 00 01, written once, straight from the packet payloads.
// A key frame keeps its parameter sets in front; delivery compares them with
// the previous key frame's and flags a change.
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
// Room for the parameter sets of one key frame, kept to spot a change; sets
// beyond it are compared by their first bytes only.
constexpr int32_t ZEPH_VIDEO_PARAMETER_BYTES = 1024;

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
  int32_t codec;             // ZEPH_VIDEO_H264 / ZEPH_VIDEO_H265
  uint8_t aggregation_type;  // 24 STAP-A / 48 AP
  uint8_t fragment_type;     // 28 FU-A / 49 FU
  int32_t fu_header_bytes;   // 2 / 3: payload bytes before the fragment data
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
  // Delivery scan of a frame: parameter sets (VPS/SPS/PPS), key pictures.
  bool (*is_parameter_set)(int32_t type);
  bool (*is_key_unit)(int32_t type);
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
  uint64_t config_hash = 0;      // sets that came without a key frame and were asked about, 0 none
  int64_t key_timestamp = -1;  // RTP timestamp of the key frame being collected
  ZephNaluVector units;        // scratch for splitting aggregation packets
  ZephFrame frame;             // reused for every delivery
  uint8_t* out = nullptr;      // 1.5 MiB
  // The parameter sets of the last key frame, start codes included.
  uint8_t* parameters = nullptr;
  int32_t parameter_bytes = -1;  // -1: none seen yet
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
// Classifies the assembled unit (key or not, new parameter sets) and hands it up.
int32_t zeph_video_frame_deliver(ZephPlayStream* stream, ZephVideoCache* cache, ZephFrame* frame);
