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
}

bool LiveSource::open(int32_t width, int32_t height, int32_t fps, bool key_on_request, std::string* error) {
  fps_ = fps;
  key_on_request_ = key_on_request;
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
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) {
    *error = "no libx264 encoder in this FFmpeg";
    return false;
  }
  video_ = avcodec_alloc_context3(codec);
  video_->width = width;
  video_->height = height;
  video_->pix_fmt = AV_PIX_FMT_YUV420P;
  video_->time_base = AVRational{1, fps};
  video_->framerate = AVRational{fps, 1};
  // A key frame every second, or (as WebRTC senders do) none but the ones the
  // receiver asks for: no periodic and no scene-cut key frames.
  video_->gop_size = key_on_request_ ? -1 : fps;
  video_->max_b_frames = 0;
  video_->bit_rate = 1500000;
  // One slice per picture: the receiver ends a frame at each NAL unit's marker.
  video_->thread_count = 1;
  av_opt_set(video_->priv_data, "preset", "ultrafast", 0);
  av_opt_set(video_->priv_data, "tune", "zerolatency", 0);
  av_opt_set(video_->priv_data, "profile", "baseline", 0);
  // A forced picture must be an IDR so that a receiver can start from it.
  av_opt_set(video_->priv_data, "forced-idr", "1", 0);
  av_opt_set(video_->priv_data, "x264-params",
             key_on_request_ ? "repeat-headers=1:sliced-threads=0:keyint=infinite:scenecut=0"
                             : "repeat-headers=1:sliced-threads=0",
             0);
  if (avcodec_open2(video_, codec, nullptr) < 0) {
    *error = "cannot open the libx264 encoder";
    return false;
  }
  picture_ = av_frame_alloc();
  if (!picture_) {
    *error = "no memory for the test picture";
    return false;
  }
  picture_->format = AV_PIX_FMT_YUV420P;
  picture_->width = width;
  picture_->height = height;
  if (av_frame_get_buffer(picture_, 0) < 0) {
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
  if (av_frame_make_writable(picture_) < 0) {
    *error = "test picture not writable";
    return false;
  }
  test_pattern_fill(width_, height_, pictures_, fps_, picture_->data[0], picture_->linesize[0], picture_->data[1],
                    picture_->linesize[1], picture_->data[2], picture_->linesize[2]);
  if (stamp_) {
    // Made at its due time, as a capture would be: the caster's wait for the
    // due time then adds nothing to what the stripe shows.
    if (pictures_ == 0) origin_ = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(origin_ + std::chrono::microseconds(pictures_ * 1000000 / fps_));
    frame_stamp_draw(width_, height_, zeph_time_ms(), picture_->data[0], picture_->linesize[0], picture_->data[1],
                     picture_->linesize[1], picture_->data[2], picture_->linesize[2]);
  }
  picture_->pts = pictures_;  // a fresh encoder takes any start
  picture_->pict_type = key_wanted_.exchange(false) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  *item = MediaItem();
  item->video = true;
  item->due_us = pictures_ * 1000000 / fps_;
  item->rtp_time = static_cast<uint32_t>(pictures_ * 90000 / fps_);
  ++pictures_;
  if (avcodec_send_frame(video_, picture_) < 0) {
    *error = "the H.264 encoder refused a picture";
    return false;
  }
  // Zero-latency tuning: each picture comes out at once.
  for (;;) {
    int rc = avcodec_receive_packet(video_, packet_);
    if (rc == AVERROR(EAGAIN)) break;
    if (rc < 0) {
      *error = "the H.264 encoder failed";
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
