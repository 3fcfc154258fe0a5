/*
 * Turns a media file into a queue of MediaItems for the cast. open picks the best video and audio
 * streams and prepares an Annex-B bitstream filter for the video and, for non-Opus audio, a
 * decoder, a resampler and an Opus encoder; it must succeed before next is called. next pops from
 * ready_ and, while that queue is empty, read_more demuxes one more packet and routes it to
 * take_video or take_audio, which append zero or more items. Timestamps of both streams become
 * microseconds from the first timestamp seen, kept in start_us_; packets of other streams are read
 * and dropped.
 */
#include "tools/sender/file_source.h"

#include <opus/opus.h>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include "tools/sender/live_source.h"

namespace {

// Turns a negative libav error code into its message text.
std::string av_text(int rc) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(rc, buf, sizeof(buf));
  return buf;
}

}  // namespace

// After a failed open some of these are still null; the libav free calls accept that, and the Opus
// encoder is checked by hand.
FileSource::~FileSource() {
  av_bsf_free(&annexb_);
  avcodec_free_context(&audio_decoder_);
  swr_free(&resampler_);
  if (opus_) opus_encoder_destroy(opus_);
  av_frame_free(&decoded_);
  av_packet_free(&packet_);
  avformat_close_input(&format_);
}

bool FileSource::open(const std::string& path, std::string* error) {
  // Sets libav's process-wide log level, not one for this file alone.
  av_log_set_level(AV_LOG_ERROR);
  int rc = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    *error = "bad file " + path + ": " + av_text(rc);
    return false;
  }
  rc = avformat_find_stream_info(format_, nullptr);
  if (rc < 0) {
    *error = "bad file " + path + ": " + av_text(rc);
    return false;
  }
  video_stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  audio_stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (video_stream_ < 0 && audio_stream_ < 0) {
    *error = "bad file " + path + ": no audio or video stream";
    return false;
  }
  packet_ = av_packet_alloc();
  decoded_ = av_frame_alloc();
  if (video_stream_ >= 0) {
    const AVCodecParameters* par = format_->streams[video_stream_]->codecpar;
    // H.264 and H.265 go out as they are in the file, only turned into
    // Annex B; anything else would need encoding again.
    if (par->codec_id != AV_CODEC_ID_H264 && par->codec_id != AV_CODEC_ID_HEVC) {
      *error = "bad file " + path + ": the video is " + avcodec_get_name(par->codec_id) + ", not H.264 or H.265";
      return false;
    }
    // 1 stands for H.265 and 0 for H.264, as codec_label reads it.
    video_codec_ = par->codec_id == AV_CODEC_ID_HEVC ? 1 : 0;
    const AVBitStreamFilter* f = av_bsf_get_by_name(video_codec_ == 1 ? "hevc_mp4toannexb" : "h264_mp4toannexb");
    if (!f || av_bsf_alloc(f, &annexb_) < 0 || avcodec_parameters_copy(annexb_->par_in, par) < 0) {
      *error = "cannot convert the " + std::string(codec_label()) + " stream of " + path;
      return false;
    }
    // The filter needs the stream's time base so its output timestamps stay in the units due_of
    // rescales.
    annexb_->time_base_in = format_->streams[video_stream_]->time_base;
    if (av_bsf_init(annexb_) < 0) {
      *error = "cannot convert the " + std::string(codec_label()) + " stream of " + path;
      return false;
    }
  }
  if (audio_stream_ >= 0) {
    const AVCodecParameters* par = format_->streams[audio_stream_]->codecpar;
    // Opus packets are forwarded untouched, so no decoder, resampler or encoder is created and
    // those pointers stay null.
    audio_passthrough_ = par->codec_id == AV_CODEC_ID_OPUS;
    if (!audio_passthrough_) {
      const AVCodec* codec = avcodec_find_decoder(par->codec_id);
      audio_decoder_ = codec ? avcodec_alloc_context3(codec) : nullptr;
      if (!audio_decoder_ || avcodec_parameters_to_context(audio_decoder_, par) < 0 ||
          avcodec_open2(audio_decoder_, codec, nullptr) < 0) {
        *error = "bad file " + path + ": cannot decode its " + avcodec_get_name(par->codec_id) + " audio";
        return false;
      }
      AVChannelLayout out_layout = AV_CHANNEL_LAYOUT_STEREO;
      // Whatever the file's layout, sample format and rate, the resampler yields interleaved
      // signed 16-bit stereo at kOpusRate, the form opus_encode takes.
      if (swr_alloc_set_opts2(&resampler_, &out_layout, AV_SAMPLE_FMT_S16, kOpusRate, &audio_decoder_->ch_layout,
                              audio_decoder_->sample_fmt, audio_decoder_->sample_rate, 0, nullptr) < 0 ||
          swr_init(resampler_) < 0) {
        *error = "bad file " + path + ": cannot resample its audio";
        return false;
      }
      int orc = 0;
      opus_ = opus_encoder_create(kOpusRate, kOpusChannels, OPUS_APPLICATION_AUDIO, &orc);
      if (!opus_ || orc != OPUS_OK) {
        *error = std::string("cannot open the Opus encoder: ") + opus_strerror(orc);
        return false;
      }
    }
  }
  return true;
}

int64_t FileSource::due_of(int64_t pts, int32_t stream) {
  // A missing timestamp counts as 0.
  if (pts == AV_NOPTS_VALUE) pts = 0;
  const int64_t us = av_rescale_q(pts, format_->streams[stream]->time_base, AVRational{1, 1000000});
  // The first call from either stream fixes the start: a first pts at 2,000,000 µs and a later one
  // at 2,040,000 µs give 40,000; anything before the start clamps to 0.
  if (start_us_ == INT64_MIN) start_us_ = us;
  return std::max<int64_t>(0, us - start_us_);
}

bool FileSource::next(MediaItem* item, std::string* error) {
  while (ready_.empty()) {
    if (eof_) return false;
    // Loops because one packet may add nothing, being from an ignored stream or leaving the filter
    // waiting for more input.
    if (!read_more(error)) return false;
  }
  *item = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

bool FileSource::read_more(std::string* error) {
  int rc = av_read_frame(format_, packet_);
  if (rc == AVERROR_EOF) {
    eof_ = true;
    // A null packet flushes the filter so its last packets are drained; eof_ stops further reads
    // once ready_ runs dry.
    if (annexb_) av_bsf_send_packet(annexb_, nullptr);
    return annexb_ ? take_video(nullptr, error) : true;
  }
  if (rc < 0) {
    *error = "reading the file failed: " + av_text(rc);
    return false;
  }
  bool ok = true;
  if (packet_->stream_index == video_stream_) {
    ok = take_video(packet_, error);
  } else if (packet_->stream_index == audio_stream_) {
    ok = take_audio(packet_, error);
  }
  av_packet_unref(packet_);
  return ok;
}

bool FileSource::take_video(AVPacket* packet, std::string* error) {
  if (packet && av_bsf_send_packet(annexb_, packet) < 0) {
    *error = std::string("the ") + codec_label() + " stream of the file is broken";
    return false;
  }
  AVPacket* out = av_packet_alloc();
  for (;;) {
    int rc = av_bsf_receive_packet(annexb_, out);
    // EAGAIN means the filter wants another packet; EOF follows the flush at end of file.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
    if (rc < 0) {
      av_packet_free(&out);
      *error = std::string("the ") + codec_label() + " stream of the file is broken";
      return false;
    }
    MediaItem item;
    item.video = true;
    const int64_t pts = out->pts != AV_NOPTS_VALUE ? out->pts : out->dts;
    item.due_us = due_of(pts, video_stream_);
    // Microseconds to the 90 kHz RTP clock: 40,000 µs times 9/100 gives 3,600.
    item.rtp_time = static_cast<uint32_t>(item.due_us * 9 / 100);
    item.key = (out->flags & AV_PKT_FLAG_KEY) != 0;
    item.units = annexb_split(out->data, static_cast<size_t>(out->size));
    ready_.push_back(std::move(item));
    av_packet_unref(out);
  }
  av_packet_free(&out);
  return true;
}

bool FileSource::take_audio(AVPacket* packet, std::string* error) {
  if (audio_passthrough_) {
    MediaItem item;
    item.due_us = due_of(packet->pts, audio_stream_);
    // Microseconds to the 48 kHz RTP clock: 20,000 µs times 48/1000 gives 960.
    item.rtp_time = static_cast<uint32_t>(item.due_us * 48 / 1000);
    item.opus.assign(packet->data, packet->data + packet->size);
    ready_.push_back(std::move(item));
    return true;
  }
  if (avcodec_send_packet(audio_decoder_, packet) < 0) return true;  // a broken audio packet is skipped
  while (avcodec_receive_frame(audio_decoder_, decoded_) == 0) {
    // When audio comes first its pts fixes the shared start; the returned value is dropped because
    // encoded audio is timed by audio_samples_.
    if (start_us_ == INT64_MIN) due_of(decoded_->pts, audio_stream_);
    // room is the resampler's upper bound, so pcm_ grows by that many stereo samples and is
    // trimmed back to the n actually written.
    const int room = swr_get_out_samples(resampler_, decoded_->nb_samples);
    const size_t have = pcm_.size();
    pcm_.resize(have + static_cast<size_t>(std::max(room, 0)) * kOpusChannels);
    uint8_t* dst = reinterpret_cast<uint8_t*>(pcm_.data() + have);
    int n = swr_convert(resampler_, &dst, room, const_cast<const uint8_t**>(decoded_->extended_data),
                        decoded_->nb_samples);
    pcm_.resize(have + static_cast<size_t>(std::max(n, 0)) * kOpusChannels);
    av_frame_unref(decoded_);
    if (!encode_pcm(error)) return false;
  }
  return true;
}

bool FileSource::encode_pcm(std::string* error) {
  const size_t frame = static_cast<size_t>(kOpusFrameSamples) * kOpusChannels;
  size_t used = 0;
  // Only whole frames are encoded; a remainder stays in pcm_ for the next decoded frame.
  while (pcm_.size() - used >= frame) {
    MediaItem item;
    // Timing comes from the count of samples already encoded, starting at 0: at 48 kHz, after 960
    // samples the next item has RTP time 960 and is due at 20,000 µs.
    item.rtp_time = static_cast<uint32_t>(audio_samples_);
    item.due_us = audio_samples_ * 1000000 / kOpusRate;
    // 1500 bytes is the most one encoded frame may take; the buffer is cut to the real size below.
    item.opus.resize(1500);
    opus_int32 n = opus_encode(opus_, pcm_.data() + used, kOpusFrameSamples, item.opus.data(), 1500);
    if (n < 0) {
      *error = std::string("the Opus encoder failed: ") + opus_strerror(n);
      return false;
    }
    item.opus.resize(static_cast<size_t>(n));
    ready_.push_back(std::move(item));
    audio_samples_ += kOpusFrameSamples;
    used += frame;
  }
  // All consumed samples are erased once per call rather than once per frame.
  pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<std::ptrdiff_t>(used));
  return true;
}
