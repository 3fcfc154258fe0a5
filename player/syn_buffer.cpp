#include "player/syn_buffer.h"

#include "base/clock.h"

namespace {

// The wall clock in ms, low 32 bits read as signed: leads are 32-bit
// differences, so they stay right across the wrap.
int32_t clock_ms() { return static_cast<int32_t>(static_cast<uint32_t>(zeph_time_ms())); }

// a + b - c in 32-bit two's complement, without signed-overflow UB.
int32_t lead32(int64_t a, int64_t b, int64_t c) {
  uint32_t r = static_cast<uint32_t>(a) + static_cast<uint32_t>(b) - static_cast<uint32_t>(c);
  return static_cast<int32_t>(r);
}

constexpr int32_t kAudioLeadOffsetMs = 5;
constexpr int32_t kAudioRecountAfter = 10;  // late/early answers before re-anchoring
constexpr int32_t kVideoRecountAfter = 6;
constexpr int64_t kAudioReanchorMs = 5000;  // media time between audio re-anchorings
constexpr int32_t kTrimAfter = 5;           // backlogged re-anchorings before a trim
constexpr uint32_t kBacklogFrames = 2;

}  // namespace

void ZephSynBuffer::setMode(int32_t m) {
  mode = m;
  if (m == 2) {
    videoClock = 90000;
    audioClock = 48000;
  } else if (m == 0) {
    videoClock = 1000;
    audioClock = 1000;
  }
}

void ZephSynBuffer::setAudioClock(int32_t rate) {
  if (rate > 0) audioClock = rate;
}

void ZephSynBuffer::setVideoClock(int32_t rate) {
  if (rate > 0) videoClock = rate;
}

void ZephSynBuffer::clear() {
  videoAnchorTs = 0;
  videoElapsed = 0;
  videoLead = 0;
  videoLateCount = 0;
  videoAnchorClock = 0;
  videoEarlyCount = 0;
  keySeen = 0;
  videoStarted = 0;
}

ZephSynBuffer::Verdict ZephSynBuffer::judgeAudio(int64_t ts, int32_t now) {
  ZephAudioPlayBuffer* ring = audioBuffer.load();
  if (audioAnchorTs == 0) {
    if (!audioStarted) {
      ring->clear();
      audioStarted = 1;
      return kDue;
    }
    audioAnchorTs = ts;
    audioAnchorClock = now;
  }
  int64_t elapsed = ts - audioAnchorTs;
  if (mode == 2) elapsed = elapsed * 1000 / audioClock;
  audioElapsed = elapsed;
  int32_t lead = lead32(audioAnchorClock + kAudioLeadOffsetMs, elapsed, now);
  audioLead = lead;

  if (lead < 0) {
    if (++audioLateCount > kAudioRecountAfter) {
      audioAnchorTs = ts;
      audioAnchorClock = now;
      audioLateCount = 0;
    }
    return kLate;
  }
  if (lead > audioWindow) {
    if (++audioEarlyCount > kAudioRecountAfter) {
      audioEarlyCount = 0;
      audioAnchorTs = ts;
      audioAnchorClock = now;
    }
    return kEarly;
  }
  if (elapsed > kAudioReanchorMs) {
    if (trimCount > kTrimAfter) {
      ZephFrame discard;
      ring->getRef(&discard);
      ring->getRef(&discard);
      trimCount = 0;
    }
    if (ring->size() > kBacklogFrames) ++trimCount;
    audioAnchorTs = ts;
    audioAnchorClock = now;
  }
  return kDue;
}

uint8_t* ZephSynBuffer::takeAudio(ZephFrame* frame) {
  ZephAudioPlayBuffer* ring = audioBuffer.load();
  if (!ring || !frame) return nullptr;
  if (lowLatency.load()) {
    // Pictures go out as soon as they are decoded; audio that queues up
    // behind the device would lag them, so a backlog beyond a couple of
    // frames is dropped and the next frame plays at once.
    ZephFrame discard;
    while (ring->size() > kBacklogFrames) {
      ring->getRef(&discard);
      ++audioDropCount;
    }
    audioAnchorTs = 0;
    return ring->getRef(frame);
  }
  while (ring->size() > 0) {
    int32_t now = clock_ms();
    Verdict v = judgeAudio(ring->peekTimestamp(), now);
    if (v == kEarly) return nullptr;
    if (v == kDue) return ring->getRef(frame);  // null when the ring was just flushed
    ZephFrame discard;
    ring->getRef(&discard);
  }
  return nullptr;
}

ZephSynBuffer::Verdict ZephSynBuffer::judgeVideo(int64_t ts, int32_t frameType, int32_t now) {
  if (videoAnchorTs == 0) {
    if (!videoStarted) {
      videoBuffer.load()->clear();
      videoStarted = 1;
      return kDue;
    }
    videoAnchorTs = ts;
    videoAnchorClock = now;
  }
  const bool key = frameType == ZEPH_FRAME_KEY;
  if (!keySeen && key) {
    videoAnchorTs = ts;
    videoAnchorClock = now;
    keySeen = 1;
  }
  int64_t elapsed = ts - videoAnchorTs;
  if (mode == 2) elapsed = elapsed * 1000 / videoClock;
  videoElapsed = elapsed;
  int32_t lead = lead32(static_cast<int64_t>(videoDelay) + videoAnchorClock, elapsed, now);
  videoLead = lead;

  if (lead < 0) {
    if (++videoLateCount > kVideoRecountAfter) {
      videoAnchorTs = ts;
      videoAnchorClock = now;
      videoLateCount = 0;
    }
    return kLate;
  }
  if (lead <= videoWindow) {
    if (key) {
      videoAnchorTs = ts;
      videoAnchorClock = now;
    }
    return kDue;
  }
  if (++videoEarlyCount > kVideoRecountAfter) {
    videoEarlyCount = 0;
    videoAnchorTs = ts;
    videoAnchorClock = now;
  }
  return kEarly;
}

const uint8_t* ZephSynBuffer::takeVideo(ZephFrame* frame) {
  videoWaitMs = -1;
  ZephVideoBuffer* ring = videoBuffer.load();
  if (!ring || !frame) return nullptr;
  ZephPlanes planes;
  bool taken = false;
  if (lowLatency.load()) {
    // Older pictures of a backlog are stale by the time they would show.
    while (ring->size() > 0) {
      if (taken) zeph_cast_count(castStats.load(), &ZephCastStats::dropped_pacing);
      taken = ring->takePicture(frame, &planes) || taken;
    }
  } else {
    // The decoding thread may re-initialise the ring (a new picture size) at
    // any moment: the header is copied out rather than read from the ring's
    // record, and the geometry comes with the picture it belongs to.
    ZephFrame oldest;
    if (!ring->peekFrame(&oldest)) return nullptr;
    Verdict v = judgeVideo(oldest.pts, oldest.frameType, clock_ms());
    if (v == kEarly) {
      videoWaitMs = videoLead - videoWindow > 0 ? videoLead - videoWindow : 1;
      return nullptr;
    }
    taken = ring->takePicture(frame, &planes);  // false when the ring was just flushed
    if (taken && v == kLate) zeph_cast_count(castStats.load(), &ZephCastStats::dropped_pacing);
    if (v != kDue) {
      videoWaitMs = 0;  // dropped late: the next one may be due
      return nullptr;
    }
  }
  if (!taken) return nullptr;
  picture = planes;
  width = planes.width;
  height = planes.height;
  return planes.data[0];
}
