/*
 * Decodes wideband Speex packets through libspeex functions looked up at run time. init loads the
 * library and every entry point, creates a decoder state and a bit-packing record, and checks the
 * frame size. decode then reads one packet into that record and hands each 320-sample frame to the
 * sink as soon as it is decoded.
 */
#include "player/speex_decoder.h"

#include <cstring>

#include "player/opus_decoder.h"  // the audio decoders' error codes
#include "base/log.h"

namespace {

// libspeex's request and mode numbers.
constexpr int kModeWideband = 1;
constexpr int kSetEnhancement = 0;
constexpr int kGetFrameSize = 3;

template <typename Fn>
bool load(ZephDynLib& lib, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(lib.loadFunction(name));
  return *out != nullptr;
}

}  // namespace

ZephAudioDecoderSpeex::ZephAudioDecoderSpeex(const ZephAudioParam& p) : ZephAudioDecoderLib(p) {
  frameSize = kFrameSamples;
  memset(bits_, 0, sizeof(bits_));
}

ZephAudioDecoderSpeex::~ZephAudioDecoderSpeex() {
  if (state_ && decoderDestroy_) decoderDestroy_(state_);
  if (bitsReady_ && bitsDestroy_) bitsDestroy_(bits_);
}

int32_t ZephAudioDecoderSpeex::init() {
  if (initialised) return 0;
  if (lib.loadLibrary(kLibraryName) != 0) return ZEPH_AUDIO_ERR_CREATE;
  bool all = load(lib, "speex_lib_get_mode", &getMode_);
  // The load call comes before `&& all`, so every symbol is still looked up after an earlier one
  // fails; `all` ends false if any of them is missing.
  all = load(lib, "speex_decoder_ctl", &ctl_) && all;
  all = load(lib, "speex_decoder_init", &decoderInit_) && all;
  all = load(lib, "speex_bits_init", &bitsInit_) && all;
  all = load(lib, "speex_bits_reset", &bitsReset_) && all;
  all = load(lib, "speex_bits_read_from", &bitsReadFrom_) && all;
  all = load(lib, "speex_decode_int", &decodeInt_) && all;
  all = load(lib, "speex_decoder_destroy", &decoderDestroy_) && all;
  all = load(lib, "speex_bits_destroy", &bitsDestroy_) && all;
  if (!all) {
    lib.unloadLibrary();
    return ZEPH_AUDIO_ERR_CREATE;
  }
  const void* mode = getMode_(kModeWideband);
  state_ = mode ? decoderInit_(mode) : nullptr;
  if (!state_) return zeph_error(ZEPH_AUDIO_ERR_CREATE, "speex_decoder_init failed");
  int size = 0;
  // The output byte count in decode assumes 320 samples a frame, so any other frame size the
  // library reports is refused here.
  ctl_(state_, kGetFrameSize, &size);
  if (size != kFrameSamples)
    return zeph_error(ZEPH_AUDIO_ERR_CREATE, "speex wideband frames of %d samples, expected %d", size,
                      kFrameSamples);
  int enhance = 1;
  ctl_(state_, kSetEnhancement, &enhance);
  bitsInit_(bits_);
  // Set only after every step has succeeded. A decoder whose frame-size check failed keeps its
  // state, but decode still refuses it, and the destructor frees the bit record only once it was
  // initialised.
  bitsReady_ = true;
  initialised = true;
  return 0;
}

int32_t ZephAudioDecoderSpeex::decode(const uint8_t* data, int32_t size, ZephRtmpPcmSink* sink) {
  if (!state_ || !bitsReady_) return ZEPH_AUDIO_ERR_NO_DECODER;
  if (!data || size <= 0) return ZEPH_AUDIO_ERR_ARGS;
  bitsReset_(bits_);
  bitsReadFrom_(bits_, reinterpret_cast<const char*>(data), size);
  // Every frame is decoded into the same work buffer, so the sink must take its PCM before the
  // next frame overwrites it.
  int16_t* pcm = reinterpret_cast<int16_t*>(work);
  int32_t frames = 0;
  // The library answers non-zero at the packet's end (or its terminator).
  while (frames < kMaxFramesPerPacket && decodeInt_(state_, bits_, pcm) == 0) {
    ++frames;
    outputBytes = kFrameSamples * 2;
    if (sink) sink->onPcm(work, outputBytes, kSampleRate, 1);
  }
  if (frames == 0) {
    outputBytes = 0;
    return ZEPH_AUDIO_ERR_DECODE;
  }
  return 0;
}
