/*
 * Keeps recent outgoing audio and video packets in two fixed rings, so that a packet can be copied
 * out again by its sequence number. Init allocates one zeroed slab of fixed-size slots and one
 * entry array: the audio entries come first and the video entries start right after them, and each
 * entry points at its own slot in the slab. Put overwrites the entry at sequence modulo its ring
 * size. Get copies an entry out only while it still holds that exact sequence. A mutex guards the
 * entries, so put and get can run on different threads; init must come first, and destroy ends
 * use.
 */
#include "rtp/send_history.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/log.h"
#include "rtp/errors.h"

int32_t zeph_send_history_init(ZephSendHistory* h, uint32_t audio_ssrc, uint32_t video_ssrc) {
  constexpr int32_t total = ZEPH_HISTORY_AUDIO_ENTRIES + ZEPH_HISTORY_VIDEO_ENTRIES;
  h->audio_ssrc = audio_ssrc;
  h->video_ssrc = video_ssrc;
  h->storage = static_cast<uint8_t*>(calloc(total, ZEPH_HISTORY_PACKET_SIZE));
  h->audio = new (std::nothrow) ZephHistoryEntry[total]();
  if (!h->storage || !h->audio) {
    // Destroy frees whichever of the two allocations succeeded, since free and delete[] accept
    // null, and it leaves all three pointers null.
    zeph_send_history_destroy(h);
    return zeph_error(kZephErrorBuffer, "send history out of memory");
  }
  h->video = h->audio + ZEPH_HISTORY_AUDIO_ENTRIES;
  for (int32_t i = 0; i < total; ++i) h->audio[i].data = h->storage + static_cast<size_t>(i) * ZEPH_HISTORY_PACKET_SIZE;
  return 0;
}

void zeph_send_history_destroy(ZephSendHistory* h) {
  free(h->storage);
  delete[] h->audio;
  h->storage = nullptr;
  h->audio = h->video = nullptr;
}

void zeph_send_history_put(ZephSendHistory* h, bool video, uint16_t sequence, const uint8_t* bytes, int32_t length) {
  // A packet longer than a slot is dropped, not truncated, so a stored entry is always whole.
  if (length <= 0 || length > ZEPH_HISTORY_PACKET_SIZE) return;
  // Sequences that differ by a multiple of the ring size share an entry, and the later put
  // replaces the earlier one.
  ZephHistoryEntry& e = video ? h->video[sequence % ZEPH_HISTORY_VIDEO_ENTRIES] : h->audio[sequence % ZEPH_HISTORY_AUDIO_ENTRIES];
  std::lock_guard<std::mutex> guard(h->lock);
  e.sequence = sequence;
  e.length = length;
  memcpy(e.data, bytes, static_cast<size_t>(length));
}

int32_t zeph_send_history_get(ZephSendHistory* h, bool video, uint16_t sequence, uint8_t* out, int32_t capacity) {
  const ZephHistoryEntry& e =
      video ? h->video[sequence % ZEPH_HISTORY_VIDEO_ENTRIES] : h->audio[sequence % ZEPH_HISTORY_AUDIO_ENTRIES];
  std::lock_guard<std::mutex> guard(h->lock);
  // Returns 0 in three cases: the entry was never written, it now holds another sequence that maps
  // to the same entry, or the packet is longer than the caller's capacity. Otherwise it returns
  // the copied length.
  if (e.length <= 0 || e.sequence != sequence || e.length > capacity) return 0;
  memcpy(out, e.data, static_cast<size_t>(e.length));
  return e.length;
}
