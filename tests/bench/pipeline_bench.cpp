// 720p H.264 from RTP packets to decoded pictures — frame assembly, the
// compressed-video ring, the video decoding thread, the decoder and the
// picture ring — against libavcodec decoding the same access units alone on
// the calling thread. The counters say how often the bytes of a unit and of
// a picture are copied on the way (the video output's texture upload, one
// more per picture, is not part of this program).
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
#include "rtp/packetizer.h"
#include "rtp/play_stream.h"
#include "rtp/publish_stream.h"
#include "video_encode_fixture.h"

namespace {

constexpr int32_t kFrames = 30;  // one key frame, then deltas
constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;
constexpr uint32_t kSsrc = 0x5EED0001;
constexpr uint32_t kTicks = 3000;  // 30 fps in the 90 kHz clock

const EncodedVideo& stream() {
  static EncodedVideo video = [] {
    EncodedVideo v;
    std::string error;
    if (!encode_moving_pattern("libx264", kWidth, kHeight, kFrames, kFrames, "", &v, &error)) v.frames.clear();
    return v;
  }();
  return video;
}

// The stream as a sender puts it on the wire: the packetizer's datagrams.
std::vector<std::vector<uint8_t>> packets() {
  std::vector<std::vector<uint8_t>> wire;
  ZephPublishHooks hooks;
  hooks.user = &wire;
  hooks.send_rtp = [](void* user, uint8_t* bytes, int32_t length, int32_t) -> int32_t {
    static_cast<std::vector<std::vector<uint8_t>>*>(user)->emplace_back(bytes, bytes + length);
    return 0;
  };
  ZephPublishStream* publish = nullptr;
  ZephRtpPacketizer* packetizer = nullptr;
  if (zeph_publish_stream_create(0, 0, kSsrc, &hooks, &publish) != 0 ||
      zeph_packetizer_create(0, kSsrc, 0, nullptr, nullptr, &packetizer) != 0) {
    return {};
  }
  const EncodedVideo& video = stream();
  for (const EncodedVideoFrame& f : video.frames) {
    ZephFrame frame;
    frame.pts = f.pts * kTicks;
    if (f.frameType == 1) {
      frame.frameType = ZEPH_FRAME_CONFIG;
      frame.payload = const_cast<uint8_t*>(video.config.data());
      frame.size = static_cast<int32_t>(video.config.size());
      zeph_publish_video(publish, packetizer, &frame);
    }
    // The packetizer takes one NAL unit at a time and marks the last packet
    // of each. x264's sliced threads cut a picture into several slices, so only
    // the picture's last packet keeps its marker, as a sender marks the end
    // of an access unit: otherwise every slice would arrive as a picture of
    // its own, decoded (and concealed) on its own.
    frame.frameType = ZEPH_FRAME_ORDINARY;
    const size_t first = wire.size();
    for (size_t at = 0; at + 4 <= f.bytes.size();) {
      const size_t n = (size_t{f.bytes[at]} << 24) | (size_t{f.bytes[at + 1]} << 16) |
                       (size_t{f.bytes[at + 2]} << 8) | f.bytes[at + 3];
      frame.payload = const_cast<uint8_t*>(f.bytes.data() + at + 4);
      frame.size = static_cast<int32_t>(n);
      zeph_publish_video(publish, packetizer, &frame);
      at += 4 + n;
    }
    for (size_t k = first; k + 1 < wire.size(); ++k) wire[k][1] &= 0x7F;
  }
  zeph_packetizer_destroy(packetizer);
  zeph_publish_stream_destroy(publish);
  return wire;
}

// What the receive stage (ZephRtcReceive) does: frame assembly writes each
// unit into the slot of the compressed-video ring it reserves, and the unit
// is committed there; a unit assembled elsewhere is put (copied). Counts the
// unit bytes frame assembly wrote (once each); the ring counts what it
// copies. The datagram's copy into the play stream's packet ring comes before
// assembly and is not counted. Unlike the receiver, which drops a unit on a
// full ring, the bench waits for room: it feeds faster than a network.
struct Receive {
  ZephVideoDecoderBuffer* ring = nullptr;
  uint8_t* reserved = nullptr;
  uint64_t unitBytes = 0;
  static uint8_t* reserve(void* user, int32_t* capacity) {
    Receive* self = static_cast<Receive*>(user);
    while (self->ring->size() >= self->ring->getCapacity()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    self->reserved = self->ring->beginPut();
    *capacity = self->reserved ? static_cast<int32_t>(ZephVideoDecoderBuffer::kSlotSize) : 0;
    return self->reserved;
  }
  static void onVideo(void* user, ZephFrame* frame) {
    Receive* self = static_cast<Receive*>(user);
    self->unitBytes += static_cast<uint64_t>(frame->size);
    const bool inPlace = self->reserved && frame->payload == self->reserved;
    self->reserved = nullptr;
    if (inPlace) {
      self->ring->commitPut(frame);
      return;
    }
    while (self->ring->size() >= self->ring->getCapacity()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    self->ring->put(frame);
  }
};

// Stands in for the video output: takes every picture out of the ring.
int64_t drain(ZephVideoBuffer* ring, uint8_t* last, uint64_t* bytes) {
  int64_t n = 0;
  ZephFrame f;
  while (const uint8_t* p = ring->getRef(&f)) {
    *last = p[f.size / 2];
    *bytes += static_cast<uint64_t>(f.size);
    ++n;
  }
  return n;
}

void BM_AssemblyToPicture(benchmark::State& state) {
  const std::vector<std::vector<uint8_t>> wire = packets();
  if (wire.empty()) {
    state.SkipWithError("no libx264 or no packetizer");
    return;
  }
  ZephContext context;
  // Room for a whole round: the bench feeds packets faster than a network.
  ZephVideoDecoderBuffer input(kFrames + 2);
  Receive receive;
  receive.ring = &input;
  ZephTrackSsrcs video;
  video.ssrc = kSsrc;
  ZephPlayConfig config;
  config.video = &video;
  config.video_count = 1;
  config.hooks.receive_user = &receive;
  config.hooks.receive_video = &Receive::onVideo;
  config.hooks.reserve_video = &Receive::reserve;
  ZephPlayStream* play = nullptr;
  if (zeph_play_stream_create(&config, &play) != 0) {
    state.SkipWithError("no play stream");
    return;
  }
  ZephPlayerDecoder stage(&context);
  stage.setup();
  stage.attachVideoInput(&input);
  ZephVideoBuffer* output = stage.videoBuffer();
  // The bench thread sleeps until the decoding thread puts a picture, as the
  // video output does, so the process CPU time is the pipeline's.
  ZephWaker woken;
  output->setWaker(&woken);
  uint8_t last = 0;
  uint64_t pictureBytes = 0;
  // The play stream copies each datagram into its packet ring (as the
  // session's receive does), so one set of datagrams, made here outside the
  // timing, serves every round: a round only renumbers them.
  std::vector<std::vector<uint8_t>> datagrams = wire;
  uint32_t round = 0;
  // One round feeds the stream's packets, renumbered to follow the round
  // before, and waits for all its pictures.
  // A picture the decoding thread finds no room for in the picture ring is
  // dropped there (as when the video output falls behind); it counts as
  // done, and the drops are reported. They happen only when this thread is
  // kept off the CPU for several pictures' time.
  auto dropped = [&] { return static_cast<int64_t>(context.castStats.dropped_output_full.load()); };
  auto one_round = [&](int64_t* pictures) {
    const int64_t want = *pictures + dropped() + kFrames;
    const uint16_t seqShift = static_cast<uint16_t>(round * wire.size());
    const uint32_t tsShift = round * kFrames * kTicks;
    ++round;
    for (size_t k = 0; k < wire.size(); ++k) {
      const std::vector<uint8_t>& p = wire[k];
      std::vector<uint8_t>& datagram = datagrams[k];
      const uint16_t seq = static_cast<uint16_t>(((p[2] << 8) | p[3]) + seqShift);
      const uint32_t ts = ((uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7]) + tsShift;
      datagram[2] = static_cast<uint8_t>(seq >> 8);
      datagram[3] = static_cast<uint8_t>(seq);
      datagram[4] = static_cast<uint8_t>(ts >> 24);
      datagram[5] = static_cast<uint8_t>(ts >> 16);
      datagram[6] = static_cast<uint8_t>(ts >> 8);
      datagram[7] = static_cast<uint8_t>(ts);
      zeph_play_on_rtp(play, datagram.data(), static_cast<int32_t>(p.size()));
      *pictures += drain(output, &last, &pictureBytes);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (*pictures + dropped() < want && std::chrono::steady_clock::now() < deadline) {
      const uint64_t seen = woken.seen();
      *pictures += drain(output, &last, &pictureBytes);
      if (*pictures + dropped() < want) woken.wait(seen, 100000);
    }
    return *pictures + dropped() >= want;
  };
  // Warm-up outside the timing: the decoder's set-up and the first touch of
  // every ring slot.
  int64_t warm = 0;
  if (!one_round(&warm)) {
    state.SkipWithError("pictures missing");
    zeph_play_stream_destroy(play);
    return;
  }
  const uint64_t unitsBefore = receive.unitBytes;
  const uint64_t ringBefore = input.bytesCopiedIn();
  const uint64_t picturesBefore = pictureBytes;
  const uint64_t pictureRingBefore = output->bytesCopiedIn();
  const int64_t droppedBefore = dropped();
  int64_t pictures = 0;
  for (auto _ : state) {
    if (!one_round(&pictures)) {
      state.SkipWithError("pictures missing");
      break;
    }
  }
  stage.stopAll();
  output->setWaker(nullptr);
  zeph_play_stream_destroy(play);
  benchmark::DoNotOptimize(last);
  const double units = static_cast<double>(receive.unitBytes - unitsBefore);
  const double shown = static_cast<double>(pictureBytes - picturesBefore);
  // Unit bytes: written once by assembly, then what the ring copied in; the
  // decoder reads them where they lie. Picture bytes: written once into the
  // picture ring's slot, then what the ring copied in.
  state.counters["unit_copies"] = units > 0 ? (units + static_cast<double>(input.bytesCopiedIn() - ringBefore)) / units : 0;
  state.counters["picture_copies"] =
      shown > 0 ? (shown + static_cast<double>(output->bytesCopiedIn() - pictureRingBefore)) / shown : 0;
  state.counters["pictures_dropped"] = static_cast<double>(dropped() - droppedBefore);
  state.SetItemsProcessed(pictures);
}

void BM_LibavcodecAlone(benchmark::State& state) {
  const EncodedVideo& video = stream();
  if (video.frames.empty()) {
    state.SkipWithError("no libx264");
    return;
  }
  // The same access units, padded as libavcodec wants them, read in place.
  std::vector<std::vector<uint8_t>> units;
  for (const EncodedVideoFrame& f : video.frames) {
    units.push_back(f.unit);
    units.back().resize(f.unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    state.SkipWithError("avcodec_open2 failed");
    return;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int64_t pictures = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < units.size(); ++i) {
      packet->data = units[i].data();
      packet->size = static_cast<int>(video.frames[i].unit.size());
      if (avcodec_send_packet(ctx, packet) < 0) continue;
      while (avcodec_receive_frame(ctx, frame) == 0) {
        ++pictures;
        av_frame_unref(frame);
      }
    }
  }
  state.SetItemsProcessed(pictures);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
}

}  // namespace

BENCHMARK(BM_AssemblyToPicture)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_LibavcodecAlone)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_MAIN();
