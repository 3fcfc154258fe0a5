#include "player/video_decode_thread.h"
#include <pthread.h>

#include <cstring>

#include "base/cast_timeline.h"
#include "base/log.h"
#include "player/context.h"
#include "player/decoder_factory.h"

ZephVideoDecoderHandle::ZephVideoDecoderHandle(ZephContext* ctx) : context(ctx) {}

ZephVideoDecoderHandle::~ZephVideoDecoderHandle() {
  if (ZephVideoDecoderBuffer* in = input.load()) in->setWaker(nullptr);
  delete decoder;
}

void ZephVideoDecoderHandle::setInput(ZephVideoDecoderBuffer* in) {
  ZephVideoDecoderBuffer* old = input.exchange(in);
  if (old && old != in) old->setWaker(nullptr);
  if (in) in->setWaker(&waker);
  waker.signal();
}

void ZephVideoDecoderHandle::stop() {
  looping.store(0);
  waker.signal();
}

bool ZephVideoDecoderHandle::ensureDecoder(const ZephFrame& unit) {
  if (decoder && decoder->codec() == unit.codec) return decoder->initialised();
  if (!context) return false;
  // A decoder of the other codec cannot take this stream's units: start
  // afresh, from its next key frame.
  delete decoder;
  decoder = ZephDecoderFactory::createVideoDecoder(unit.codec, &context->settings.video);
  if (!decoder) return false;
  decoder->uid = unit.uid;
  return decoder->init() == 0;
}

void ZephVideoDecoderHandle::onVideoData(const ZephVideoPicture& picture) {
  zeph_cast_timeline_stamp(kZephCastFirstDecoded);
  if (!output) return;
  if (context) zeph_cast_count(&context->castStats, &ZephCastStats::frames_decoded);
  if (output->width != picture.width || output->height != picture.height) {
    // A new picture size (a turned phone, a new resolution): the ring takes
    // the new geometry before the first picture of that size goes in, so no
    // picture is ever read with another picture's geometry.
    if (output->initialise(picture.width, picture.height, 1) != 0) return;
    if (context) {
      zeph_cast_set(&context->castStats, &ZephCastStats::width, picture.width);
      zeph_cast_set(&context->castStats, &ZephCastStats::height, picture.height);
    }
    zeph_trace(ZEPH_LOG_TRACE, "\nvideoBuffer:width==%d,height==%d\n", picture.width, picture.height);
  }
  ZephFrame header;
  header.uid = picture.uid;
  header.frameType = picture.frameType;
  header.size = picture.size;
  header.pts = picture.pts;
  header.arrivalUs = picture.arrivalUs;
  // The frame's reference moves into the ring; a full ring (or one the
  // consumer flushed to another size meanwhile) drops the picture.
  if (!output->putFrame(&header, picture.frame) && context) {
    zeph_cast_count(&context->castStats, &ZephCastStats::dropped_output_full);
  }
}

void ZephVideoDecoderHandle::run() {
  pthread_setname_np(pthread_self(), "lv-video-dec");
  while (looping.load()) {
    const uint64_t seen = waker.seen();
    ZephVideoDecoderBuffer* in = input.load();
    ZephFrame frame;
    uint8_t* unit = in ? in->getRef(&frame) : nullptr;
    if (!unit) {
      waker.wait(seen, -1);  // a put, a new input or stop
      continue;
    }
    if (frame.size <= 0 || static_cast<uint32_t>(frame.size) > ZephVideoDecoderBuffer::kSlotSize) continue;
    // The slot is ours until the next getRef: the decoder reads the unit
    // there, behind zeroed padding.
    memset(unit + frame.size, 0, ZephVideoDecoderBuffer::kPadding);
    if (!ensureDecoder(frame)) {  // nothing to decode with yet
      if (context) zeph_cast_count(&context->castStats, &ZephCastStats::dropped_undecodable);
      continue;
    }
    if (output) output->uid = frame.uid;
    const int32_t rc = decoder->decode(unit, frame.size, frame.pts, frame.frameType, this, frame.arrivalUs);
    if (rc == ZEPH_VIDEO_ERR_KEY_NEEDED && context) {
      zeph_cast_count(&context->castStats, &ZephCastStats::dropped_undecodable);
    }
    if (rc == ZEPH_VIDEO_ERR_KEY_NEEDED && context && context->keyFrameRequest) {
      context->keyFrameRequest(context->keyFrameRequestUser, 0, 0);
    }
    if (rc >= 1) zeph_error(rc, "decode video fail..");
  }
  running.store(0);
}
