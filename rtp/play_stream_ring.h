// ZephPacketRing: fixed slots of 1500 bytes handed out round-robin. The
// receive path copies each datagram's plaintext into the next slot and the
// frame cache points into it; the publish path encodes each packet into one.
// A slot stays valid until the ring comes round to it again.
// Not thread-safe: one ring belongs to one thread.
#pragma once

#include <cstdint>

// Bytes per slot: one datagram of the usual Ethernet MTU.
constexpr int32_t ZEPH_PACKET_SLOT_SIZE = 1500;
// Slots of the receive ring and of the two send rings.
constexpr int32_t ZEPH_RECEIVE_RING_SLOTS = 1500;
constexpr int32_t ZEPH_SEND_RING_VIDEO_SLOTS = 1400;
constexpr int32_t ZEPH_SEND_RING_AUDIO_SLOTS = 100;

struct ZephPacketRing {
  uint8_t* slots = nullptr;  // count x 1500 bytes, zeroed at creation
  int32_t count = 0;
  int32_t index = 0;  // last slot handed out
};

// 0, or 5011 when memory is short.
int32_t zeph_packet_ring_create(int32_t count, ZephPacketRing** out);
void zeph_packet_ring_destroy(ZephPacketRing* ring);
// Advances to the next slot (wrapping at count) and returns it.
uint8_t* zeph_packet_ring_next(ZephPacketRing* ring);
