// The media frame record that every player stage hands to the next, and that
// the RTP frame assembly fills. A frame never owns its payload: the producer
// keeps the bytes alive for the duration of a put, and a ring copies them.
#pragma once

#include <cstdint>

// frameType values.
enum : int32_t {
  ZEPH_FRAME_ORDINARY = 0,  // every audio frame, video delta frame
  ZEPH_FRAME_KEY = 1,       // video key frame
  ZEPH_FRAME_CONFIG = 9,    // video codec configuration (parameter sets)
};

struct ZephFrame {
  int32_t kind = 0;  // media kind; the receiving path leaves it 0
  int32_t uid = 0;   // stream id (the session's uid; 0 for mirroring)
  int32_t frameType = ZEPH_FRAME_ORDINARY;
  int32_t size = 0;  // payload length in bytes
  // Stream clock: RTP timestamp for webrtc (90 kHz video, 48 kHz audio),
  // milliseconds for rtmp.
  int64_t pts = 0;
  int64_t dts = 0;  // carried along, not interpreted
  uint8_t* payload = nullptr;
};
