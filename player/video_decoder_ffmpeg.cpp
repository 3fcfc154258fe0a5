#include "player/video_decoder_ffmpeg.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "base/log.h"

namespace {

bool planar_420_8bit(int32_t format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

int64_t packed_bytes(int32_t w, int32_t h) {
  const int64_t cw = (w + 1) / 2;
  const int64_t ch = (h + 1) / 2;
  return static_cast<int64_t>(w) * h + 2 * cw * ch;
}

// The unit stays where the ring keeps it: a reference that frees nothing
// makes libavcodec read it in place instead of copying it. The decoder runs
// single-threaded and is done with the packet when send_packet returns.
void keep_in_place(void*, uint8_t*) {}

}  // namespace

ZephVideoDecoderFfmpeg::ZephVideoDecoderFfmpeg(int32_t codec, const ZephVideoSettings* settings)
    : codec_(codec), settings_(settings) {
  if (settings_) useHardware_ = settings_->hardwareDecoder > 0;
}

ZephVideoDecoderFfmpeg::~ZephVideoDecoderFfmpeg() {
  avcodec_free_context(&context_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  sws_freeContext(scaler_);
  av_frame_free(&converted_);
  // Buffers still held by the picture ring keep the pool alive until released.
  av_buffer_pool_uninit(&convertedPool_);
}

int32_t ZephVideoDecoderFfmpeg::init() {
  if (initialised_) return 0;
  if (useHardware_) {
    // The hardware paths (vaapi / nvdec / mediacodec) need a device context
    // this receiver does not create yet; software decoding always works.
    zeph_log(ZEPH_LOG_WARNING, "hardware decoder %d not available, decoding in software",
             settings_ ? settings_->hardwareDecoder : 0);
    useHardware_ = false;
  }
  if (codec_ != 0 && codec_ != 1) return zeph_error(ZEPH_VIDEO_ERR_CODEC, "unknown video codec %d", codec_);
  avCodec_ = avcodec_find_decoder(codec_ == 0 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
  if (!avCodec_) return zeph_error(ZEPH_VIDEO_ERR_CODEC, "no decoder for video codec %d", codec_);
  context_ = avcodec_alloc_context3(avCodec_);
  if (!context_) return zeph_error(ZEPH_VIDEO_ERR_CODEC, "avcodec_alloc_context3 failure");
  // One thread: frame threading would hold pictures back by a frame per
  // thread, and would keep units past send_packet.
  context_->thread_count = 1;
  context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if ((lastResult_ = avcodec_open2(context_, avCodec_, nullptr)) < 0) {
    return zeph_error(ZEPH_VIDEO_ERR_CODEC, "avcodec_open2 failure");
  }
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!packet_ || !frame_) return zeph_error(ZEPH_VIDEO_ERR_CODEC, "packet/frame allocation failure");
  initialised_ = true;
  return 0;
}

int32_t ZephVideoDecoderFfmpeg::convertPicture(const AVFrame* frame) {
  // Deeper samples (Main 10) or another chroma layout: converted at the same
  // size, never scaled, into a packed 8-bit picture from the pool.
  const int32_t w = frame->width;
  const int32_t h = frame->height;
  const int64_t bytes = packed_bytes(w, h);
  if (!converted_ && !(converted_ = av_frame_alloc())) {
    return zeph_error(ZEPH_VIDEO_ERR_RECEIVE, "no memory for a converted picture");
  }
  av_frame_unref(converted_);
  if (!convertedPool_ || convertedBytes_ != bytes) {
    av_buffer_pool_uninit(&convertedPool_);
    convertedPool_ = av_buffer_pool_init(static_cast<size_t>(bytes), nullptr);
    convertedBytes_ = convertedPool_ ? bytes : 0;
  }
  AVBufferRef* buffer = convertedPool_ ? av_buffer_pool_get(convertedPool_) : nullptr;
  if (!buffer) return zeph_error(ZEPH_VIDEO_ERR_RECEIVE, "no memory for a converted picture");
  converted_->buf[0] = buffer;
  av_image_fill_arrays(converted_->data, converted_->linesize, buffer->data, AV_PIX_FMT_YUV420P, w, h, 1);
  converted_->width = w;
  converted_->height = h;
  converted_->format = AV_PIX_FMT_YUV420P;
  scaler_ = sws_getCachedContext(scaler_, w, h, static_cast<AVPixelFormat>(frame->format), w, h, AV_PIX_FMT_YUV420P,
                                 SWS_POINT, nullptr, nullptr, nullptr);
  if (!scaler_) {
    av_frame_unref(converted_);
    return zeph_error(ZEPH_VIDEO_ERR_RECEIVE, "cannot convert picture %dx%d format %d", w, h, frame->format);
  }
  sws_scale(scaler_, frame->data, frame->linesize, 0, h, converted_->data, converted_->linesize);
  return 0;
}

int32_t ZephVideoDecoderFfmpeg::receivePictures(int64_t pts, int32_t frameType, int64_t arrivalUs,
                                                ZephVideoPictureSink* sink) {
  bool damaged = false;
  for (;;) {
    int ret = avcodec_receive_frame(context_, frame_);
    lastResult_ = ret;
    if (ret == 0) {
      const int64_t framePts = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : pts;
      const int32_t w = frame_->width;
      const int32_t h = frame_->height;
      const int64_t bytes = packed_bytes(w, h);
      if (w <= 0 || h <= 0 || bytes > INT32_MAX) {
        av_frame_unref(frame_);
        continue;
      }
      if (w != width || h != height) {
        zeph_log(ZEPH_LOG_INFO, "video picture %dx%d (was %dx%d)", w, h, width, height);
        width = w;
        height = h;
      }
      if (const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame_->format))) {
        if (d->comp[0].depth != sourceBitDepth) {
          // Once per change: whether deeper pictures are being converted for display.
          zeph_log(ZEPH_LOG_INFO, "video pictures of %d bits per sample (%s)", d->comp[0].depth, d->name);
        }
        sourceBitDepth = d->comp[0].depth;
      }
      // Concealed errors or a missing reference: the picture is shown, but
      // the sender is asked for a key frame to end the damage.
      damaged = damaged || frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0;
      AVFrame* out = frame_;
      if (!planar_420_8bit(frame_->format)) {
        const int32_t converted = convertPicture(frame_);
        av_frame_unref(frame_);
        if (converted != 0) continue;
        out = converted_;
      }
      outputBytes = static_cast<int32_t>(bytes);
      if (sink) {
        ZephVideoPicture picture;
        picture.uid = uid;
        picture.frameType = frameType;
        picture.pts = framePts;
        picture.arrivalUs = arrivalUs;
        picture.width = w;
        picture.height = h;
        picture.size = outputBytes;
        for (int i = 0; i < 3; ++i) {
          picture.plane[i] = out->data[i];
          picture.pitch[i] = out->linesize[i];
        }
        picture.frame = out;
        sink->onVideoData(picture);
      }
      av_frame_unref(out);
      continue;
    }
    outputBytes = 0;
    if (ret == AVERROR_EOF) {
      avcodec_flush_buffers(context_);
      return -1;
    }
    if (ret == AVERROR(EAGAIN)) return damaged ? ZEPH_VIDEO_ERR_KEY_NEEDED : -1;
    return zeph_error(ZEPH_VIDEO_ERR_RECEIVE, "avcodec_receive_packet err(%d)", ret);
  }
}

int32_t ZephVideoDecoderFfmpeg::decode(const uint8_t* unit, int32_t size, int64_t pts, int32_t frameType,
                                       ZephVideoPictureSink* sink, int64_t arrivalUs) {
  if (!initialised_) return ZEPH_VIDEO_ERR_NOT_READY;
  if (!unit || size <= 0) return zeph_error(ZEPH_VIDEO_ERR_ARGS, "empty video frame");
  // A delta frame refers to pictures we never had: wait for a key frame.
  if (!keySeen_) {
    if (frameType != 1) return -1;
    keySeen_ = true;
  }

  AVBufferRef* ref = av_buffer_create(const_cast<uint8_t*>(unit), size + kZephVideoInputPadding, keep_in_place,
                                      nullptr, AV_BUFFER_FLAG_READONLY);
  if (!ref) return zeph_error(ZEPH_VIDEO_ERR_SEND, "no memory for a packet reference");
  packet_->buf = ref;
  packet_->data = const_cast<uint8_t*>(unit);
  packet_->size = size;
  packet_->pts = pts;
  packet_->dts = pts;
  packet_->flags = frameType == 1 ? AV_PKT_FLAG_KEY : 0;
  int ret = avcodec_send_packet(context_, packet_);
  av_packet_unref(packet_);
  lastResult_ = ret;
  if (ret < 0) {
    outputBytes = 0;
    if (ret == AVERROR_INVALIDDATA) {
      zeph_error(ZEPH_VIDEO_ERR_SEND, "avcodec_send_packet AVERROR_INVALIDDATA (%d bytes)", size);
    } else {
      zeph_error(ZEPH_VIDEO_ERR_SEND, "avcodec_send_packet err(%d)", ret);
    }
    // Undecodable data leaves the reference pictures damaged: ask for a key frame.
    return ret == AVERROR_INVALIDDATA ? ZEPH_VIDEO_ERR_KEY_NEEDED : ZEPH_VIDEO_ERR_SEND;
  }
  return receivePictures(pts, frameType, arrivalUs, sink);
}
