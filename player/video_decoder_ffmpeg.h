// ZephVideoDecoderFfmpeg: H.264 / H.265 software decoding on libavcodec, one
// compressed frame at a time, into packed 4:2:0 pictures.
//
// Input conventions (what the receive stage delivers):
//  - a codec-configuration frame: a 5-byte header (0x17 H.264, 0x1c H.265)
//    followed by an avcC / hvcC style record of the parameter sets;
//  - key (frameType 1) and delta (frameType 0) frames: NAL units, each preceded
//    by a 4-byte big-endian length.
// Output: Y plane, then U, then V, rows packed without padding; one byte per
// sample when bitDepth is 8, else two (little-endian, samples in the low bits).
//
// All calls come from one thread (the video decoding thread). Nothing is
// allocated per frame once parseHeader has run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtc/settings.h"

struct AVCodec;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct AVBufferRef;
struct SwsContext;

// One decoded picture. The bytes belong to the decoder and stay valid until its
// next decode call; a receiver that keeps the picture copies it.
struct ZephVideoPicture {
  int32_t uid = 0;
  int32_t frameType = 0;
  int64_t pts = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t size = 0;
  const uint8_t* payload = nullptr;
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
  ZEPH_VIDEO_ERR_NOT_READY = 35,   // decode before a successful parseHeader
  ZEPH_VIDEO_ERR_CONFIG = 36,      // unusable configuration frame
  ZEPH_VIDEO_ERR_CODEC = 37,       // no decoder / codec could not be opened
  ZEPH_VIDEO_ERR_ARGS = 38,
};

// Room for the configuration frame's parameter sets in Annex-B form (each
// preceded by 00 00 00 01). The receive stage builds configuration frames of at
// most 256 bytes, so every one it delivers fits; longer ones are refused.
constexpr int32_t kZephParameterSetBytes = 256;

// Rewrites every 4-byte length prefix of a length-prefixed frame into the start
// code 00 00 00 01, in place. Stops at a length that runs past the end (the
// bytes from there on are left as they are). Returns the number of units
// rewritten.
int32_t zeph_video_lengths_to_start_codes(uint8_t* data, int32_t size);

// Parameter sets of a configuration frame in Annex-B form. For H.264 also
// points *sps at the first SPS unit inside `config` (null for H.265). 0 or
// ZEPH_VIDEO_ERR_CONFIG (truncated record, or more than `capacity` bytes).
int32_t zeph_video_config_to_annexb(const uint8_t* config, int32_t size, int32_t codec, uint8_t* out,
                                    int32_t capacity, int32_t* outBytes, const uint8_t** sps, int32_t* spsBytes);

class ZephVideoDecoderFfmpeg {
 public:
  // codec: 0 H.264, 1 H.265. settings: the play's video settings (not owned,
  // must outlive the decoder); bitDepth and hardwareDecoder are read here.
  ZephVideoDecoderFfmpeg(int32_t codec, const ZephVideoSettings* settings);
  ~ZephVideoDecoderFfmpeg();
  ZephVideoDecoderFfmpeg(const ZephVideoDecoderFfmpeg&) = delete;
  ZephVideoDecoderFfmpeg& operator=(const ZephVideoDecoderFfmpeg&) = delete;

  // Chooses the codec and allocates its context. 0 or ZEPH_VIDEO_ERR_CODEC.
  int32_t init();
  // Sets the decoder up from a configuration frame and reports the picture
  // size and frame rate (frameRate is preset to 10). Only the first successful
  // call counts: later ones answer the same size and change nothing.
  int32_t parseHeader(const uint8_t* config, int32_t size, int32_t* width, int32_t* height, int32_t* frameRate);
  // Decodes one length-prefixed frame; `payload` is rewritten in place into
  // Annex-B form. Delta frames (frameType 0) before the first key frame are
  // skipped. Each finished picture goes to `sink`. Returns -1 (or 0) on
  // success / more input needed, else one of the codes above.
  int32_t decode(uint8_t* payload, int32_t size, int64_t pts, int32_t frameType, ZephVideoPictureSink* sink);

  int32_t uid = -1;
  int32_t outputBytes = 0;  // size of the last picture, 0 after a failure
  int32_t width = 0;
  int32_t height = 0;
  int32_t lumaBytes = 0;
  int32_t chromaBytes = 0;
  int32_t pictureBytes = 0;
  bool initialised() const { return initialised_; }
  bool useHardware() const { return useHardware_; }

 private:
  int32_t packPicture(const AVFrame* frame);
  int32_t receivePictures(int64_t pts, int32_t frameType, ZephVideoPictureSink* sink);
  int32_t probeHevc(const uint8_t* annexb, int32_t bytes, int32_t* w, int32_t* h, int32_t* rate);

  bool initialised_ = false;
  bool useHardware_ = false;
  bool keySeen_ = false;
  int32_t codec_;
  const ZephVideoSettings* settings_;
  int32_t bitDepth_ = 8;
  int32_t outputFormat_ = 0;  // AVPixelFormat of the packed output
  int32_t lastResult_ = 0;
  const AVCodec* avCodec_ = nullptr;
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* scaler_ = nullptr;  // only for pictures whose size or format differ
  int32_t scaledWidth_ = 0;       // last size converted, logged once per change
  int32_t scaledHeight_ = 0;
  uint8_t* picture_ = nullptr;    // the output picture, allocated once
  size_t pictureStorage_ = 0;
  uint8_t parameterSets_[kZephParameterSetBytes] = {};
  int32_t parameterSetBytes_ = 0;
};
