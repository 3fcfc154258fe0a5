// Test fixture: a stand-in for libfaad (the machine has no libfaad2) with the
// library's C interface, decoding ADTS frames with libavcodec's AAC decoder.
// Built as "libfaad.so.2" into a directory of its own; the AAC tests make that
// the working directory, so the receiver loads it the way it loads the real
// library beside the program.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/samplefmt.h>
}

#include <cstdlib>
#include <cstring>

#include "player/aac_decoder_abi.h"

namespace {

struct FixtureDecoder {
  NeAACDecConfiguration config{};
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int16_t pcm[8 * 2048];
};

int16_t to_s16(float v) {
  if (v > 1.0f) v = 1.0f;
  if (v < -1.0f) v = -1.0f;
  return static_cast<int16_t>(v * 32767.0f);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) NeAACDecHandle NeAACDecOpen(void) {
  auto* d = new FixtureDecoder();
  d->config.defObjectType = 2;
  d->config.defSampleRate = 44100;
  d->config.outputFormat = 1;
  return d;
}

__attribute__((visibility("default"))) NeAACDecConfiguration* NeAACDecGetCurrentConfiguration(NeAACDecHandle h) {
  return h ? &static_cast<FixtureDecoder*>(h)->config : nullptr;
}

__attribute__((visibility("default"))) unsigned char NeAACDecSetConfiguration(NeAACDecHandle h,
                                                                              NeAACDecConfiguration* c) {
  if (!h || !c) return 0;
  static_cast<FixtureDecoder*>(h)->config = *c;
  return 1;
}

__attribute__((visibility("default"))) long NeAACDecInit(NeAACDecHandle h, unsigned char* buffer,
                                                         unsigned long size, unsigned long* samplerate,
                                                         unsigned char* channels) {
  auto* d = static_cast<FixtureDecoder*>(h);
  // The real library needs an ADTS (or ADIF) header to learn the format.
  if (!d || !buffer || size < 7 || buffer[0] != 0xff || (buffer[1] & 0xf0) != 0xf0) return -1;
  if (d->config.outputFormat != 1) return -1;  // this stand-in speaks 16-bit only
  static const unsigned long rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                        22050, 16000, 12000, 11025, 8000,  7350};
  unsigned index = (buffer[2] >> 2) & 0x0f;
  if (index >= 13) return -1;
  *samplerate = rates[index];
  *channels = static_cast<unsigned char>(((buffer[2] & 1) << 2) | (buffer[3] >> 6));
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  d->context = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!d->context || avcodec_open2(d->context, codec, nullptr) < 0) return -1;
  d->packet = av_packet_alloc();
  d->frame = av_frame_alloc();
  return 0;
}

__attribute__((visibility("default"))) void* NeAACDecDecode(NeAACDecHandle h, NeAACDecFrameInfo* info,
                                                            unsigned char* buffer, unsigned long size) {
  auto* d = static_cast<FixtureDecoder*>(h);
  memset(info, 0, sizeof(*info));
  if (!d || !d->context) {
    info->error = 1;
    return nullptr;
  }
  d->packet->data = buffer;
  d->packet->size = static_cast<int>(size);
  if (avcodec_send_packet(d->context, d->packet) < 0 || avcodec_receive_frame(d->context, d->frame) < 0) {
    info->error = 2;
    return nullptr;
  }
  int channels = d->frame->ch_layout.nb_channels;
  int samples = d->frame->nb_samples;
  if (channels > 2 || samples > 2048 || d->frame->format != AV_SAMPLE_FMT_FLTP) {
    info->error = 3;
    return nullptr;
  }
  for (int c = 0; c < channels; ++c) {
    const float* plane = reinterpret_cast<const float*>(d->frame->extended_data[c]);
    for (int i = 0; i < samples; ++i) d->pcm[i * channels + c] = to_s16(plane[i]);
  }
  info->bytesconsumed = size;
  info->samples = static_cast<unsigned long>(samples * channels);
  info->channels = static_cast<unsigned char>(channels);
  info->samplerate = static_cast<unsigned long>(d->frame->sample_rate);
  info->object_type = 2;
  info->header_type = 2;  // ADTS
  av_frame_unref(d->frame);
  return d->pcm;
}

__attribute__((visibility("default"))) void NeAACDecClose(NeAACDecHandle h) {
  auto* d = static_cast<FixtureDecoder*>(h);
  if (!d) return;
  avcodec_free_context(&d->context);
  av_packet_free(&d->packet);
  av_frame_free(&d->frame);
  delete d;
}

}  // extern "C"
