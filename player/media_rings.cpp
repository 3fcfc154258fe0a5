/*
 * Two rings derived from the media ring. The audio play ring sizes its slots from its first frame.
 * The video ring holds either packed YUV bytes in its slots or decoder pictures moved in by
 * putFrame. takePicture moves the oldest picture into held_, so its planes stay valid until the
 * next take or release(). release() drops held_ together with the slot blocks retired by a resize.
 */
#include "player/media_rings.h"

#include <cstdint>
#include <mutex>
#include <utility>

#include "base/log.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

bool ZephAudioPlayBuffer::putAudio(const ZephFrame* frame) {
  if (!frame) return false;
  // Reservation happens only once, so the first frame's size fixes the slot size. For example, a
  // first frame of 3528 bytes gives 3528-byte slots, and put then drops any larger frame.
  if (!reserved()) {
    if (frame->size <= 0) return false;
    ZephMediaBuffer::initialise(kCapacity, static_cast<uint32_t>(frame->size));
  }
  return put(frame);
}

int32_t ZephVideoBuffer::initialise(int32_t w, int32_t h, int32_t layout) {
  // This is computed in 64 bits. For example, 1920x1080 with one byte per sample and layout 0
  // gives 2 * 2073600 = 4147200 bytes.
  int64_t n = static_cast<int64_t>(w) * h * bytesPerSample;
  int64_t bytes;
  switch (layout) {
    case 0: bytes = 2 * n; break;
    case 5: bytes = 3 * n; break;
    case 6:
    case 7: bytes = 4 * n; break;
    default: bytes = planarBytes(w, h) * bytesPerSample; break;
  }
  // If the geometry does not fit, the ring is still emptied and w and h are stored, but
  // pictureBytes becomes 0 and the slots are left as they were.
  const bool fits = w > 0 && h > 0 && bytesPerSample > 0 && bytes > 0 && bytes <= INT32_MAX;
  {
    std::lock_guard<std::mutex> guard(lock);
    clearLocked();
    width = w;
    height = h;
    frameRate = 0;
    pictureBytes = fits ? static_cast<int32_t>(bytes) : 0;
    capacity = kCapacity;
    // New slots are made only when the size changes. The old block waits in retired_ for the
    // consumer's next take.
    if (fits) resizeSlotsLocked(static_cast<uint32_t>(pictureBytes));
  }
  if (!fits) return zeph_error(-1, "picture geometry %dx%d (layout %d) cannot be held", w, h, layout);
  return 0;
}

ZephVideoBuffer::~ZephVideoBuffer() {
  if (pictures_) {
    for (uint32_t i = 0; i < capacity; ++i) av_frame_free(&pictures_[i]);
  }
  av_frame_free(&held_);
}

void ZephVideoBuffer::clearLocked() {
  ZephMediaBuffer::clearLocked();
  if (!pictures_) return;
  // A clear also drops the picture references, not only the indices.
  for (uint32_t i = 0; i < capacity; ++i) av_frame_unref(pictures_[i]);
}

bool ZephVideoBuffer::putFrame(const ZephFrame* header, AVFrame* frame) {
  // This lock-free check only filters early; it is repeated under the lock.
  if (!header || !frame || !frame->buf[0] || count.load() >= capacity) return false;
  {
    std::lock_guard<std::mutex> guard(lock);
    // Only pictures of the initialised size are accepted. On any false return the caller still
    // owns `frame`.
    if (!frames || count.load() >= capacity || frame->width != width || frame->height != height) return false;
    if (!pictures_) {
      // Made once, like the records: a put allocates nothing.
      std::unique_ptr<AVFrame*[]> made(new AVFrame*[capacity]());
      for (uint32_t i = 0; i < capacity; ++i) {
        if (!(made[i] = av_frame_alloc())) {
          // On a partial failure, the pictures already made are freed and the next put tries
          // again.
          for (uint32_t k = 0; k < i; ++k) av_frame_free(&made[k]);
          return false;
        }
      }
      pictures_ = std::move(made);
    }
    ZephFrame& record = frames[putIndex];
    uint8_t* slot = record.payload;
    // Copying the header overwrites the slot pointer, which is restored next. size is then set to
    // the packed size.
    record = *header;
    record.payload = slot;
    record.size = static_cast<int32_t>(planarBytes(width, height));
    av_frame_unref(pictures_[putIndex]);
    // The references move into the ring and `frame` is left empty, so the caller must not use it
    // afterwards.
    av_frame_move_ref(pictures_[putIndex], frame);
    putIndex = (putIndex + 1 >= capacity) ? 0 : putIndex + 1;
    count.fetch_add(1);
  }
  wakeConsumer();
  return true;
}

bool ZephVideoBuffer::takePicture(ZephFrame* frame, ZephPlanes* planes) {
  if (!frame || !planes || count.load() == 0) return false;
  std::lock_guard<std::mutex> guard(lock);
  if (count.load() == 0) return false;  // cleared meanwhile: the last take stays held
  // Taking a new picture releases the previous one.
  if (held_) av_frame_unref(held_);
  AVFrame* picture = pictures_ ? pictures_[getIndex] : nullptr;
  // Records filled by put or commitPut have no picture reference and are read as packed bytes from
  // the slot.
  const bool byReference = picture && picture->buf[0];
  if (byReference) {
    if (!held_ && !(held_ = av_frame_alloc())) return false;
    av_frame_move_ref(held_, picture);
  }
  // This hands over the slot bytes and frees any blocks retired by a resize.
  uint8_t* bytes = getRefLocked(frame);
  ZephPlanes p;
  p.width = width;
  p.height = height;
  if (byReference) {
    for (int i = 0; i < 3; ++i) {
      p.data[i] = held_->data[i];
      p.pitch[i] = held_->linesize[i];
    }
  } else {
    // Packed: Y, U, V one after the other, rows unpadded.
    uint8_t* data[4];
    int pitch[4];
    // Alignment 1 gives unpadded rows. For example, at 640x480 the Y pitch is 640 and U and V are
    // 320, with U at offset 307200 and V at 384000.
    av_image_fill_arrays(data, pitch, bytes, AV_PIX_FMT_YUV420P, width, height, 1);
    for (int i = 0; i < 3; ++i) {
      p.data[i] = data[i];
      p.pitch[i] = pitch[i];
    }
  }
  *planes = p;
  return true;
}

void ZephVideoBuffer::release() {
  // After this, planes from the last take must no longer be read.
  std::lock_guard<std::mutex> guard(lock);
  if (held_) av_frame_unref(held_);
  retired_.clear();
}
