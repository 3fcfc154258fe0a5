// ZephVideoDecoderFfmpeg: H.264 / H.265 software decoding on libavcodec, one
// access unit at a time, into 8-bit 4:2:0 pictures handed on by reference.
//
// Input: the units of frame assembly (rtp/frame.h): Annex B, parameter sets in
// band in front of each key picture. libavcodec reads the sets where they lie,
// so a new picture size or bit depth takes effect with the key frame that
// brings it; nothing is configured ahead.
// Output: libavcodec's own frame, whose Y, U and V planes the sink may keep
// by reference: no picture byte is copied on the way to the video output.
// The video output draws 8 bits, so 10-bit pictures (HEVC Main 10) are
// converted on the way out, into frames of a pool of the decoder's own; every
// picture keeps its own size.
//
// All calls come from one thread (the video decoding thread). Nothing is
// allocated per frame while the picture size stays (libavcodec and the
// conversion draw their frames from pools).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/settings.h"

struct AVCodec;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct AVBufferRef;
struct AVBufferPool;
struct SwsContext;

// One decoded picture: 8-bit 4:2:0 planes in the frame that holds them.
struct ZephVideoPicture {
  int32_t uid = 0;
  int32_t frameType = 0;
  int64_t pts = 0;
  int64_t arrivalUs = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t size = 0;  // bytes of the picture packed: width*height + 2 chroma planes
  const uint8_t* plane[3] = {nullptr, nullptr, nullptr};
  int32_t pitch[3] = {0, 0, 0};
  // The frame that holds the planes. A sink that keeps the picture takes the
  // frame's reference (av_frame_move_ref, or ZephVideoBuffer::putFrame); what
  // it leaves is released when onVideoData returns, so a sink that only reads
  // the planes copies nothing either.
  AVFrame* frame = nullptr;
};

// Receives the decoder's pictures, on the thread that called decode.
class ZephVideoPictureSink {
 public:
  virtual ~ZephVideoPictureSink() = default;
  virtual void onVideoData(const ZephVideoPicture& picture) = 0;
};

// Error codes returned by the decoder (results below 1 mean success or that the
// decoder wants more input).
enum : int32_t {
  ZEPH_VIDEO_ERR_RECEIVE = 1,      // avcodec_receive_frame failed
  ZEPH_VIDEO_ERR_KEY_NEEDED = 2,   // refused or damaged pictures: ask the sender for a key frame
  ZEPH_VIDEO_ERR_SEND = 31,        // the packet was refused
  ZEPH_VIDEO_ERR_NOT_READY = 35,   // decode before a successful init
  ZEPH_VIDEO_ERR_CODEC = 37,       // no decoder / codec could not be opened
  ZEPH_VIDEO_ERR_ARGS = 38,
};

// Bytes libavcodec may read past the end of an input unit; they must be
// readable and should be zero.
constexpr int32_t kZephVideoInputPadding = 64;

class ZephVideoDecoderFfmpeg {
 public:
  // codec: 0 H.264, 1 H.265. settings: the play's video settings (not owned,
  // must outlive the decoder); hardwareDecoder is read here.
  ZephVideoDecoderFfmpeg(int32_t codec, const ZephVideoSettings* settings);
  ~ZephVideoDecoderFfmpeg();
  ZephVideoDecoderFfmpeg(const ZephVideoDecoderFfmpeg&) = delete;
  ZephVideoDecoderFfmpeg& operator=(const ZephVideoDecoderFfmpeg&) = delete;

  // Opens the codec. 0 or ZEPH_VIDEO_ERR_CODEC.
  int32_t init();
  // Decodes one Annex B access unit; kZephVideoInputPadding readable bytes
  // must follow it. The unit is read in place, not copied. Delta frames
  // before the first key frame are skipped. Each finished picture goes to
  // `sink`. Returns -1 (or 0) on success / more input needed, else one of the
  // codes above.
  int32_t decode(const uint8_t* unit, int32_t size, int64_t pts, int32_t frameType, ZephVideoPictureSink* sink,
                 int64_t arrivalUs = 0);

  int32_t codec() const { return codec_; }
  int32_t uid = -1;
  int32_t outputBytes = 0;  // size of the last picture, 0 after a failure
  int32_t width = 0;        // of the last picture
  int32_t height = 0;
  int32_t sourceBitDepth = 0;  // of the last decoded picture
  bool initialised() const { return initialised_; }
  bool useHardware() const { return useHardware_; }

 private:
  // An 8-bit 4:2:0 copy of a picture of another format, in `converted_`.
  int32_t convertPicture(const AVFrame* frame);
  int32_t receivePictures(int64_t pts, int32_t frameType, int64_t arrivalUs, ZephVideoPictureSink* sink);

  bool initialised_ = false;
  bool useHardware_ = false;
  bool keySeen_ = false;
  int32_t codec_;
  const ZephVideoSettings* settings_;
  int32_t lastResult_ = 0;
  const AVCodec* avCodec_ = nullptr;
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* scaler_ = nullptr;     // only for pictures that are not 8-bit 4:2:0
  AVFrame* converted_ = nullptr;     // their 8-bit form
  AVBufferPool* convertedPool_ = nullptr;
  int64_t convertedBytes_ = 0;       // size of the pool's buffers
};
