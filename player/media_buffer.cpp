#include "player/media_buffer.h"

#include <cstring>

#include "base/log.h"

namespace {

void copy_header(ZephFrame* to, const ZephFrame* from) {
  to->kind = from->kind;
  to->uid = from->uid;
  to->frameType = from->frameType;
  to->size = from->size;
  to->pts = from->pts;
  to->dts = from->dts;
  to->codec = from->codec;
  to->newParameters = from->newParameters;
  to->arrivalUs = from->arrivalUs;
}

}  // namespace

void ZephMediaBuffer::initialise(uint32_t newCapacity, uint32_t slotSize) {
  std::lock_guard<std::mutex> guard(lock);
  reserveLocked(newCapacity, slotSize);
}

void ZephMediaBuffer::reserveLocked(uint32_t newCapacity, uint32_t slotSize) {
  // Only ever the first time, so no consumer can hold a getRef slot yet. The
  // block is left untouched by new[], so holding the lock costs no page faults.
  if (slots || newCapacity == 0) return;
  frames.reset(new ZephFrame[newCapacity]);
  slots.reset(new ZephBufferManager(newCapacity + 1, slotSize));
  for (uint32_t i = 0; i < newCapacity; ++i) frames[i].payload = slots->nextSlot();
  spare = slots->nextSlot();
  capacity = newCapacity;
  putIndex = getIndex = nextIndex = 0;
  count.store(0);
}

bool ZephMediaBuffer::put(const ZephFrame* frame) {
  // Only this (producer) thread raises the count, so a ring seen non-full
  // stays non-full until the copy below.
  if (!frame || !slots || count.load() >= capacity) return false;
  if (frame->size < 0 || static_cast<uint32_t>(frame->size) > slots->slotSize() ||
      (frame->size > 0 && !frame->payload)) {
    zeph_log(ZEPH_LOG_WARNING, "frame of %d bytes dropped: ring slots hold %u", frame->size,
             slots->slotSize());
    return false;
  }
  std::lock_guard<std::mutex> guard(lock);
  ZephFrame& slot = frames[putIndex];
  copy_header(&slot, frame);
  if (frame->size > 0) memcpy(slot.payload, frame->payload, static_cast<size_t>(frame->size));
  copiedIn_.fetch_add(static_cast<uint64_t>(frame->size), std::memory_order_relaxed);
  putIndex = (putIndex + 1 >= capacity) ? 0 : putIndex + 1;
  count.fetch_add(1);
  wakeConsumer();
  return true;
}

uint8_t* ZephMediaBuffer::beginPut() {
  if (!slots || count.load() >= capacity) return nullptr;
  std::lock_guard<std::mutex> guard(lock);
  // While the ring is not full, the record at putIndex is no frame of the
  // consumer's: only this thread touches its slot until commitPut.
  putClears_ = clears_;
  return frames[putIndex].payload;
}

bool ZephMediaBuffer::commitPut(const ZephFrame* header) {
  if (!header || !slots) return false;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (putClears_ != clears_ || count.load() >= capacity || header->size < 0 ||
        static_cast<uint32_t>(header->size) > slots->slotSize()) {
      putClears_ = static_cast<uint64_t>(-1);
      return false;
    }
    putClears_ = static_cast<uint64_t>(-1);
    ZephFrame& slot = frames[putIndex];
    copy_header(&slot, header);
    putIndex = (putIndex + 1 >= capacity) ? 0 : putIndex + 1;
    count.fetch_add(1);
  }
  wakeConsumer();
  return true;
}

bool ZephMediaBuffer::get(ZephFrame* frame) {
  if (!frame || count.load() == 0) return false;
  std::lock_guard<std::mutex> guard(lock);
  if (count.load() == 0) return false;  // cleared meanwhile
  ZephFrame& slot = frames[getIndex];
  if (slot.size > 0 && !frame->payload) return false;
  copy_header(frame, &slot);
  if (slot.size > 0) memcpy(frame->payload, slot.payload, static_cast<size_t>(slot.size));
  getIndex = (getIndex + 1 >= capacity) ? 0 : getIndex + 1;
  count.fetch_sub(1);
  return true;
}

uint8_t* ZephMediaBuffer::getRef(ZephFrame* frame) {
  if (!frame || count.load() == 0) return nullptr;
  std::lock_guard<std::mutex> guard(lock);
  return getRefLocked(frame);
}

uint8_t* ZephMediaBuffer::getRefLocked(ZephFrame* frame) {
  // The consumer is done with the slot of its previous take.
  retired_.clear();
  if (!frame || count.load() == 0) return nullptr;
  ZephFrame& slot = frames[getIndex];
  copy_header(frame, &slot);
  uint8_t* bytes = slot.payload;
  slot.payload = spare;
  spare = bytes;
  getIndex = (getIndex + 1 >= capacity) ? 0 : getIndex + 1;
  count.fetch_sub(1);
  return bytes;
}

ZephFrame* ZephMediaBuffer::peek() {
  std::lock_guard<std::mutex> guard(lock);
  nextIndex = getIndex < capacity ? getIndex : 0;
  if (count.load() == 0) return nullptr;
  return &frames[nextIndex];
}

bool ZephMediaBuffer::peekFrame(ZephFrame* header) {
  if (!header) return false;
  std::lock_guard<std::mutex> guard(lock);
  nextIndex = getIndex < capacity ? getIndex : 0;
  if (count.load() == 0) return false;
  copy_header(header, &frames[nextIndex]);
  return true;
}

int64_t ZephMediaBuffer::peekTimestamp() {
  ZephFrame header;
  return peekFrame(&header) ? header.pts : 0;
}

void ZephMediaBuffer::clear() {
  // A clear racing a put could otherwise leave a count that points at a
  // stale slot.
  {
    std::lock_guard<std::mutex> guard(lock);
    clearLocked();
  }
  wakeConsumer();
}

void ZephMediaBuffer::clearLocked() {
  putIndex = getIndex = nextIndex = 0;
  ++clears_;
  count.store(0);
}

void ZephMediaBuffer::resizeSlotsLocked(uint32_t slotSize) {
  clearLocked();
  if (!slots) return reserveLocked(capacity, slotSize);
  if (slots->slotSize() == slotSize) return;
  // The consumer's last getRef slot is `spare` or in a record; both belong to
  // the old block, which therefore waits for the consumer's next take.
  retired_.push_back(std::move(slots));
  slots.reset(new ZephBufferManager(capacity + 1, slotSize));
  for (uint32_t i = 0; i < capacity; ++i) frames[i].payload = slots->nextSlot();
  spare = slots->nextSlot();
}
