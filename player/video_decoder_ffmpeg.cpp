#include "player/video_decoder_ffmpeg.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "player/h264_header.h"
#include "base/log.h"
#include "base/buffer.h"

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};

// Appends one parameter set behind a start code; false when it would not fit.
bool append_unit(ZephBuffer* in, int32_t length, uint8_t* out, int32_t capacity, int32_t* used) {
  if (!zeph_buffer_require(in, length) || length <= 0) return false;
  if (*used + 4 + length > capacity) return false;
  memcpy(out + *used, kStartCode, 4);
  zeph_buffer_read_bytes(in, out + *used + 4, length);
  *used += 4 + length;
  return true;
}

int32_t config_h264(ZephBuffer* in, uint8_t* out, int32_t capacity, int32_t* used, const uint8_t** sps,
                    int32_t* spsBytes) {
  // avcC after the 5-byte frame header: version, profile, compatibility, level,
  // 0xFF (length size), 0xE0 | SPS count, {u16 length, SPS}..., PPS count,
  // {u16 length, PPS}...
  if (!zeph_buffer_require(in, 6)) return ZEPH_VIDEO_ERR_CONFIG;
  zeph_buffer_skip(in, 5);
  int32_t spsCount = zeph_buffer_read_u8(in) & 0x1F;
  if (spsCount == 0) return ZEPH_VIDEO_ERR_CONFIG;
  for (int32_t i = 0; i < spsCount; ++i) {
    if (!zeph_buffer_require(in, 2)) return ZEPH_VIDEO_ERR_CONFIG;
    int32_t length = zeph_buffer_read_u16(in);
    const uint8_t* at = in->position;
    if (!append_unit(in, length, out, capacity, used)) return ZEPH_VIDEO_ERR_CONFIG;
    if (i == 0) {
      *sps = at;
      *spsBytes = length;
    }
  }
  if (!zeph_buffer_require(in, 1)) return ZEPH_VIDEO_ERR_CONFIG;
  int32_t ppsCount = zeph_buffer_read_u8(in);
  for (int32_t i = 0; i < ppsCount; ++i) {
    if (!zeph_buffer_require(in, 2)) return ZEPH_VIDEO_ERR_CONFIG;
    int32_t length = zeph_buffer_read_u16(in);
    if (!append_unit(in, length, out, capacity, used)) return ZEPH_VIDEO_ERR_CONFIG;
  }
  return 0;
}

int32_t config_h265(ZephBuffer* in, uint8_t* out, int32_t capacity, int32_t* used) {
  // hvcC after the 5-byte frame header: 22 bytes of profile and format fields,
  // the array count, then per array {type, u16 count, {u16 length, unit}...}.
  if (!zeph_buffer_require(in, 23)) return ZEPH_VIDEO_ERR_CONFIG;
  zeph_buffer_skip(in, 22);
  int32_t arrays = zeph_buffer_read_u8(in);
  for (int32_t a = 0; a < arrays; ++a) {
    if (!zeph_buffer_require(in, 3)) return ZEPH_VIDEO_ERR_CONFIG;
    zeph_buffer_skip(in, 1);  // NAL unit type of the array
    int32_t count = zeph_buffer_read_u16(in);
    for (int32_t i = 0; i < count; ++i) {
      if (!zeph_buffer_require(in, 2)) return ZEPH_VIDEO_ERR_CONFIG;
      int32_t length = zeph_buffer_read_u16(in);
      if (!append_unit(in, length, out, capacity, used)) return ZEPH_VIDEO_ERR_CONFIG;
    }
  }
  return *used > 0 ? 0 : ZEPH_VIDEO_ERR_CONFIG;
}

bool same_layout(int32_t decoded, int32_t wanted) {
  if (decoded == wanted) return true;
  // Full-range 4:2:0 has the same planes as limited range.
  return wanted == AV_PIX_FMT_YUV420P && decoded == AV_PIX_FMT_YUVJ420P;
}

}  // namespace

int32_t zeph_video_lengths_to_start_codes(uint8_t* data, int32_t size) {
  if (!data || size < 4) return 0;
  int32_t units = 0;
  int32_t at = 0;
  while (size - at >= 4) {
    uint32_t length = (static_cast<uint32_t>(data[at]) << 24) | (static_cast<uint32_t>(data[at + 1]) << 16) |
                      (static_cast<uint32_t>(data[at + 2]) << 8) | data[at + 3];
    if (length > static_cast<uint32_t>(size - at - 4)) break;
    memcpy(data + at, kStartCode, 4);
    ++units;
    at += 4 + static_cast<int32_t>(length);
  }
  return units;
}

int32_t zeph_video_config_to_annexb(const uint8_t* config, int32_t size, int32_t codec, uint8_t* out,
                                    int32_t capacity, int32_t* outBytes, const uint8_t** sps, int32_t* spsBytes) {
  if (!config || size <= 0 || !out || !outBytes) return ZEPH_VIDEO_ERR_ARGS;
  ZephBuffer in;
  zeph_buffer_init(&in, const_cast<uint8_t*>(config), size);
  if (!zeph_buffer_require(&in, 5)) return ZEPH_VIDEO_ERR_CONFIG;
  zeph_buffer_skip(&in, 5);
  int32_t used = 0;
  const uint8_t* firstSps = nullptr;
  int32_t firstSpsBytes = 0;
  int32_t rc = codec == 0 ? config_h264(&in, out, capacity, &used, &firstSps, &firstSpsBytes)
                          : config_h265(&in, out, capacity, &used);
  if (rc != 0) return rc;
  *outBytes = used;
  if (sps) *sps = firstSps;
  if (spsBytes) *spsBytes = firstSpsBytes;
  return 0;
}

ZephVideoDecoderFfmpeg::ZephVideoDecoderFfmpeg(int32_t codec, const ZephVideoSettings* settings)
    : codec_(codec), settings_(settings) {
  if (settings_) {
    bitDepth_ = settings_->bitDepth;
    useHardware_ = settings_->hardwareDecoder > 0;
  }
  if (bitDepth_ == 8) {
    outputFormat_ = AV_PIX_FMT_YUV420P;
  } else if (bitDepth_ == 10) {
    outputFormat_ = AV_PIX_FMT_YUV420P10LE;
  } else {
    outputFormat_ = AV_PIX_FMT_YUV420P16LE;
  }
}

ZephVideoDecoderFfmpeg::~ZephVideoDecoderFfmpeg() {
  avcodec_free_context(&context_);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  sws_freeContext(scaler_);
  delete[] picture_;
}

int32_t ZephVideoDecoderFfmpeg::init() {
  if (context_) return 0;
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
  return 0;
}

int32_t ZephVideoDecoderFfmpeg::probeHevc(const uint8_t* annexb, int32_t bytes, int32_t* w, int32_t* h,
                                          int32_t* rate) {
  AVCodecContext* probe = avcodec_alloc_context3(avCodec_);
  if (!probe) return zeph_error(ZEPH_VIDEO_ERR_CODEC, "avcodec_alloc_context3 failure");
  probe->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(bytes) + AV_INPUT_BUFFER_PADDING_SIZE));
  int32_t rc = 0;
  if (!probe->extradata) {
    rc = zeph_error(ZEPH_VIDEO_ERR_CODEC, "extradata allocation failure");
  } else {
    memcpy(probe->extradata, annexb, static_cast<size_t>(bytes));
    probe->extradata_size = bytes;
    if (avcodec_open2(probe, avCodec_, nullptr) < 0) {
      rc = zeph_error(ZEPH_VIDEO_ERR_CODEC, "avcodec_open2 failure");
    } else if (probe->width <= 0 || probe->height <= 0) {
      rc = zeph_error(ZEPH_VIDEO_ERR_CONFIG, "no picture size in the h265 parameter sets");
    } else {
      *w = probe->width;
      *h = probe->height;
      // Newer libavcodec reports the stream's rate in `framerate`, no longer
      // in the time base.
      if (probe->framerate.num > 0 && probe->framerate.den > 0) {
        *rate = probe->framerate.num / probe->framerate.den;
        if (*rate <= 0) *rate = 10;
      }
    }
  }
  avcodec_free_context(&probe);
  return rc;
}

int32_t ZephVideoDecoderFfmpeg::parseHeader(const uint8_t* config, int32_t size, int32_t* outWidth,
                                            int32_t* outHeight, int32_t* frameRate) {
  if (initialised_) {
    if (outWidth) *outWidth = width;
    if (outHeight) *outHeight = height;
    return 0;
  }
  if (!context_) return zeph_error(ZEPH_VIDEO_ERR_NOT_READY, "parseHeader before init");
  if (frameRate) *frameRate = 10;

  const uint8_t* sps = nullptr;
  int32_t spsBytes = 0;
  int32_t rc = zeph_video_config_to_annexb(config, size, codec_, parameterSets_, kZephParameterSetBytes,
                                           &parameterSetBytes_, &sps, &spsBytes);
  if (rc != 0) return zeph_error(rc, "bad video configuration frame (%d bytes)", size);

  int32_t w = 0, h = 0, rate = 10;
  if (codec_ == 0) {
    ZephH264Header header;
    if (header.parseSps(sps, spsBytes) != 0) return zeph_error(ZEPH_VIDEO_ERR_CONFIG, "h264 sps unusable");
    w = header.width;
    h = header.height;
    rate = header.frameRate;
  } else {
    rc = probeHevc(parameterSets_, parameterSetBytes_, &w, &h, &rate);
    if (rc != 0) return rc;
  }

  width = w;
  height = h;
  int32_t bytesPerSample = bitDepth_ == 8 ? 1 : 2;
  lumaBytes = w * h * bytesPerSample;
  chromaBytes = lumaBytes / 4;
  pictureBytes = lumaBytes * 3 / 2;
  // One row of slack: a scaled picture of odd width writes its rounded-up
  // chroma rows.
  size_t storage = static_cast<size_t>(pictureBytes) + static_cast<size_t>(w) * bytesPerSample + 64;
  if (!picture_ || storage > pictureStorage_) {  // a retry after a failed set-up may be larger
    delete[] picture_;
    picture_ = new uint8_t[storage]();
    pictureStorage_ = storage;
  }

  av_freep(&context_->extradata);
  context_->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(parameterSetBytes_) +
                                                         AV_INPUT_BUFFER_PADDING_SIZE));
  if (!context_->extradata) return zeph_error(ZEPH_VIDEO_ERR_CODEC, "extradata allocation failure");
  memcpy(context_->extradata, parameterSets_, static_cast<size_t>(parameterSetBytes_));
  context_->extradata_size = parameterSetBytes_;
  context_->width = w;
  context_->height = h;
  if ((lastResult_ = avcodec_open2(context_, avCodec_, nullptr)) < 0) {
    return zeph_error(ZEPH_VIDEO_ERR_CODEC, "avcodec_open2 failure");
  }
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
  if (!packet_ || !frame_) return zeph_error(ZEPH_VIDEO_ERR_CODEC, "packet/frame allocation failure");

  if (outWidth) *outWidth = w;
  if (outHeight) *outHeight = h;
  if (frameRate) *frameRate = rate;
  initialised_ = true;
  return 0;
}

int32_t ZephVideoDecoderFfmpeg::packPicture(const AVFrame* frame) {
  int32_t bytesPerSample = bitDepth_ == 8 ? 1 : 2;
  int32_t lumaPitch = width * bytesPerSample;
  int32_t chromaPitch = (width / 2) * bytesPerSample;
  uint8_t* planes[4] = {picture_, picture_ + lumaBytes, picture_ + lumaBytes + chromaBytes, nullptr};
  int pitches[4] = {lumaPitch, chromaPitch, chromaPitch, 0};

  if (same_layout(frame->format, outputFormat_) && frame->width == width && frame->height == height) {
    av_image_copy_plane(planes[0], pitches[0], frame->data[0], frame->linesize[0], lumaPitch, height);
    av_image_copy_plane(planes[1], pitches[1], frame->data[1], frame->linesize[1], chromaPitch, height / 2);
    av_image_copy_plane(planes[2], pitches[2], frame->data[2], frame->linesize[2], chromaPitch, height / 2);
    return 0;
  }
  // The output ring is sized by the first configuration frame; a stream that
  // later changes size or sample format is scaled into that picture rather
  // than read past the end of its planes.
  scaler_ = sws_getCachedContext(scaler_, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                 width, height, static_cast<AVPixelFormat>(outputFormat_), SWS_BILINEAR, nullptr,
                                 nullptr, nullptr);
  if (!scaler_) {
    return zeph_error(ZEPH_VIDEO_ERR_RECEIVE, "cannot convert picture %dx%d format %d", frame->width,
                      frame->height, frame->format);
  }
  if (scaledWidth_ != frame->width || scaledHeight_ != frame->height) {
    scaledWidth_ = frame->width;
    scaledHeight_ = frame->height;
    zeph_log(ZEPH_LOG_WARNING, "picture %dx%d format %d converted to %dx%d", frame->width, frame->height,
             frame->format, width, height);
  }
  sws_scale(scaler_, frame->data, frame->linesize, 0, frame->height, planes, pitches);
  return 0;
}

int32_t ZephVideoDecoderFfmpeg::receivePictures(int64_t pts, int32_t frameType, ZephVideoPictureSink* sink) {
  bool damaged = false;
  for (;;) {
    int ret = avcodec_receive_frame(context_, frame_);
    lastResult_ = ret;
    if (ret == 0) {
      int64_t framePts = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : pts;
      // Concealed errors or a missing reference: the picture is shown, but
      // the sender is asked for a key frame to end the damage.
      damaged = damaged || frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0;
      int32_t packed = packPicture(frame_);
      av_frame_unref(frame_);
      if (packed != 0) continue;
      outputBytes = pictureBytes;
      if (sink) {
        ZephVideoPicture picture;
        picture.uid = uid;
        picture.frameType = frameType;
        picture.pts = framePts;
        picture.width = width;
        picture.height = height;
        picture.size = outputBytes;
        picture.payload = picture_;
        sink->onVideoData(picture);
      }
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

int32_t ZephVideoDecoderFfmpeg::decode(uint8_t* payload, int32_t size, int64_t pts, int32_t frameType,
                                       ZephVideoPictureSink* sink) {
  if (!initialised_) return ZEPH_VIDEO_ERR_NOT_READY;
  if (!payload || size <= 0) return zeph_error(ZEPH_VIDEO_ERR_ARGS, "empty video frame");
  // A delta frame refers to pictures we never had: wait for a key frame.
  if (!keySeen_) {
    if (frameType == 0) return -1;
    keySeen_ = true;
  }
  zeph_video_lengths_to_start_codes(payload, size);

  packet_->data = payload;
  packet_->size = size;
  packet_->pts = pts;
  packet_->dts = pts;
  int ret = avcodec_send_packet(context_, packet_);
  packet_->data = nullptr;
  packet_->size = 0;
  lastResult_ = ret;
  if (ret < 0) {
    outputBytes = 0;
    bool dump = false;
    if (ret == AVERROR(EAGAIN)) {
      zeph_error(ZEPH_VIDEO_ERR_SEND, "avcodec_send_packet EAGAIN error:input is not accepted in the current state");
    } else if (ret == AVERROR_EOF) {
      zeph_error(ZEPH_VIDEO_ERR_SEND,
                 "avcodec_send_packet AVERROR_EOF error: the decoder has been flushed, and no new packets can be "
                 "sent to it ");
    } else if (ret == AVERROR_INVALIDDATA) {
      zeph_error(ZEPH_VIDEO_ERR_SEND, "avcodec_send_packet AVERROR_INVALIDDATA");
      zeph_trace(ZEPH_LOG_DEBUG, "\n%d:", size);
      dump = true;
    } else {
      zeph_error(ZEPH_VIDEO_ERR_SEND, "avcodec_send_packet err(%d)", ret);
      zeph_trace(ZEPH_LOG_DEBUG, "\n");
      dump = true;
    }
    if (dump) {
      for (int32_t i = 0; i < size && i < 100; ++i) zeph_trace(ZEPH_LOG_DEBUG, "%02x,", payload[i]);
    }
    // Undecodable data leaves the reference pictures damaged: ask for a key frame.
    return ret == AVERROR_INVALIDDATA ? ZEPH_VIDEO_ERR_KEY_NEEDED : ZEPH_VIDEO_ERR_SEND;
  }
  return receivePictures(pts, frameType, sink);
}
