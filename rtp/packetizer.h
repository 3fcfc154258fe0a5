// ZephRtpPacketizer: cuts encoded frames into RTP packets for publishing —
// Opus frames one per packet, H.264 / H.265 NAL units as single-NAL packets or
// FU-A / FU fragments of 1300 bytes, parameter sets as one STAP-A / AP — and
// sends them through the publish stream (history, SRTP, socket).
//
// Threads: audio and video may come from different threads; each medium has
// its own sequence counter, ring and packet record.
#pragma once

#include <cstdint>

#include "rtp/frame.h"
#include "rtp/nalu_codec.h"
#include "rtp/play_stream_ring.h"
#include "rtp/publish_stream.h"
#include "rtp/rtp_codec.h"

constexpr int32_t ZEPH_FRAGMENT_SIZE = 1300;  // bytes of NAL data per packet
constexpr uint8_t ZEPH_PT_OPUS = 111;
constexpr uint8_t ZEPH_PT_H264 = 125;
constexpr uint8_t ZEPH_PT_H265 = 126;

struct ZephRtpPacketizer {
  int32_t codec = 0;  // 0 H.264, 1 H.265
  uint16_t video_sequence = 0;
  uint16_t audio_sequence = 0;
  // Header-extension id of transport-wide sequence numbers (1-14) when the
  // peer accepted them, else 0; one counter for audio and video.
  int32_t twcc_id = 0;
  uint16_t transport_sequence = 0;
  uint32_t video_ssrc = 0;
  uint32_t audio_ssrc = 0;
  ZephPacketRing* video_ring = nullptr;
  ZephPacketRing* audio_ring = nullptr;
  bool owns_rings = false;
  ZephRtpPacket fragment;
  ZephRtpPacket single;
  ZephRtpPacket aggregation;
  ZephRtpPacket audio;
  ZephFuHeader fu;
  ZephNaluVector units;
};

// Rings absent: the packetizer makes its own (1400 and 100 slots).
int32_t zeph_packetizer_create(int32_t codec, uint32_t video_ssrc, uint32_t audio_ssrc, ZephPacketRing* video_ring,
                               ZephPacketRing* audio_ring, ZephRtpPacketizer** out);
void zeph_packetizer_destroy(ZephRtpPacketizer* packetizer);

// One Opus frame: one packet, payload type 111, marker set.
int32_t zeph_publish_audio(ZephPublishStream* stream, ZephRtpPacketizer* packetizer, const ZephFrame* frame);
// One NAL unit (header included), or with frameType 9 the decoder
// configuration whose parameter sets go out as one aggregation packet.
int32_t zeph_publish_video(ZephPublishStream* stream, ZephRtpPacketizer* packetizer, const ZephFrame* frame);
