// 1080p H.264 decoding: the receiver's decoder (start-code rewrite, send /
// receive, packing into one I420 picture, hand-over) against libavcodec
// decoding the same Annex-B frames and nothing else. Both copy each
// compressed frame into a working buffer first, as the decoding thread does.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "player/video_decoder_ffmpeg.h"
#include "video_encode_fixture.h"

namespace {

constexpr int32_t kFrames = 30;  // one key frame, then deltas

const EncodedVideo& stream() {
  static EncodedVideo video = [] {
    EncodedVideo v;
    std::string error;
    if (!encode_moving_pattern("libx264", 1920, 1080, kFrames, kFrames, "", &v, &error)) v.frames.clear();
    return v;
  }();
  return video;
}

struct CountingSink : ZephVideoPictureSink {
  int64_t pictures = 0;
  uint8_t last = 0;
  void onVideoData(const ZephVideoPicture& p) override {
    ++pictures;
    last = p.plane[0][static_cast<int64_t>(p.height / 2) * p.pitch[0]];
  }
};

void BM_ZephVideoDecoderFfmpeg(benchmark::State& state) {
  const EncodedVideo& video = stream();
  if (video.frames.empty()) {
    state.SkipWithError("no libx264");
    return;
  }
  ZephVideoSettings settings;
  ZephVideoDecoderFfmpeg decoder(0, &settings);
  if (decoder.init() != 0) {
    state.SkipWithError("decoder set-up failed");
    return;
  }
  // The units as the ring holds them: padded, read in place.
  std::vector<std::vector<uint8_t>> units;
  for (const EncodedVideoFrame& f : video.frames) {
    units.push_back(f.unit);
    units.back().resize(f.unit.size() + kZephVideoInputPadding, 0);
  }
  CountingSink sink;
  for (auto _ : state) {
    for (size_t i = 0; i < units.size(); ++i) {
      const EncodedVideoFrame& f = video.frames[i];
      decoder.decode(units[i].data(), static_cast<int32_t>(f.unit.size()), f.pts, f.frameType, &sink);
    }
  }
  benchmark::DoNotOptimize(sink.last);
  state.SetItemsProcessed(sink.pictures);
  state.SetBytesProcessed(sink.pictures * decoder.outputBytes);
}

void BM_LibavcodecAlone(benchmark::State& state) {
  const EncodedVideo& video = stream();
  if (video.frames.empty()) {
    state.SkipWithError("no libx264");
    return;
  }
  // The same Annex B units, prepared outside the loop.
  std::vector<std::vector<uint8_t>> annexb;
  for (const EncodedVideoFrame& f : video.frames) annexb.push_back(f.unit);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    state.SkipWithError("avcodec_open2 failed");
    return;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> work(1 << 20);
  int64_t pictures = 0;
  for (auto _ : state) {
    for (const std::vector<uint8_t>& f : annexb) {
      memcpy(work.data(), f.data(), f.size());
      packet->data = work.data();
      packet->size = static_cast<int>(f.size());
      if (avcodec_send_packet(ctx, packet) < 0) continue;
      while (avcodec_receive_frame(ctx, frame) == 0) {
        ++pictures;
        av_frame_unref(frame);
      }
    }
  }
  state.SetItemsProcessed(pictures);
  state.SetBytesProcessed(pictures * 1920 * 1080 * 3 / 2);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
}

}  // namespace

BENCHMARK(BM_ZephVideoDecoderFfmpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibavcodecAlone)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
