// 1080p H.264 through the decoding stage — the compressed-video ring, the
// video decoding thread, the decoder and the picture ring — against
// libavcodec decoding the same frames alone on the calling thread. The gap is
// what the stage costs on top of decoding: two copies per frame, the ring
// hand-overs and the decoding thread's polling.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "player/context.h"
#include "player/player_decoder.h"
#include "player/video_decoder_ffmpeg.h"
#include "video_encode_fixture.h"

namespace {

constexpr int32_t kFrames = 30;  // one key frame, then deltas
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

const EncodedVideo& stream() {
  static EncodedVideo video = [] {
    EncodedVideo v;
    std::string error;
    if (!encode_moving_pattern("libx264", kWidth, kHeight, kFrames, kFrames, "", &v, &error)) v.frames.clear();
    return v;
  }();
  return video;
}

void put_frame(ZephVideoDecoderBuffer* ring, const std::vector<uint8_t>& bytes, int32_t type, int64_t pts) {
  ZephFrame f;
  f.frameType = type;
  f.pts = pts;
  f.size = static_cast<int32_t>(bytes.size());
  f.payload = const_cast<uint8_t*>(bytes.data());
  while (ring->size() >= ring->getCapacity()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  ring->put(&f);
}

// Stands in for the video output: takes every picture out of the ring.
int64_t drain(ZephVideoBuffer* ring, uint8_t* last) {
  int64_t n = 0;
  ZephFrame f;
  while (const uint8_t* p = ring->getRef(&f)) {
    *last = p[f.size / 2];
    ++n;
  }
  return n;
}

void BM_DecodingStage(benchmark::State& state) {
  const EncodedVideo& video = stream();
  if (video.frames.empty()) {
    state.SkipWithError("no libx264");
    return;
  }
  ZephContext context;
  ZephVideoDecoderBuffer input(8);
  ZephPlayerDecoder stage(&context);
  stage.setup();
  stage.attachVideoInput(&input);
  put_frame(&input, video.config, ZEPH_FRAME_CONFIG, 0);
  ZephVideoBuffer* output = stage.videoBuffer();
  uint8_t last = 0;
  int64_t pictures = 0;
  int64_t pts = 0;
  // One round of the stream decodes all its pictures; false when some are missing.
  auto round = [&](int64_t* pictures) {
    int64_t want = *pictures + kFrames;
    for (const EncodedVideoFrame& f : video.frames) {
      put_frame(&input, f.bytes, f.frameType, pts++);
      *pictures += drain(output, &last);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (*pictures < want && std::chrono::steady_clock::now() < deadline) {
      *pictures += drain(output, &last);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return *pictures >= want;
  };
  // Warm-up outside the timing: the decoder's set-up and the first touch of
  // every ring slot.
  int64_t warm = 0;
  if (!round(&warm)) {
    state.SkipWithError("pictures missing");
    return;
  }
  for (auto _ : state) {
    if (!round(&pictures)) {
      state.SkipWithError("pictures missing");
      break;
    }
  }
  benchmark::DoNotOptimize(last);
  state.SetItemsProcessed(pictures);
  state.SetBytesProcessed(pictures * kWidth * kHeight * 3 / 2);
  state.counters["width"] = output->width;
}

void BM_LibavcodecAlone(benchmark::State& state) {
  const EncodedVideo& video = stream();
  if (video.frames.empty()) {
    state.SkipWithError("no libx264");
    return;
  }
  uint8_t sets[kZephParameterSetBytes];
  int32_t setBytes = 0;
  zeph_video_config_to_annexb(video.config.data(), static_cast<int32_t>(video.config.size()), 0, sets,
                              sizeof(sets), &setBytes, nullptr, nullptr);
  std::vector<std::vector<uint8_t>> annexb;
  for (const EncodedVideoFrame& f : video.frames) {
    annexb.push_back(f.bytes);
    zeph_video_lengths_to_start_codes(annexb.back().data(), static_cast<int32_t>(annexb.back().size()));
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->extradata = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(setBytes) + AV_INPUT_BUFFER_PADDING_SIZE));
  memcpy(ctx->extradata, sets, static_cast<size_t>(setBytes));
  ctx->extradata_size = setBytes;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    state.SkipWithError("avcodec_open2 failed");
    return;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<uint8_t> work((1 << 20) + AV_INPUT_BUFFER_PADDING_SIZE);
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
  state.SetBytesProcessed(pictures * kWidth * kHeight * 3 / 2);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
}

}  // namespace

BENCHMARK(BM_DecodingStage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_LibavcodecAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
