/*
 * Allocates, frees and walks a packet ring: creation makes one zeroed block of count slots of 1500
 * bytes each, and each next call moves the index one slot on and returns that slot's address.
 */
#include "rtp/play_stream_ring.h"

#include <cstdlib>
#include <new>

#include "base/log.h"
#include "rtp/errors.h"

int32_t zeph_packet_ring_create(int32_t count, ZephPacketRing** out) {
  *out = nullptr;
  // Zero or negative counts are refused before anything is allocated, so next always has at least
  // one slot to step over.
  if (count <= 0) return zeph_error(kZephErrorBuffer, "packet ring of %d slots", count);
  ZephPacketRing* ring = new (std::nothrow) ZephPacketRing();
  if (!ring) return zeph_error(kZephErrorBuffer, "packet ring out of memory");
  ring->slots = static_cast<uint8_t*>(calloc(static_cast<size_t>(count), ZEPH_PACKET_SLOT_SIZE));
  if (!ring->slots) {
    delete ring;
    return zeph_error(kZephErrorBuffer, "packet ring out of memory");
  }
  ring->count = count;
  ring->index = count - 1;  // the first slot handed out is slot 0
  *out = ring;
  return 0;
}

void zeph_packet_ring_destroy(ZephPacketRing* ring) {
  if (!ring) return;
  free(ring->slots);
  delete ring;
}

uint8_t* zeph_packet_ring_next(ZephPacketRing* ring) {
  ring->index = ring->index + 1 >= ring->count ? 0 : ring->index + 1;
  return ring->slots + static_cast<size_t>(ring->index) * ZEPH_PACKET_SLOT_SIZE;
}
