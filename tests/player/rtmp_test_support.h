// Helpers of the rtmp tests: audio encoded with libavcodec (AAC, Speex) the way
// an rtmp source delivers it, a working-directory switch, and a bounded wait.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// Holds the codec setup bytes copied from the opened encoder and one byte vector per packet, in
// the order the encoder emitted them; both stay empty when the encoder is missing or fails to
// open.
struct EncodedAudio {
  std::vector<uint8_t> extradata;  // AAC: the AudioSpecificConfig
  std::vector<std::vector<uint8_t>> packets;
};

// A sine of `hz` encoded with the libavcodec encoder `name` ("aac",
// "libspeex"), `seconds` long. Empty packets when the encoder is missing.
inline EncodedAudio encode_sine(const char* name, int rate, int channels, double hz, double seconds) {
  EncodedAudio out;
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) return out;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = rate;
  av_channel_layout_default(&ctx->ch_layout, channels);
  // Takes the encoder's first listed sample format, or interleaved 16-bit when it lists none; the
  // fill loop writes planar float for FLTP and interleaved 16-bit otherwise.
  ctx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  // 32000 bits a second per channel, e.g. 64000 for stereo.
  ctx->bit_rate = channels * 32000;
  ctx->time_base = AVRational{1, rate};
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return out;
  }
  if (ctx->extradata_size > 0) out.extradata.assign(ctx->extradata, ctx->extradata + ctx->extradata_size);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  // Encoders that report a frame size of 0 are fed 1024 samples a frame.
  const int frameSamples = ctx->frame_size > 0 ? ctx->frame_size : 1024;
  // Whole frames are sent until n reaches total, so the last frame can overshoot: 2 s at 44100 is
  // 88200 samples, which takes 87 frames of 1024, or 89088 samples.
  const long total = static_cast<long>(seconds * rate);
  long n = 0;
  // Collects every packet ready now; receive stops on any nonzero return, such as the encoder
  // wanting more input or being fully drained.
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, packet) == 0) {
      out.packets.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  };
  while (n < total) {
    frame->nb_samples = frameSamples;
    frame->format = ctx->sample_fmt;
    // The frame is set up again on each pass because av_frame_unref below clears its fields and
    // buffers.
    av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout);
    frame->sample_rate = rate;
    if (av_frame_get_buffer(frame, 0) < 0) break;
    for (int i = 0; i < frameSamples; ++i, ++n) {
      // n counts samples across frames, so the sine's phase runs on without a break at frame
      // edges.
      double v = 0.4 * std::sin(2 * M_PI * hz * static_cast<double>(n) / rate);
      for (int c = 0; c < channels; ++c) {
        if (ctx->sample_fmt == AV_SAMPLE_FMT_FLTP)
          reinterpret_cast<float*>(frame->extended_data[c])[i] = static_cast<float>(v);
        else
          reinterpret_cast<int16_t*>(frame->data[0])[i * channels + c] = static_cast<int16_t>(v * 32767);
      }
    }
    // n has already moved past this frame, so this is the first sample's index in 1/rate units,
    // e.g. 1024 for the second frame of 1024.
    frame->pts = n - frameSamples;
    if (avcodec_send_frame(ctx, frame) < 0) break;
    av_frame_unref(frame);
    drain();
  }
  // A null frame starts draining, and the drain after it collects the packets the encoder still
  // held.
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return out;
}

// Switches the working directory for the life of the object.
class WorkingDirectory {
 public:
  // previous_ stays empty when getcwd fails, and then the destructor does not change back; a
  // failed chdir shows only in ok().
  explicit WorkingDirectory(const std::string& dir) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof(buf))) previous_ = buf;
    ok_ = chdir(dir.c_str()) == 0;
  }
  ~WorkingDirectory() {
    // A failed return to the previous directory is ignored.
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) {
    }
  }
  bool ok() const { return ok_; }

 private:
  std::string previous_;
  bool ok_ = false;
};

// Polls done every 2 ms; done is called at least once even with 0 seconds, and false comes only
// after a failed call made past the deadline.
template <typename F>
bool wait_for(F done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
