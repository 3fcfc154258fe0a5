// Bytes per second through the rings and the synchronisation buffer, next to a
// plain memcpy of the same size: a put is one copy in, getRef and takeVideo
// copy nothing out, so both should stay close to the memcpy line.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "player/media_rings.h"
#include "player/syn_buffer.h"
#include "base/clock.h"

namespace {

constexpr int64_t kVideoFrameBytes = 1048576;        // one full compressed-video slot
constexpr int64_t kPictureBytes = 1280 * 720 * 3 / 2;  // one 720p 4:2:0 picture

void BM_Memcpy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> from(n, 0x5a), to(n);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(kVideoFrameBytes)->Arg(kPictureBytes);

void BM_VideoRingPutGetRef(benchmark::State& state) {
  ZephVideoDecoderBuffer ring(8);
  std::vector<uint8_t> bytes(kVideoFrameBytes, 0x5a);
  ZephFrame in;
  in.size = static_cast<int32_t>(kVideoFrameBytes);
  in.payload = bytes.data();
  ZephFrame out;
  for (auto _ : state) {
    ++in.pts;
    ring.put(&in);
    uint8_t* p = ring.getRef(&out);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(state.iterations() * kVideoFrameBytes);
}
BENCHMARK(BM_VideoRingPutGetRef);

// One decoded picture put and released by takeVideo per iteration, under a
// still fake clock so that every picture is due at once.
void BM_TakeVideo(benchmark::State& state) {
  zeph_clock_fake_enable(true);
  zeph_clock_fake_set(0, 1765000000000LL * 1000);
  ZephVideoBuffer ring(1);
  ring.initialise(1280, 720, 1);
  ZephSynBuffer syn;
  syn.setVideoBuffer(&ring);
  syn.setMode(0);
  std::vector<uint8_t> picture(kPictureBytes, 0x5a);
  ZephFrame in;
  in.size = static_cast<int32_t>(kPictureBytes);
  in.pts = 1000;
  in.payload = picture.data();
  ZephFrame out;
  ring.put(&in);
  syn.takeVideo(&out);  // the first take flushes the ring
  for (auto _ : state) {
    ring.put(&in);
    const uint8_t* p = syn.takeVideo(&out);
    if (!p) state.SkipWithError("picture not due");
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(state.iterations() * kPictureBytes);
  zeph_clock_fake_enable(false);
}
BENCHMARK(BM_TakeVideo);

}  // namespace

BENCHMARK_MAIN();
