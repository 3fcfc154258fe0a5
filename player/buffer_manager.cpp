#include "player/buffer_manager.h"

#include <cstddef>

ZephBufferManager::ZephBufferManager(uint32_t count, uint32_t slotSize)
    : count_(count),
      slotSize_(slotSize),
      // Left uninitialised on purpose: an 8 MiB video ring should cost no page
      // faults until frames actually land in it.
      block_(new uint8_t[static_cast<size_t>(count) * slotSize]) {}

uint8_t* ZephBufferManager::nextSlot() {
  if (count_ == 0) return nullptr;
  uint8_t* slot = block_.get() + static_cast<size_t>(cursor_) * slotSize_;
  cursor_ = (cursor_ + 1 == count_) ? 0 : cursor_ + 1;
  return slot;
}
