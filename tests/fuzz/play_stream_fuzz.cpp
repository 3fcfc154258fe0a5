// The play stream fed arbitrary datagrams: RTP through filing and frame
// assembly, the key-frame requester and the transport-wide feedback record,
// RTCP through the compound decoder and the dispatch; the stream's poll runs
// after each datagram on a steered clock. Input: one byte choosing H.264 /
// H.265, then records of a u16 length and the bytes. Every delivered frame
// must lie inside the buffers the stream owns and stay within the frame
// limit; every transport-wide feedback packet must read back cleanly.
#include <cstring>
#include <vector>

#include "base/clock.h"
#include "rtp/feedback.h"
#include "rtp/play_stream.h"
#include "tests/rtp/fuzz/fuzz_support.h"
#include "tests/rtp/twcc_reader.h"

namespace {

struct Bounds {
  ZephPlayStream* stream = nullptr;
};

void check_frame(void* user, ZephFrame* f) {
  auto* b = static_cast<Bounds*>(user);
  const ZephVideoCache* cache = b->stream->video_track.cache;
  FUZZ_CHECK(f->size >= 0 && f->size <= ZEPH_VIDEO_FRAME_LIMIT);
  const uint8_t* p = f->payload;
  // No buffer is offered to assembly here: every unit lies in its own.
  FUZZ_CHECK(p >= cache->out && p + f->size <= cache->out + ZEPH_VIDEO_CACHE_OUT_SIZE);
  volatile uint8_t sink = 0;
  for (int32_t i = 0; i < f->size; ++i) sink = static_cast<uint8_t>(sink ^ p[i]);
}

void check_audio(void*, ZephFrame* f) { FUZZ_CHECK(f->size >= 0 && f->size <= ZEPH_PACKET_SLOT_SIZE); }

int32_t check_rtcp(void*, uint8_t* bytes, int32_t length, int32_t capacity) {
  FUZZ_CHECK(length > 0 && length <= capacity);
  if (length >= 2 && bytes[1] == 205 && (bytes[0] & 0x1F) == 15) {
    twcc_test::Feedback fb;
    FUZZ_CHECK(twcc_test::read_feedback(bytes, static_cast<size_t>(length), &fb));
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_silence_log();
  zeph_clock_fake_enable(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Bounds bounds;
  ZephTrackSsrcs video[2];
  video[0].ssrc = 1;
  video[0].rtx_ssrc = 2;
  video[1].ssrc = 3;
  ZephPlayConfig config;
  config.video_codec = data[0] & 1;
  config.audio.ssrc = 4;
  config.video = video;
  config.video_count = 2;
  config.hooks.receive_user = &bounds;
  config.hooks.receive_video = &check_frame;
  config.hooks.receive_audio = &check_audio;
  config.hooks.send_rtcp = &check_rtcp;
  config.twcc_id = 3;
  config.local_audio_ssrc = config.local_video_ssrc = 9;
  zeph_clock_fake_set(1000000000, 0);
  // The ring's old bytes are never read before a packet is copied in, so one
  // ring serves every input.
  static ZephPacketRing* ring = nullptr;
  if (!ring && zeph_packet_ring_create(ZEPH_RECEIVE_RING_SLOTS, &ring) != 0) return 0;
  config.ring = ring;
  if (zeph_play_stream_create(&config, &bounds.stream) != 0) return 0;

  std::vector<uint8_t> datagram;
  size_t at = 1;
  while (at + 2 <= size) {
    size_t n = static_cast<size_t>((data[at] << 8) | data[at + 1]);
    at += 2;
    if (n > size - at) n = size - at;
    datagram.assign(data + at, data + at + n);
    at += n;
    if (n >= 2 && data[at - n + 1] >= 192 && data[at - n + 1] <= 223) {
      ZephRtcpCompound c;
      ZephBuffer b;
      zeph_buffer_init(&b, datagram.data(), static_cast<int32_t>(n));
      if (zeph_rtcp_decode_compound(&c, &b) == 0) zeph_rtcp_dispatch_compound(bounds.stream, nullptr, &c, nullptr);
      zeph_rtcp_compound_destroy(&c);
    } else {
      zeph_play_on_rtp(bounds.stream, datagram.data(), static_cast<int32_t>(n));
    }
    // The record's length steers the clock: 0-255 ms between datagrams.
    zeph_clock_fake_advance_us(static_cast<int64_t>(n & 0xFF) * 1000);
    int64_t next = zeph_play_stream_poll(bounds.stream, zeph_now_us());
    FUZZ_CHECK(next >= zeph_now_us());
  }
  zeph_play_send_reports(bounds.stream);
  zeph_play_stream_destroy(bounds.stream);
  return 0;
}
