#include "player/media_rings.h"

#include <cstdint>
#include <mutex>

#include "base/log.h"

bool ZephAudioPlayBuffer::putAudio(const ZephFrame* frame) {
  if (!frame) return false;
  if (!reserved()) {
    if (frame->size <= 0) return false;
    ZephMediaBuffer::initialise(kCapacity, static_cast<uint32_t>(frame->size));
  }
  return put(frame);
}

int32_t ZephVideoBuffer::initialise(int32_t w, int32_t h, int32_t layout) {
  int64_t n = static_cast<int64_t>(w) * h * bytesPerSample;
  int64_t bytes;
  switch (layout) {
    case 0: bytes = 2 * n; break;
    case 5: bytes = 3 * n; break;
    case 6:
    case 7: bytes = 4 * n; break;
    default: bytes = planarBytes(w, h) * bytesPerSample; break;
  }
  const bool fits = w > 0 && h > 0 && bytesPerSample > 0 && bytes > 0 && bytes <= INT32_MAX;
  {
    std::lock_guard<std::mutex> guard(lock);
    clearLocked();
    width = w;
    height = h;
    frameRate = 0;
    pictureBytes = fits ? static_cast<int32_t>(bytes) : 0;
    capacity = kCapacity;
    if (fits) resizeSlotsLocked(static_cast<uint32_t>(pictureBytes));
  }
  if (!fits) return zeph_error(-1, "picture geometry %dx%d (layout %d) cannot be held", w, h, layout);
  return 0;
}

uint8_t* ZephVideoBuffer::getPicture(ZephFrame* frame, int32_t* w, int32_t* h) {
  if (!frame || count.load() == 0) return nullptr;
  std::lock_guard<std::mutex> guard(lock);
  uint8_t* bytes = getRefLocked(frame);
  if (bytes) {
    if (w) *w = width;
    if (h) *h = height;
  }
  return bytes;
}
