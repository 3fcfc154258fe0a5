// The media frame record that every player stage hands to the next, and that
// the RTP frame assembly fills. A frame never owns its payload: the producer
// keeps the bytes alive for the duration of a put, and a ring copies them.
//
// A video frame is one access unit in Annex B form (every NAL unit behind the
// start code 00 00 00 01). A key frame carries the parameter sets it was sent
// with in front of its key picture; `newParameters` says they differ from the
// ones of the previous key frame (first key frame, new picture size, new bit
// depth), so the decoder knows to set itself up again.
#pragma once

#include <cstdint>

// frameType values.
enum : int32_t {
  ZEPH_FRAME_ORDINARY = 0,  // every audio frame, video delta frame
  ZEPH_FRAME_KEY = 1,       // video key frame
  ZEPH_FRAME_CONFIG = 9,    // codec configuration: only the publishing side uses it
};

// codec values of a video frame.
enum : int32_t {
  ZEPH_VIDEO_H264 = 0,
  ZEPH_VIDEO_H265 = 1,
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
  // Video only.
  int32_t codec = ZEPH_VIDEO_H264;
  int32_t newParameters = 0;
  // Monotonic µs when the last byte of the unit arrived (0: unknown); the
  // pipeline's latency figures start here.
  int64_t arrivalUs = 0;
};
