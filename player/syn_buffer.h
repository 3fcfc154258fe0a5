// Wall-clock pacing of decoded audio and pictures. Each stream is paced from
// its own anchor (a frame's time stamp tied to the wall-clock time it was
// seen); audio and video are not locked to each other.
//
// No lock: the audio side is used only by the audio render thread, the video
// side only by the video output thread; clear, setMode and the clock setters
// run while those threads are being restarted. The clock is zeph_time_ms, so
// tests steer it with the fake clock.
#pragma once

#include <atomic>
#include <cstdint>

#include "rtp/cast_stats.h"
#include "rtp/frame.h"
#include "player/media_rings.h"

class ZephSynBuffer {
 public:
  ZephSynBuffer() = default;
  ZephSynBuffer(const ZephSynBuffer&) = delete;
  ZephSynBuffer& operator=(const ZephSynBuffer&) = delete;

  // Called by the decoding stage when it creates its output rings (not owned).
  void setAudioBuffer(ZephAudioPlayBuffer* buffer) { audioBuffer.store(buffer); }
  // Wakes the video output (see setVideoWaker) so it turns to the new ring.
  void setVideoBuffer(ZephVideoBuffer* buffer) {
    videoBuffer.store(buffer);
    ZephWaker* waker = videoWaker.load();
    if (buffer && waker) buffer->setWaker(waker);
    if (waker) waker->signal();
  }
  // Video output thread: its waker, set on every picture ring this buffer is
  // given, now and later, so each put of the decoding thread wakes it. The
  // waker must outlive this buffer.
  void setVideoWaker(ZephWaker* waker) {
    videoWaker.store(waker);
    if (ZephVideoBuffer* ring = videoBuffer.load()) ring->setWaker(waker);
  }
  ZephAudioPlayBuffer* getAudioBuffer() const { return audioBuffer.load(); }
  ZephVideoBuffer* getVideoBuffer() const { return videoBuffer.load(); }

  // 2: time stamps in RTP clock units (90 kHz video, 48 kHz audio);
  // 0: time stamps in milliseconds; other values leave the clocks alone.
  void setMode(int32_t mode);
  // Stored only when positive.
  void setAudioClock(int32_t rate);
  void setVideoClock(int32_t rate);

  // Audio render thread: the next due decoded audio frame (header into
  // `frame`), or null. Late frames are discarded on the way.
  uint8_t* takeAudio(ZephFrame* frame);
  // Video output thread: the next due picture (header into `frame`, its Y
  // plane returned, all its planes and geometry in `picture`), or null;
  // the planes stay valid until the next takeVideo or releaseVideo. After a
  // null, videoWaitMs says when to ask again: -1 when the ring is empty (ask
  // when the decoder puts the next picture), 0 at once (a late picture was
  // dropped), else the ms until the oldest picture is due.
  // In low-latency mode every picture is due as it comes, and only the
  // newest of a backlog is shown.
  const uint8_t* takeVideo(ZephFrame* frame);
  // Video output thread: done with the picture of its last take.
  void releaseVideo() {
    if (ZephVideoBuffer* ring = videoBuffer.load()) ring->release();
  }

  // Low-latency mode: pictures are not held to the pacing timeline; audio is
  // kept close to them by dropping audio that has fallen behind instead.
  // Any thread; the outputs read it on their next take.
  void setLowLatency(bool on) { lowLatency.store(on); }
  bool isLowLatency() const { return lowLatency.load(); }

  // Resets the video pacing so that the next takeVideo flushes the ring and
  // anchors afresh. Audio state, clocks, mode and ring pointers are kept.
  void clear();

  int32_t width = 0;  // of the last picture taken from the video ring
  int32_t height = 0;
  ZephPlanes picture;  // the last picture taken
  int32_t audioWindow = 25;  // an audio frame is due while its lead is at most this (ms)
  int32_t videoWindow = 35;  // a picture is due while its lead is at most this (ms)
  uint8_t videoStarted = 0;  // the video ring was flushed once
  uint8_t audioStarted = 0;  // the audio ring was flushed once
  int32_t keySeen = 0;       // the video anchor was set on a key frame
  int64_t audioAnchorClock = 0;
  // The clocks are atomic: the RTC session announces them on its own thread
  // while the outputs may already be pacing.
  std::atomic<int32_t> audioClock{48000};  // audio time stamp units per second
  int64_t audioAnchorTs = 0;   // 0: no anchor
  int64_t audioElapsed = 0;    // media ms of the last examined frame since the anchor
  int32_t audioLead = 0;
  int32_t trimCount = 0;  // re-anchorings seen with a backlog
  int32_t audioLateCount = 0;
  int32_t audioEarlyCount = 0;
  int64_t videoAnchorTs = 0;  // 0: no anchor
  std::atomic<int32_t> videoClock{90000};
  int64_t videoElapsed = 0;
  int32_t videoLead = 0;
  int32_t videoLateCount = 0;
  int32_t videoEarlyCount = 0;
  int32_t videoDelay = 35;  // added to every picture's due time
  int64_t videoAnchorClock = 0;
  int32_t mode = 2;
  // Where late pictures skipped by the pacing are counted (not owned; set by
  // whoever starts a cast's output, may be null).
  std::atomic<ZephCastStats*> castStats{nullptr};
  int32_t videoWaitMs = -1;  // set by takeVideo
  int32_t audioDropCount = 0;  // low-latency mode: audio frames dropped to keep up

 private:
  enum Verdict { kDue, kLate, kEarly };
  Verdict judgeAudio(int64_t ts, int32_t now);
  Verdict judgeVideo(int64_t ts, int32_t frameType, int32_t now);

  // Rings owned by the decoding stage; replaced by each new one.
  std::atomic<ZephVideoBuffer*> videoBuffer{nullptr};
  std::atomic<ZephAudioPlayBuffer*> audioBuffer{nullptr};
  std::atomic<bool> lowLatency{false};
  std::atomic<ZephWaker*> videoWaker{nullptr};
};
