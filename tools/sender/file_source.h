// A media file as the cast's source: H.264 or H.265 video (any profile the
// receiver decodes, Main 10 too) demuxed with libavformat and turned into
// Annex-B access units, not encoded again; Opus audio passed through, any other
// audio decoded, resampled to 48 kHz stereo and encoded to Opus.
#pragma once

#include <deque>

#include "tools/sender/media_source.h"

struct AVFormatContext;
struct AVBSFContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct OpusEncoder;

class FileSource : public MediaSource {
 public:
  ~FileSource() override;
  // False with a one-line message when the file cannot be cast.
  bool open(const std::string& path, std::string* error);
  bool next(MediaItem* item, std::string* error) override;

 private:
  bool read_more(std::string* error);
  bool take_video(AVPacket* packet, std::string* error);
  bool take_audio(AVPacket* packet, std::string* error);
  bool encode_pcm(std::string* error);
  int64_t due_of(int64_t pts, int32_t stream);
  const char* codec_label() const { return video_codec_ == 1 ? "H.265" : "H.264"; }

  AVFormatContext* format_ = nullptr;
  AVBSFContext* annexb_ = nullptr;
  AVCodecContext* audio_decoder_ = nullptr;
  SwrContext* resampler_ = nullptr;
  OpusEncoder* opus_ = nullptr;
  AVFrame* decoded_ = nullptr;
  AVPacket* packet_ = nullptr;
  int32_t video_stream_ = -1;
  int32_t audio_stream_ = -1;
  bool audio_passthrough_ = false;
  int64_t start_us_ = INT64_MIN;
  int64_t audio_samples_ = 0;      // Opus frames sent, in samples
  std::vector<int16_t> pcm_;       // resampled audio waiting for a whole frame
  bool eof_ = false;
  std::deque<MediaItem> ready_;
};
