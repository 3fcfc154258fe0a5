#include "player/video_decode_thread.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "base/cast_timeline.h"
#include "player/context.h"
#include "player/decoder_factory.h"
#include "base/log.h"

namespace {

// Frames are read behind 4 spare bytes, and libavcodec reads up to 64 bytes
// past a packet's end: the working buffer holds a whole slot plus both.
constexpr size_t kLead = 4;
constexpr size_t kPadding = 64;

}  // namespace

ZephVideoDecoderHandle::ZephVideoDecoderHandle(ZephContext* ctx) : context(ctx) {}

ZephVideoDecoderHandle::~ZephVideoDecoderHandle() { delete decoder; }

void ZephVideoDecoderHandle::setupDecoder(const ZephFrame& config) {
  if (!context || config.size <= 0) return;
  if (!decoder) {
    const int32_t codec = config.payload[0] == 0x17 ? 0 : 1;  // 0x1c: H.265
    decoder = ZephDecoderFactory::createVideoDecoder(codec, &context->settings.video);
    if (!decoder) return;
    decoder->uid = config.uid;
    if (decoder->init() != 0) return;
  }
  // A configuration frame that could not be used leaves the decoder waiting
  // for the next one.
  int32_t width = 0, height = 0, frameRate = 10;
  if (decoder->parseHeader(config.payload, config.size, &width, &height, &frameRate) != 0) return;
  zeph_trace(ZEPH_LOG_TRACE, "\ndecode:width==%d,height==%d,fps==%d\n", width, height, frameRate);
  if (output) {
    output->uid = config.uid;
    if (output->initialise(width, height, context->settings.video.pictureLayout) != 0) {
      zeph_log(ZEPH_LOG_ERROR, "picture ring refused %dx%d", width, height);
      return;
    }
    output->frameRate = frameRate;
    zeph_cast_set(&context->castStats, &ZephCastStats::width, width);
    zeph_cast_set(&context->castStats, &ZephCastStats::height, height);
    zeph_trace(ZEPH_LOG_TRACE, "\nvideoBuffer:width==%d,height==%d,fps==%d\n", output->width, output->height,
               output->frameRate);
  }
}

void ZephVideoDecoderHandle::onVideoData(const ZephVideoPicture& picture) {
  zeph_cast_timeline_stamp(kZephCastFirstDecoded);
  if (!output) return;
  if (context) zeph_cast_count(&context->castStats, &ZephCastStats::frames_decoded);
  ZephFrame frame;
  frame.uid = picture.uid;
  frame.frameType = picture.frameType;
  frame.size = picture.size;
  frame.pts = picture.pts;
  frame.payload = const_cast<uint8_t*>(picture.payload);  // put only reads it
  if (!output->put(&frame) && context) {  // a full ring drops the picture
    zeph_cast_count(&context->castStats, &ZephCastStats::dropped_output_full);
  }
}

void ZephVideoDecoderHandle::run() {
  std::unique_ptr<uint8_t[]> work(new uint8_t[kLead + ZephVideoDecoderBuffer::kSlotSize + kPadding]());
  while (looping.load()) {
    ZephVideoDecoderBuffer* in = input.load();
    if (!in || in->size() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    ZephFrame frame;
    frame.payload = work.get() + kLead;
    if (!in->get(&frame) || frame.size <= 0) continue;
    memset(frame.payload + frame.size, 0, kPadding);

    if (frame.frameType == ZEPH_FRAME_CONFIG) {
      if (!decoder || !decoder->initialised()) setupDecoder(frame);
      continue;  // a later configuration keeps the first one's parameters
    }
    if (!decoder || !decoder->initialised()) {  // nothing to decode with yet
      if (context) zeph_cast_count(&context->castStats, &ZephCastStats::dropped_undecodable);
      continue;
    }

    const int32_t rc = decoder->decode(frame.payload, frame.size, frame.pts, frame.frameType, this);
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
