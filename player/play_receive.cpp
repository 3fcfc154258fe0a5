#include "player/play_receive.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <cstdio>
#include <mutex>

#include "player/context.h"
#include "player/rtmp_flv_reader.h"
#include "player/rtmp_frame.h"
#include "player/rtmp_video_unit.h"
#include "base/clock.h"
#include "base/log.h"

namespace {

// The receive stage's own codes.
enum : int32_t {
  ZEPH_RTMP_ERR_URL = 60,      // not an rtmp play or no server
  ZEPH_RTMP_ERR_CONNECT = 61,  // the protocol could not connect or play
};

void network_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { avformat_network_init(); });
}

}  // namespace

ZephRtmpReceiveStage* zeph_create_play_receive(ZephContext* context) { return new ZephPlayReceive(context); }

ZephPlayReceive::ZephPlayReceive(ZephContext* context) : context_(context) {}

ZephPlayReceive::~ZephPlayReceive() {
  abort_.store(1);
  if (io_) avio_closep(&io_);
}

void ZephPlayReceive::setInputs(ZephAudioEncoderBuffer* audio, ZephVideoDecoderBuffer* video) {
  audioInput_ = audio;
  videoInput_ = video;
}

int ZephPlayReceive::interrupted(void* opaque) {
  auto* self = static_cast<ZephPlayReceive*>(opaque);
  if (self->abort_.load()) return 1;
  int64_t deadline = self->deadlineUs_.load();
  return deadline != 0 && zeph_now_us() > deadline ? 1 : 0;
}

int32_t ZephPlayReceive::connect(int32_t netType, const char* server, int32_t port, const char* app,
                                 const char* stream) {
  if (netType != 0 || !server || !*server || port <= 0 || port > 65535)
    return zeph_error(ZEPH_RTMP_ERR_URL, "rtmp: nothing to connect to");
  if (io_) avio_closep(&io_);
  network_init_once();

  char url[256];
  int n = snprintf(url, sizeof(url), "rtmp://%s:%d", server, port);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof(url)) return zeph_error(ZEPH_RTMP_ERR_URL, "rtmp: server too long");
  // Application and play path go as options, so that neither is re-split at
  // a '/' by the protocol's own URL rules.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "rtmp_app", app ? app : "", 0);
  av_dict_set(&options, "rtmp_playpath", stream ? stream : "", 0);

  AVIOInterruptCB callback;
  callback.callback = &ZephPlayReceive::interrupted;
  callback.opaque = this;
  abort_.store(0);
  deadlineUs_.store(zeph_now_us() + connectTimeoutMs_ * 1000);
  int rc = avio_open2(&io_, url, AVIO_FLAG_READ, &callback, &options);
  deadlineUs_.store(0);
  av_dict_free(&options);
  if (rc < 0) {
    char why[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(rc, why, sizeof(why));
    io_ = nullptr;
    return zeph_error(ZEPH_RTMP_ERR_CONNECT, "rtmp: cannot play %s/%s/%s: %s", url, app ? app : "",
                      stream ? stream : "", why);
  }
  zeph_trace(ZEPH_LOG_TRACE, "\nrtmp: playing %s/%s/%s\n", url, app ? app : "", stream ? stream : "");
  return 0;
}

void ZephPlayReceive::release() {
  abort_.store(1);
  looping.store(0);
}

void ZephPlayReceive::stop() { release(); }

int32_t ZephPlayReceive::readBytes(void* opaque, uint8_t* buf, int32_t size) {
  auto* self = static_cast<ZephPlayReceive*>(opaque);
  if (!self->io_ || self->abort_.load()) return -1;
  return avio_read(self->io_, buf, size);
}

void ZephPlayReceive::announceAudio(int32_t format) {
  soundFormat_ = format;
  if (format != ZEPH_FLV_SOUND_AAC && format != ZEPH_FLV_SOUND_SPEEX)
    zeph_log(ZEPH_LOG_WARNING, "rtmp: audio format %d is not played", format);
  // An rtmp play starts out as AAC; Speex has to be announced before its
  // first frame reaches the audio decoding thread, which creates its decoder
  // from the announced parameters. Its output is converted to the play's
  // 44.1 kHz stereo.
  if (format != ZEPH_FLV_SOUND_SPEEX || !context_ || !context_->setMediaConfig) return;
  ZephAudioParam audio;
  audio.codec = 2;
  audio.sampleRate = 44100;
  audio.channels = 2;
  audio.clockRate = 1000;  // millisecond time stamps
  context_->setMediaConfig(context_->streams, 0, &audio, nullptr);
}

void ZephPlayReceive::deliver(int32_t type, const uint8_t* body, int32_t size, int64_t ms) {
  ZephFrame frame;
  if (type == ZEPH_FLV_TAG_VIDEO) {
    if (!videoInput_) return;
    // The unit is written straight into the ring's next slot when there is
    // room; a full ring gets the unit offered (and dropped) as before.
    uint8_t* slot = videoInput_->beginPut();
    if (!zeph_rtmp_video_unit(&videoUnits_, body, size, ms, &frame, slot,
                              static_cast<int32_t>(ZephVideoDecoderBuffer::kSlotSize))) {
      return;
    }
    const bool stored = slot && frame.payload == slot ? videoInput_->commitPut(&frame) : videoInput_->put(&frame);
    if (stored) videoFrames_.fetch_add(1);
    return;
  }
  if (type != ZEPH_FLV_TAG_AUDIO || size < 1) return;
  int32_t format = body[0] >> 4;
  if (soundFormat_ < 0) announceAudio(format);
  // Only the codecs we have decoders for; anything else would fail per frame.
  if (format != ZEPH_FLV_SOUND_AAC && format != ZEPH_FLV_SOUND_SPEEX) return;
  if (audioInput_ && zeph_rtmp_audio_frame(body, size, ms, &frame) && audioInput_->put(&frame))
    audioFrames_.fetch_add(1);
}

void ZephPlayReceive::run() {
  // Whatever an earlier play left in the rings is not ours.
  if (audioInput_) audioInput_->clear();
  if (videoInput_) videoInput_->clear();
  videoUnits_ = ZephRtmpVideoUnits();

  if (io_) {
    ZephFlvReader reader(&ZephPlayReceive::readBytes, this, kTagBytes);
    while (looping.load() == 1) {
      ZephFlvTag tag;
      int32_t rc = reader.next(&tag);
      if (rc == ZEPH_FLV_SKIPPED) continue;
      if (rc != ZEPH_FLV_OK) {
        if (!abort_.load()) zeph_log(ZEPH_LOG_WARNING, "rtmp: the stream has ended");
        break;
      }
      deliver(tag.type, tag.body, tag.size, tag.timestamp);
    }
    abort_.store(1);  // closing must not wait on the network either
    avio_closep(&io_);
  }
  looping.store(0);
  running.store(0);
}
