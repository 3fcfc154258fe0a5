// 720p H.264 from RTP packets to decoded pictures — frame assembly, the
// compressed-video ring, the video decoding thread, the decoder and the
// picture ring — against libavcodec decoding the same access units alone on
// the calling thread. The counters say how often the bytes of a unit and of
// a picture are copied on the way (the video output's texture upload, the
// picture's one copy, is not part of this program).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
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

// Stands in for the video output: takes every picture out of the ring and
// reads one byte of it (where the output would upload it to its texture).
int64_t drain(ZephVideoBuffer* ring, uint8_t* last, uint64_t* bytes) {
  int64_t n = 0;
  ZephFrame f;
  ZephPlanes planes;
  while (ring->takePicture(&f, &planes)) {
    *last = planes.data[0][static_cast<int64_t>(planes.height / 2) * planes.pitch[0]];
    *bytes += static_cast<uint64_t>(f.size);
    ++n;
  }
  return n;
}

// The receive path from datagrams to pictures: a play stream doing frame
// assembly into the compressed-video ring, the decoding stage's thread, and
// this thread taking the pictures out as the video output would.
class PipelineRig {
 public:
  PipelineRig() : input_(kFrames + 2), stage_(&context_) {}  // room for a whole round
  ~PipelineRig() {
    stage_.stopAll();
    if (output_) output_->setWaker(nullptr);
    zeph_play_stream_destroy(play_);
  }

  // Empty when all is ready, else why not.
  std::string setup() {
    wire_ = packets();
    if (wire_.empty()) return "no libx264 or no packetizer";
    receive_.ring = &input_;
    video_.ssrc = kSsrc;
    ZephPlayConfig config;
    config.video = &video_;
    config.video_count = 1;
    config.hooks.receive_user = &receive_;
    config.hooks.receive_video = &Receive::onVideo;
    config.hooks.reserve_video = &Receive::reserve;
    if (zeph_play_stream_create(&config, &play_) != 0) return "no play stream";
    stage_.setup();
    stage_.attachVideoInput(&input_);
    output_ = stage_.videoBuffer();
    // This thread sleeps until the decoding thread puts a picture, as the
    // video output does, so the process CPU time is the pipeline's.
    output_->setWaker(&woken_);
    // The play stream copies each datagram into its packet ring (as the
    // session's receive does), so one set of datagrams, made here, serves
    // every round: a round only renumbers them.
    datagrams_ = wire_;
    // Warm-up: the decoder's set-up and the first touch of every ring slot.
    if (!round()) return "pictures missing";
    return "";
  }

  // Feeds the stream's packets once, renumbered to follow the round before,
  // and waits for all its pictures. A picture the decoding thread finds no
  // room for in the picture ring is dropped there (as when the video output
  // falls behind); it counts as done, and the drops are reported. They happen
  // only when this thread is kept off the CPU for several pictures' time.
  bool round() {
    const int64_t want = pictures_ + dropped() + kFrames;
    const uint16_t seqShift = static_cast<uint16_t>(rounds_ * wire_.size());
    const uint32_t tsShift = rounds_ * kFrames * kTicks;
    ++rounds_;
    for (size_t k = 0; k < wire_.size(); ++k) {
      const std::vector<uint8_t>& p = wire_[k];
      std::vector<uint8_t>& datagram = datagrams_[k];
      const uint16_t seq = static_cast<uint16_t>(((p[2] << 8) | p[3]) + seqShift);
      const uint32_t ts = ((uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7]) + tsShift;
      datagram[2] = static_cast<uint8_t>(seq >> 8);
      datagram[3] = static_cast<uint8_t>(seq);
      datagram[4] = static_cast<uint8_t>(ts >> 24);
      datagram[5] = static_cast<uint8_t>(ts >> 16);
      datagram[6] = static_cast<uint8_t>(ts >> 8);
      datagram[7] = static_cast<uint8_t>(ts);
      zeph_play_on_rtp(play_, datagram.data(), static_cast<int32_t>(p.size()));
      pictures_ += drain(output_, &last_, &pictureBytes_);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pictures_ + dropped() < want && std::chrono::steady_clock::now() < deadline) {
      const uint64_t seen = woken_.seen();
      pictures_ += drain(output_, &last_, &pictureBytes_);
      if (pictures_ + dropped() < want) woken_.wait(seen, 100000);
    }
    return pictures_ + dropped() >= want;
  }

  // Counts since the last call of mark().
  void mark() {
    unitsAt_ = receive_.unitBytes;
    inputCopiesAt_ = input_.bytesCopiedIn();
    pictureBytesAt_ = pictureBytes_;
    outputCopiesAt_ = output_->bytesCopiedIn();
    droppedAt_ = dropped();
    damagedAt_ = damaged();
    picturesAt_ = pictures_;
  }
  int64_t pictures() const { return pictures_ - picturesAt_; }
  void report(benchmark::State& state) {
    benchmark::DoNotOptimize(last_);
    const double units = static_cast<double>(receive_.unitBytes - unitsAt_);
    const double shown = static_cast<double>(pictureBytes_ - pictureBytesAt_);
    // Unit bytes: written once by assembly, then what the ring copied in;
    // the decoder reads them where they lie. Picture bytes: the decoder
    // writes them into its own frame, which goes to the picture ring by
    // reference; what the ring copied in is all the copying before the video
    // output, whose texture upload is then the picture's one copy.
    state.counters["unit_copies"] =
        units > 0 ? (units + static_cast<double>(input_.bytesCopiedIn() - inputCopiesAt_)) / units : 0;
    state.counters["picture_copies_before_output"] =
        shown > 0 ? static_cast<double>(output_->bytesCopiedIn() - outputCopiesAt_) / shown : 0;
    state.counters["pictures_dropped"] = static_cast<double>(dropped() - droppedAt_);
    // Units the decoder refused or decoded with errors (it would ask for a
    // key frame): a stream cut up wrongly on the way shows here.
    state.counters["units_damaged"] = static_cast<double>(damaged() - damagedAt_);
  }

 private:
  int64_t dropped() { return static_cast<int64_t>(context_.castStats.dropped_output_full.load()); }
  int64_t damaged() { return static_cast<int64_t>(context_.castStats.dropped_undecodable.load()); }

  ZephContext context_;
  ZephVideoDecoderBuffer input_;
  ZephPlayerDecoder stage_;
  Receive receive_;
  ZephTrackSsrcs video_;
  ZephPlayStream* play_ = nullptr;
  ZephVideoBuffer* output_ = nullptr;
  ZephWaker woken_;
  std::vector<std::vector<uint8_t>> wire_, datagrams_;
  uint32_t rounds_ = 0;
  int64_t pictures_ = 0;
  uint8_t last_ = 0;
  uint64_t pictureBytes_ = 0;
  uint64_t unitsAt_ = 0, inputCopiesAt_ = 0, pictureBytesAt_ = 0, outputCopiesAt_ = 0;
  int64_t droppedAt_ = 0, damagedAt_ = 0, picturesAt_ = 0;
};

// libavcodec alone on the calling thread: the same access units, padded as
// libavcodec wants them, read in place.
class AloneRig {
 public:
  ~AloneRig() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
  }
  std::string setup() {
    const EncodedVideo& video = stream();
    if (video.frames.empty()) return "no libx264";
    for (const EncodedVideoFrame& f : video.frames) {
      units_.push_back(f.unit);
      units_.back().resize(f.unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      sizes_.push_back(static_cast<int>(f.unit.size()));
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ctx_ = avcodec_alloc_context3(codec);
    if (!ctx_) return "no decoder";
    ctx_->thread_count = 1;
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(ctx_, codec, nullptr) < 0) return "avcodec_open2 failed";
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    round();  // warm-up
    pictures_ = 0;
    return "";
  }
  void round() {
    for (size_t i = 0; i < units_.size(); ++i) {
      packet_->data = units_[i].data();
      packet_->size = sizes_[i];
      if (avcodec_send_packet(ctx_, packet_) < 0) continue;
      while (avcodec_receive_frame(ctx_, frame_) == 0) {
        ++pictures_;
        av_frame_unref(frame_);
      }
    }
  }
  int64_t pictures() const { return pictures_; }

 private:
  std::vector<std::vector<uint8_t>> units_;
  std::vector<int> sizes_;
  AVCodecContext* ctx_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int64_t pictures_ = 0;
};

void BM_AssemblyToPicture(benchmark::State& state) {
  PipelineRig rig;
  const std::string error = rig.setup();
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  rig.mark();
  for (auto _ : state) {
    if (!rig.round()) {
      state.SkipWithError("pictures missing");
      break;
    }
  }
  rig.report(state);
  state.SetItemsProcessed(rig.pictures());
}

void BM_LibavcodecAlone(benchmark::State& state) {
  AloneRig rig;
  const std::string error = rig.setup();
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (auto _ : state) rig.round();
  state.SetItemsProcessed(rig.pictures());
}

// Keeps the calling thread, and every thread it starts meanwhile, on the CPU
// it is on now.
class OneCpu {
 public:
  OneCpu() {
    ok_ = pthread_getaffinity_np(pthread_self(), sizeof before_, &before_) == 0;
    const int cpu = sched_getcpu();
    if (!ok_ || cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ok_ = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
  }
  ~OneCpu() {
    if (ok_) pthread_setaffinity_np(pthread_self(), sizeof before_, &before_);
  }
  bool ok() const { return ok_; }

 private:
  cpu_set_t before_;
  bool ok_ = false;
};

// The two, a round of each in turn, on one CPU. The CPUs of a shared host
// differ in speed by tens of percent, and each drifts: on one CPU, rounds
// taken side by side run at the same speed. The pipeline's threads (frame
// assembly and the taking of pictures on this thread, the decoding thread)
// then share that CPU, so everything the pipeline does besides decoding
// counts against it. pipeline_vs_libavcodec is the median over the pairs of
// rounds of the pipeline's throughput over libavcodec's (a burst of the
// host's own load moves a few pairs, not the median); the rates are those of
// all rounds together.
void BM_PipelineAgainstLibavcodec(benchmark::State& state) {
  OneCpu pinned;  // before the rigs: the decoding thread starts with their set-up
  if (!pinned.ok()) {
    state.SkipWithError("cannot keep to one CPU");
    return;
  }
  PipelineRig pipeline;
  AloneRig alone;
  std::string error = pipeline.setup();
  if (error.empty()) error = alone.setup();
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  pipeline.mark();
  using Seconds = std::chrono::duration<double>;
  Seconds inPipeline{}, inAlone{};
  std::vector<double> ratios;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!pipeline.round()) {
      state.SkipWithError("pictures missing");
      break;
    }
    const auto t1 = std::chrono::steady_clock::now();
    alone.round();
    const auto t2 = std::chrono::steady_clock::now();
    inPipeline += t1 - t0;
    inAlone += t2 - t1;
    // Both rounds decode the same kFrames pictures.
    ratios.push_back(Seconds(t2 - t1).count() / Seconds(t1 - t0).count());
  }
  pipeline.report(state);
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  state.counters["pipeline_pictures_per_s"] = static_cast<double>(pipeline.pictures()) / inPipeline.count();
  state.counters["libavcodec_pictures_per_s"] = static_cast<double>(alone.pictures()) / inAlone.count();
  state.counters["pipeline_vs_libavcodec"] = ratios[ratios.size() / 2];
}

}  // namespace

BENCHMARK(BM_AssemblyToPicture)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_LibavcodecAlone)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PipelineAgainstLibavcodec)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_MAIN();
