// Shared by the media suites: RTP packet and payload builders, and a play
// stream whose hooks record the frames it delivers and the RTCP it sends.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/clock.h"
#include "rtp/feedback.h"
#include "rtp/play_stream.h"
#include "rtp/rtcp_codec.h"

namespace media_test {

using Bytes = std::vector<uint8_t>;

// The RTX and FEC SSRCs belong only to the first video entry. kVideoSsrc2 is a second entry
// without them.
constexpr uint32_t kAudioSsrc = 0xA0A0A0A0;
constexpr uint32_t kAudioRtx = 0xA1A1A1A1;
constexpr uint32_t kVideoSsrc = 0x11111111;
constexpr uint32_t kVideoRtx = 0x22222222;
constexpr uint32_t kVideoFec = 0x33333333;
constexpr uint32_t kVideoSsrc2 = 0x44444444;

// `padding` is the number of padding bytes appended. Every padding byte holds that count, so the
// last byte carries it, as RTP requires.
struct Packet {
  uint16_t seq = 0;
  uint32_t ts = 0;
  bool marker = false;
  Bytes payload;
  uint32_t ssrc = kVideoSsrc;
  uint8_t padding = 0;
};

// Builds a 12-byte RTP header: version 2, the P bit when padding is set, no CSRCs and no
// extension. The marker is the top bit of the second byte, and sequence number, timestamp and SSRC
// are big-endian. Sequence 0x1234 becomes bytes 0x12, 0x34.
inline Bytes rtp_bytes(const Packet& p, uint8_t pt = 125) {
  Bytes b(12 + p.payload.size() + p.padding);
  b[0] = static_cast<uint8_t>(0x80 | (p.padding ? 0x20 : 0));
  b[1] = static_cast<uint8_t>(pt | (p.marker ? 0x80 : 0));
  b[2] = static_cast<uint8_t>(p.seq >> 8);
  b[3] = static_cast<uint8_t>(p.seq);
  for (int i = 0; i < 4; ++i) {
    b[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(p.ts >> (24 - 8 * i));
    b[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(p.ssrc >> (24 - 8 * i));
  }
  if (!p.payload.empty()) memcpy(b.data() + 12, p.payload.data(), p.payload.size());
  for (size_t i = 0; i < p.padding; ++i) b[12 + p.payload.size() + i] = p.padding;
  return b;
}

// A NAL unit: its header (one byte for H.264, two for H.265) and `size`
// bytes in all, the body a pattern of `seed`.
inline Bytes nal264(uint8_t type, int size, uint8_t seed) {
  // The header 0x60 | type has the F bit zero and NRI 3. Body byte i is seed + 7 * i, wrapping at
  // 256, so seed 1 gives 8, 15, 22 and so on.
  Bytes b(static_cast<size_t>(size));
  b[0] = static_cast<uint8_t>(0x60 | type);
  for (int i = 1; i < size; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + i * 7);
  return b;
}
// The two-byte H.265 header puts the type in bits 1 to 6, layer id 0 and temporal id plus one
// equal to 1.
inline Bytes nal265(uint8_t type, int size, uint8_t seed) {
  Bytes b(static_cast<size_t>(size));
  b[0] = static_cast<uint8_t>(type << 1);
  b[1] = 0x01;
  for (int i = 2; i < size; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// STAP-A (H.264) or AP (H.265) of the units.
inline Bytes aggregate(bool h265, const std::vector<Bytes>& units) {
  Bytes b;
  if (h265) {
    b = {0x60, 0x01};
  } else {
    b = {static_cast<uint8_t>(0x60 | 24)};
  }
  for (const Bytes& u : units) {
    b.push_back(static_cast<uint8_t>(u.size() >> 8));
    b.push_back(static_cast<uint8_t>(u.size()));
    b.insert(b.end(), u.begin(), u.end());
  }
  return b;
}

// FU-A / FU fragment [from, from + length) of the unit's data after its header.
inline Bytes fragment(bool h265, const Bytes& nal, size_t from, size_t length, bool start, bool end) {
  Bytes b;
  size_t header = h265 ? 2 : 1;
  uint8_t flags = static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0));
  if (h265) {
    b = {0x62, 0x01, static_cast<uint8_t>(flags | ((nal[0] >> 1) & 0x3F))};
  } else {
    b = {static_cast<uint8_t>((nal[0] & 0xE0) | 28), static_cast<uint8_t>(flags | (nal[0] & 0x1F))};
  }
  b.insert(b.end(), nal.begin() + static_cast<long>(header + from), nal.begin() + static_cast<long>(header + from + length));
  return b;
}

// Units behind start codes, as frames are delivered.
inline Bytes annexb(const std::vector<Bytes>& units) {
  Bytes b;
  for (const Bytes& u : units) {
    b.insert(b.end(), {0, 0, 0, 1});
    b.insert(b.end(), u.begin(), u.end());
  }
  return b;
}

// AVC configuration frame as a publisher hands it to the packetizer.
inline Bytes avc_config(const Bytes& sps, const Bytes& pps) {
  Bytes b = {0x17, 0, 0, 0, 0, 0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1,
             static_cast<uint8_t>(sps.size() >> 8), static_cast<uint8_t>(sps.size())};
  b.insert(b.end(), sps.begin(), sps.end());
  b.push_back(0x01);
  b.push_back(static_cast<uint8_t>(pps.size() >> 8));
  b.push_back(static_cast<uint8_t>(pps.size()));
  b.insert(b.end(), pps.begin(), pps.end());
  return b;
}

// Equality compares all four fields, so a missing new-parameters flag on a key frame fails the
// comparison. Audio records leave new_parameters at 0.
struct Delivery {
  int32_t frame_type;
  int64_t pts;
  Bytes bytes;
  int32_t new_parameters = 0;
  bool operator==(const Delivery& o) const {
    return frame_type == o.frame_type && pts == o.pts && bytes == o.bytes && new_parameters == o.new_parameters;
  }
};

// gtest messages print the size of the bytes instead of the bytes themselves.
inline std::ostream& operator<<(std::ostream& os, const Delivery& d) {
  return os << "{type " << d.frame_type << ", pts " << d.pts << ", " << d.bytes.size() << " bytes"
            << (d.new_parameters ? ", new parameters" : "") << "}";
}

// A play stream over plaintext datagrams that records what comes out of it.
class PlayHarness {
 public:
  // `local_ssrc`: our SSRC for both tracks' reports; `twcc_id`: the
  // negotiated transport-wide sequence extension id, -1 none; `stats`: the
  // cast's statistics record, absent by default.
  explicit PlayHarness(int32_t codec = 0, int32_t video_entries = 1, uint32_t local_ssrc = 0, int32_t twcc_id = -1,
                       ZephCastStats* stats = nullptr) {
    // Only the first entry has RTX and FEC SSRCs. `video_entries` (1 or 2) sets how many of the
    // two entries the stream is given.
    ZephTrackSsrcs video[2];
    video[0].ssrc = kVideoSsrc;
    video[0].rtx_ssrc = kVideoRtx;
    video[0].fec_ssrc = kVideoFec;
    video[1].ssrc = kVideoSsrc2;
    ZephPlayConfig config;
    config.video_codec = codec;
    // on_video checks this uid on every delivered video frame.
    config.uid = 7;
    config.audio.ssrc = kAudioSsrc;
    config.audio.rtx_ssrc = kAudioRtx;
    config.video = video;
    config.video_count = video_entries;
    config.local_audio_ssrc = local_ssrc;
    config.local_video_ssrc = local_ssrc;
    config.twcc_id = twcc_id;
    config.hooks.user = this;
    config.hooks.send_rtcp = &PlayHarness::on_rtcp;
    config.hooks.receive_user = this;
    config.hooks.receive_audio = &PlayHarness::on_audio;
    config.hooks.receive_video = &PlayHarness::on_video;
    config.stats = stats;
    if (zeph_play_stream_create(&config, &stream) != 0) stream = nullptr;
  }
  ~PlayHarness() {
    zeph_play_stream_destroy(stream);
    for (ZephRtcpCompound& c : decoded_) zeph_rtcp_compound_destroy(&c);
  }
  PlayHarness(const PlayHarness&) = delete;
  PlayHarness& operator=(const PlayHarness&) = delete;

  // No unprotect hook is set, so the plaintext bytes go straight to the stream, and its result is
  // returned.
  int32_t feed(const Packet& p, uint8_t pt = 125) {
    Bytes b = rtp_bytes(p, pt);
    return zeph_play_on_rtp(stream, b.data(), static_cast<int32_t>(b.size()));
  }

  // Every RTCP packet sent so far, decoded; one record per packet.
  std::vector<const ZephRtcpPacket*> rtcp_of_type(uint8_t type) {
    std::vector<const ZephRtcpPacket*> out;
    // Only the datagrams added since the last call are decoded, because decoded_ stays
    // index-aligned with rtcp. The result still covers every datagram, so counts such as plis() in
    // the key-frame tests only grow.
    for (size_t i = decoded_.size(); i < rtcp.size(); ++i) {
      ZephRtcpCompound c;
      ZephBuffer b;
      zeph_buffer_init(&b, rtcp[i].data(), static_cast<int32_t>(rtcp[i].size()));
      zeph_rtcp_decode_compound(&c, &b);
      decoded_.push_back(c);
    }
    for (const ZephRtcpCompound& c : decoded_) {
      for (int32_t k = 0; k < c.count; ++k) {
        if (c.packets[k].packet_type == type) out.push_back(&c.packets[k]);
      }
    }
    return out;
  }
  // Returns one vector of lost sequence numbers per NACK packet, in the order the packets were
  // sent.
  std::vector<std::vector<uint16_t>> nacks() {
    std::vector<std::vector<uint16_t>> out;
    for (const ZephRtcpPacket* p : rtcp_of_type(ZEPH_RTCP_RTPFB)) {
      out.emplace_back(p->nack.lost, p->nack.lost + p->nack.count);
    }
    return out;
  }

  ZephPlayStream* stream = nullptr;
  std::vector<Delivery> video;
  std::vector<Delivery> audio;
  std::vector<Bytes> rtcp;
  int32_t send_result = 0;

 private:
  // Each sent datagram is copied. The check requires 20 bytes of room past it. Returning
  // send_result lets a test make sending fail.
  static int32_t on_rtcp(void* user, uint8_t* bytes, int32_t length, int32_t capacity) {
    auto* self = static_cast<PlayHarness*>(user);
    EXPECT_GE(capacity, length + 20);
    self->rtcp.emplace_back(bytes, bytes + length);
    return self->send_result;
  }
  static void on_video(void* user, ZephFrame* f) {
    static_cast<PlayHarness*>(user)->video.push_back(
        {f->frameType, f->pts, Bytes(f->payload, f->payload + f->size), f->newParameters});
    EXPECT_EQ(f->uid, 7);
    // Video frames must come out with dts equal to pts.
    EXPECT_EQ(f->dts, f->pts);
  }
  static void on_audio(void* user, ZephFrame* f) {
    static_cast<PlayHarness*>(user)->audio.push_back({f->frameType, f->pts, Bytes(f->payload, f->payload + f->size)});
  }
  // Holds the compounds that rtcp_of_type returns pointers into. They are destroyed only in the
  // destructor.
  std::vector<ZephRtcpCompound> decoded_;
};

// Steers the kit's clock for one test.
class FakeClock {
 public:
  // Switches the clock to fake time on construction and back on destruction, so later tests see
  // the real clock again. `start_us` is the first reading.
  explicit FakeClock(int64_t start_us = 1000000000) {
    zeph_clock_fake_enable(true);
    zeph_clock_fake_set(start_us, 1700000000000000LL);
  }
  ~FakeClock() { zeph_clock_fake_enable(false); }
  void advance_ms(int64_t ms) { zeph_clock_fake_advance_us(ms * 1000); }
};

}  // namespace media_test
