// One contiguous block of equal slots, reserved once; the rings point their
// frame records at it so that no frame ever allocates.
#pragma once

#include <cstdint>
#include <memory>

class ZephBufferManager {
 public:
  ZephBufferManager(uint32_t count, uint32_t slotSize);
  ZephBufferManager(const ZephBufferManager&) = delete;
  ZephBufferManager& operator=(const ZephBufferManager&) = delete;

  // The slot at the cursor; the cursor then moves on, back to slot 0 after the last.
  uint8_t* nextSlot();

  uint32_t count() const { return count_; }
  uint32_t slotSize() const { return slotSize_; }

 private:
  uint32_t count_;
  uint32_t slotSize_;
  uint32_t cursor_ = 0;
  std::unique_ptr<uint8_t[]> block_;
};
