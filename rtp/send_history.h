// ZephSendHistory: copies of the packets we sent, before SRTP, kept so that a
// peer's NACK can be answered. Two direct-mapped tables indexed by sequence
// number modulo their size; a new packet replaces the one in its place.
// Threads: written by the publishing thread, read by the driver thread when
// it answers a NACK; the lock keeps each entry whole.
#pragma once

#include <cstdint>
#include <mutex>

constexpr int32_t ZEPH_HISTORY_AUDIO_ENTRIES = 100;
constexpr int32_t ZEPH_HISTORY_VIDEO_ENTRIES = 1000;
constexpr int32_t ZEPH_HISTORY_PACKET_SIZE = 1500;

struct ZephHistoryEntry {
  uint16_t sequence = 0;
  int32_t length = 0;  // 0: empty
  uint8_t* data = nullptr;
};

struct ZephSendHistory {
  uint32_t audio_ssrc = 0;
  uint32_t video_ssrc = 0;
  ZephHistoryEntry* audio = nullptr;
  ZephHistoryEntry* video = nullptr;
  uint8_t* storage = nullptr;
  std::mutex lock;
};

// 0, or 5011 when memory is short.
int32_t zeph_send_history_init(ZephSendHistory* history, uint32_t audio_ssrc, uint32_t video_ssrc);
void zeph_send_history_destroy(ZephSendHistory* history);
// Stores a copy of an unprotected packet; longer packets than 1500 bytes are
// not kept.
void zeph_send_history_put(ZephSendHistory* history, bool video, uint16_t sequence, const uint8_t* bytes,
                           int32_t length);
// Copies the stored packet `sequence` into `out`; its length, or 0 when the
// table's place holds another packet (or nothing).
int32_t zeph_send_history_get(ZephSendHistory* history, bool video, uint16_t sequence, uint8_t* out,
                              int32_t capacity);
