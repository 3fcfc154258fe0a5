// Bounded ring of preallocated frame slots: the one way media crosses from one
// player thread to the next. Each ring has exactly one producer and one
// consumer thread. Everything that reads or moves the indices takes the ring's
// mutex (put/get/getRef/peek/clear/initialise); size is the lock-free count.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "player/buffer_manager.h"
#include "player/zeph_waker.h"
#include "rtp/frame.h"

class ZephMediaBuffer {
 public:
  ZephMediaBuffer() = default;
  virtual ~ZephMediaBuffer() = default;
  ZephMediaBuffer(const ZephMediaBuffer&) = delete;
  ZephMediaBuffer& operator=(const ZephMediaBuffer&) = delete;

  // Producer. Copies the header and `size` payload bytes into the next slot.
  // A full ring drops the new frame; so does a frame that cannot fit a slot
  // (negative size, larger than the slot, or bytes missing). True when stored.
  bool put(const ZephFrame* frame);

  // Producer, writing a frame in place rather than copying it in: the slot
  // the next put would fill (room for slotSize() bytes), or null when the
  // ring is full. commitPut then stores the header with it; it answers false
  // (frame dropped) when the consumer cleared the ring in between.
  uint8_t* beginPut();
  bool commitPut(const ZephFrame* header);

  // Any thread: the consumer's waker, signalled by every put and clear (null:
  // nobody to wake). The waker must outlive the ring or be unset first.
  void setWaker(ZephWaker* waker) { waker_.store(waker); }

  // Consumer. Copies the oldest frame's header and payload into `frame`, whose
  // payload must have room for a whole slot. False (and nothing touched) when
  // the ring is empty.
  bool get(ZephFrame* frame);

  // Consumer. Takes the oldest frame out without copying its payload: the six
  // header fields go into `frame` (its payload pointer is left alone) and the
  // result points at the frame's bytes. Those bytes stay untouched until the
  // consumer's next get/getRef, even when the producer refills the ring at
  // once. Null, with `frame` untouched, when the ring is empty.
  uint8_t* getRef(ZephFrame* frame);

  // Consumer. The oldest frame (or its pts) without removing it; null (0) when
  // empty. The record peek points at is the ring's own: a producer that
  // re-initialises the ring may reuse it, so a consumer racing one uses
  // peekFrame, which copies the six header fields (not the payload) out.
  ZephFrame* peek();
  int64_t peekTimestamp();
  bool peekFrame(ZephFrame* header);

  // Forgets every frame; the slots stay reserved.
  void clear();

  uint32_t size() const { return count.load(); }

  // Payload bytes copied in by put since construction (commitPut copies
  // none): what the pipeline's copy count is measured by.
  uint64_t bytesCopiedIn() const { return copiedIn_.load(std::memory_order_relaxed); }

  // Reserves `capacity` frame records and their slots, once; later calls
  // change nothing.
  void initialise(uint32_t capacity, uint32_t slotSize);
  // Producer: new slots of `slotSize` bytes, the ring emptied. The old block
  // lives on until the consumer's next take, since the consumer may still be
  // reading the slot of its last getRef.
  void resizeSlotsLocked(uint32_t slotSize);

  bool reserved() const { return slots != nullptr; }
  uint32_t slotSize() const { return slots ? slots->slotSize() : 0; }
  uint32_t getCapacity() const { return capacity; }

  int32_t kind = 1;
  int32_t uid = -1;  // the video decoding thread stores the stream's uid on its picture ring

 protected:
  uint32_t putIndex = 0;
  uint32_t getIndex = 0;
  uint32_t capacity = 5;  // until a derived ring sets its own
  std::atomic<uint32_t> count{0};
  uint32_t nextIndex = 0;  // index of the last peeked frame
  std::unique_ptr<ZephFrame[]> frames;
  std::unique_ptr<ZephBufferManager> slots;
  // One slot more than the ring holds: getRef hands the taken slot to the
  // consumer and gives its record the spare, so a put right after a getRef on
  // a full ring cannot overwrite bytes the consumer is still reading.
  uint8_t* spare = nullptr;
  std::mutex lock;
  uint64_t clears_ = 0;       // bumped by every clear: a pending beginPut is void
  uint64_t putClears_ = UINT64_MAX;  // clears_ when beginPut handed out its slot
  std::atomic<ZephWaker*> waker_{nullptr};
  std::atomic<uint64_t> copiedIn_{0};
  // Blocks replaced by resizeSlotsLocked, freed at the consumer's next take.
  std::vector<std::unique_ptr<ZephBufferManager>> retired_;
  void wakeConsumer() {
    if (ZephWaker* w = waker_.load()) w->signal();
  }

  // The bodies of the calls above, for a derived ring that already holds `lock`.
  void reserveLocked(uint32_t capacity, uint32_t slotSize);
  // Forgets every frame; a ring that holds more than bytes per frame lets go
  // of it here too.
  virtual void clearLocked();
  uint8_t* getRefLocked(ZephFrame* frame);
};
