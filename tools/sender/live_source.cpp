#include "tools/sender/live_source.h"

#include <opus/opus.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <thread>

#include "base/clock.h"
#include "tools/sender/frame_stamp.h"
#include "tools/sender/test_pattern.h"

LiveSource::~LiveSource() {
  close_video();
  av_packet_free(&packet_);
  if (opus_) opus_encoder_destroy(opus_);
}

void LiveSource::close_video() {
  avcodec_free_context(&video_);
  av_frame_free(&picture_);
  av_frame_free(&pattern_);
}

namespace {

const char* codec_label(int32_t codec) { return codec == 1 ? "H.265" : "H.264"; }

AVFrame* new_picture(int32_t width, int32_t height, AVPixelFormat format) {
  AVFrame* f = av_frame_alloc();
  if (!f) return nullptr;
  f->format = format;
  f->width = width;
  f->height = height;
  if (av_frame_get_buffer(f, 0) < 0) av_frame_free(&f);
  return f;
}

// An 8-bit plane into a 10-bit one (little-endian 16-bit samples): the same
// level on the wider scale.
void widen_plane(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride, int32_t width,
                 int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * src_stride;
    uint16_t* d = reinterpret_cast<uint16_t*>(dst + static_cast<ptrdiff_t>(y) * dst_stride);
    for (int32_t x = 0; x < width; ++x) d[x] = static_cast<uint16_t>(s[x] << 2);
  }
}

}  // namespace

bool LiveSource::open(int32_t width, int32_t height, int32_t fps, bool key_on_request, std::string* error,
                      int32_t codec, int32_t bit_depth) {
  if ((codec != 0 && codec != 1) || (bit_depth != 8 && bit_depth != 10) || (codec == 0 && bit_depth != 8)) {
    *error = "the test pattern is H.264 in 8 bits or H.265 in 8 or 10 bits";
    return false;
  }
  fps_ = fps;
  key_on_request_ = key_on_request;
  video_codec_ = codec;
  bit_depth_ = bit_depth;
  av_log_set_level(AV_LOG_ERROR);
  packet_ = av_packet_alloc();
  if (!packet_) {
    *error = "no memory for a packet";
    return false;
  }
  if (!open_video(width, height, error)) return false;
  int rc = 0;
  opus_ = opus_encoder_create(kOpusRate, kOpusChannels, OPUS_APPLICATION_AUDIO, &rc);
  if (!opus_ || rc != OPUS_OK) {
    *error = std::string("cannot open the Opus encoder: ") + opus_strerror(rc);
    return false;
  }
  opus_encoder_ctl(opus_, OPUS_SET_BITRATE(96000));
  return true;
}

bool LiveSource::open_video(int32_t width, int32_t height, std::string* error) {
  close_video();
  width_ = width;
  height_ = height;
  const int32_t fps = fps_;
  const char* encoder = video_codec_ == 1 ? "libx265" : "libx264";
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  if (!codec) {
    *error = std::string("no ") + encoder + " encoder in this FFmpeg";
    return false;
  }
  const AVPixelFormat format = bit_depth_ == 10 ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
  video_ = avcodec_alloc_context3(codec);
  if (!video_) {
    *error = "no memory for the video encoder";
    return false;
  }
  video_->width = width;
  video_->height = height;
  video_->pix_fmt = format;
  video_->time_base = AVRational{1, fps};
  video_->framerate = AVRational{fps, 1};
  // A key frame every second, or (as WebRTC senders do) none but the ones the
  // receiver asks for: no periodic and no scene-cut key frames.
  video_->gop_size = key_on_request_ ? -1 : fps;
  video_->max_b_frames = 0;
  video_->bit_rate = 1500000;
  av_opt_set(video_->priv_data, "preset", "ultrafast", 0);
  av_opt_set(video_->priv_data, "tune", "zerolatency", 0);
  // A forced picture must be an IDR so that a receiver can start from it.
  av_opt_set(video_->priv_data, "forced-idr", "1", 0);
  if (video_codec_ == 1) {
    // Parameter sets before every key frame, closed groups of pictures (key
    // frames are IDRs), one slice per picture, and no log on the console.
    av_opt_set(video_->priv_data, "x265-params",
               key_on_request_ ? "repeat-headers=1:open-gop=0:keyint=-1:scenecut=0:log-level=error"
                               : "repeat-headers=1:open-gop=0:log-level=error",
               0);
    av_opt_set(video_->priv_data, "profile", bit_depth_ == 10 ? "main10" : "main", 0);
  } else {
    // One slice per picture: the receiver ends a frame at each NAL unit's marker.
    video_->thread_count = 1;
    av_opt_set(video_->priv_data, "profile", "baseline", 0);
    av_opt_set(video_->priv_data, "x264-params",
               key_on_request_ ? "repeat-headers=1:sliced-threads=0:keyint=infinite:scenecut=0"
                               : "repeat-headers=1:sliced-threads=0",
               0);
  }
  if (avcodec_open2(video_, codec, nullptr) < 0) {
    *error = std::string("cannot open the ") + encoder + " encoder";
    return false;
  }
  picture_ = new_picture(width, height, format);
  // The pattern is drawn in 8 bits; a 10-bit picture gets it widened.
  if (bit_depth_ == 10) pattern_ = new_picture(width, height, AV_PIX_FMT_YUV420P);
  if (!picture_ || (bit_depth_ == 10 && !pattern_)) {
    *error = "no memory for the test picture";
    return false;
  }
  return true;
}

bool LiveSource::next(MediaItem* item, std::string* error) {
  // Whichever medium is due first; video wins a tie.
  const int64_t video_due = pictures_ * 1000000 / fps_;
  const int64_t audio_due = audio_frames_ * 20000;
  return video_due <= audio_due ? encode_picture(item, error) : encode_audio(item, error);
}

bool LiveSource::encode_picture(MediaItem* item, std::string* error) {
  if (rotate_pictures_ > 0 && pictures_ > 0 && pictures_ % rotate_pictures_ == 0) {
    // The phone turns: a fresh encoder at the swapped size starts with an
    // IDR behind new parameter sets, on the same track and clock.
    if (!open_video(height_, width_, error)) return false;
  }
  if (av_frame_make_writable(picture_) < 0 || (pattern_ && av_frame_make_writable(pattern_) < 0)) {
    *error = "test picture not writable";
    return false;
  }
  AVFrame* drawn = pattern_ ? pattern_ : picture_;
  test_pattern_fill(width_, height_, pictures_, fps_, drawn->data[0], drawn->linesize[0], drawn->data[1],
                    drawn->linesize[1], drawn->data[2], drawn->linesize[2]);
  if (stamp_) {
    // Made at its due time, as a capture would be: the caster's wait for the
    // due time then adds nothing to what the stripe shows.
    if (pictures_ == 0) origin_ = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(origin_ + std::chrono::microseconds(pictures_ * 1000000 / fps_));
    frame_stamp_draw(width_, height_, zeph_time_ms(), drawn->data[0], drawn->linesize[0], drawn->data[1],
                     drawn->linesize[1], drawn->data[2], drawn->linesize[2]);
  }
  if (pattern_) {
    for (int plane = 0; plane < 3; ++plane) {
      const int32_t shift = plane == 0 ? 0 : 1;
      widen_plane(pattern_->data[plane], pattern_->linesize[plane], picture_->data[plane], picture_->linesize[plane],
                  width_ >> shift, height_ >> shift);
    }
  }
  picture_->pts = pictures_;  // a fresh encoder takes any start
  picture_->pict_type = key_wanted_.exchange(false) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  *item = MediaItem();
  item->video = true;
  item->due_us = pictures_ * 1000000 / fps_;
  item->rtp_time = static_cast<uint32_t>(pictures_ * 90000 / fps_);
  ++pictures_;
  if (avcodec_send_frame(video_, picture_) < 0) {
    *error = std::string("the ") + codec_label(video_codec_) + " encoder refused a picture";
    return false;
  }
  // Zero-latency tuning: each picture comes out at once.
  for (;;) {
    int rc = avcodec_receive_packet(video_, packet_);
    if (rc == AVERROR(EAGAIN)) break;
    if (rc < 0) {
      *error = std::string("the ") + codec_label(video_codec_) + " encoder failed";
      return false;
    }
    std::vector<NalUnit> units = annexb_split(packet_->data, static_cast<size_t>(packet_->size));
    item->units.insert(item->units.end(), units.begin(), units.end());
    item->key = item->key || (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(packet_);
  }
  return true;
}

bool LiveSource::encode_audio(MediaItem* item, std::string* error) {
  int16_t pcm[kOpusFrameSamples * kOpusChannels];
  test_tone_fill(pcm, kOpusFrameSamples, kOpusChannels, audio_frames_ * kOpusFrameSamples, kOpusRate);
  *item = MediaItem();
  item->video = false;
  item->due_us = audio_frames_ * 20000;
  item->rtp_time = static_cast<uint32_t>(audio_frames_ * kOpusFrameSamples);
  ++audio_frames_;
  item->opus.resize(1500);
  opus_int32 n = opus_encode(opus_, pcm, kOpusFrameSamples, item->opus.data(), 1500);
  if (n < 0) {
    *error = std::string("the Opus encoder failed: ") + opus_strerror(n);
    return false;
  }
  item->opus.resize(static_cast<size_t>(n));
  return true;
}
