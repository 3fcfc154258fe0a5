/*
 * Decodes AAC audio of rtmp tags with libfaad, whose functions are looked up by name in init.
 * Config packets set the object type, rate index and channel layout; raw packets are wrapped in an
 * ADTS header built from them inside the fixed work buffer, the first such frame initialises the
 * library stream, and each decoded frame goes to the sink as 16-bit PCM. decode returns
 * ZEPH_AUDIO_ERR_NO_DECODER until init has opened a decoder.
 */
#include "player/aac_decoder.h"

#include <cstdio>
#include <cstring>

#include "player/opus_decoder.h"  // the audio decoders' error codes
#include "base/log.h"

namespace {

constexpr uint8_t kPacketConfig = 0;
constexpr uint8_t kPacketRaw = 1;
constexpr int32_t kAdtsBytes = 7;

// Casts the looked-up symbol to the function pointer type; true when the name was found.
template <typename Fn>
bool load(ZephDynLib& lib, const char* name, Fn* out) {
  *out = reinterpret_cast<Fn>(lib.loadFunction(name));
  return *out != nullptr;
}

// Checks the 12-bit sync word and zero layer bits; the mask ignores the ID and protection bits, so
// MPEG-2, MPEG-4 and CRC-protected headers all pass.
bool is_adts(const uint8_t* data, int32_t size) {
  return size >= kAdtsBytes && data[0] == 0xff && (data[1] & 0xf6) == 0xf0;
}

}  // namespace

int32_t zeph_aac_adts_header(int32_t objectType, int32_t frequencyIndex, int32_t channelConfig,
                             int32_t rawBytes, uint8_t* out) {
  int32_t length = rawBytes + kAdtsBytes;
  // The ADTS length is a 13-bit field that counts the header too, so the raw payload may be at
  // most 8184 bytes.
  if (rawBytes < 0 || length > 0x1fff) return -1;
  // ADTS carries only the four base profiles; SBR and PS streams go as their
  // LC core, which the library extends implicitly.
  int32_t profile = (objectType >= 1 && objectType <= 4) ? objectType - 1 : 1;
  out[0] = 0xff;
  out[1] = 0xf1;  // MPEG-4, layer 0, no CRC
  // The profile takes the top two bits as object type minus one (LC, type 2, gives 1), followed by
  // the rate index and the high bit of the 3-bit channel configuration.
  out[2] = static_cast<uint8_t>((profile << 6) | ((frequencyIndex & 0x0f) << 2) | ((channelConfig >> 2) & 1));
  // The 13-bit length is split over three bytes: its top two bits here, the next eight in byte 4
  // and the low three at the top of byte 5. For 100 raw bytes, length 107 gives 0 here, 13 in byte
  // 4 and 0x7f in byte 5.
  out[3] = static_cast<uint8_t>(((channelConfig & 3) << 6) | ((length >> 11) & 3));
  out[4] = static_cast<uint8_t>((length >> 3) & 0xff);
  out[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1f);  // buffer fullness 0x7ff: variable rate
  out[6] = 0xfc;                                                 // one raw data block
  return 0;
}

ZephAudioDecoderAac::ZephAudioDecoderAac(const ZephAudioParam& p) : ZephAudioDecoderLib(p) {
  frameSize = 1024;
}

ZephAudioDecoderAac::~ZephAudioDecoderAac() {
  // The handle is closed only when both it and the close function exist, which covers a failed or
  // never-run init.
  if (decoder_ && close_) close_(decoder_);
  decoder_ = nullptr;
}

int32_t ZephAudioDecoderAac::init() {
  if (initialised) return 0;
  if (lib.loadLibrary(kLibraryName) != 0) return ZEPH_AUDIO_ERR_CREATE;
  // Each lookup runs even after an earlier one failed, because load comes before the && all; any
  // missing name unloads the library.
  bool all = load(lib, "NeAACDecOpen", &open_);
  all = load(lib, "NeAACDecGetCurrentConfiguration", &getConfiguration_) && all;
  all = load(lib, "NeAACDecSetConfiguration", &setConfiguration_) && all;
  all = load(lib, "NeAACDecInit", &init_) && all;
  all = load(lib, "NeAACDecDecode", &decode_) && all;
  all = load(lib, "NeAACDecClose", &close_) && all;
  if (!all) {
    lib.unloadLibrary();
    return ZEPH_AUDIO_ERR_CREATE;
  }
  decoder_ = open_();
  if (!decoder_) {
    zeph_log(ZEPH_LOG_ERROR, "NeAACDecOpen failed");
    return ZEPH_AUDIO_ERR_CREATE;
  }
  NeAACDecConfiguration* config = getConfiguration_(decoder_);
  if (!config) {
    printf("NeAACDecGetCurrentConfiguration failed\n");
    fflush(stdout);
    close_(decoder_);
    decoder_ = nullptr;
    return ZEPH_AUDIO_ERR_CREATE;
  }
  // Asks for 16-bit samples, which the two-bytes-per-sample outputBytes computation in decode
  // relies on.
  config->outputFormat = ZEPH_FAAD_FMT_16BIT;
  config->defSampleRate = 44100;
  config->downMatrix = 1;  // the output is stereo at most
  setConfiguration_(decoder_, config);
  initialised = true;
  return 0;
}

// AudioSpecificConfig (ISO 14496-3 1.6.2.1): objectType:5 frequencyIndex:4
// channelConfiguration:4 ...
int32_t ZephAudioDecoderAac::parseConfig(const uint8_t* asc, int32_t size) {
  if (size < 2) return ZEPH_AUDIO_ERR_ARGS;
  // For the common bytes 0x12 0x10 this gives type 2 (LC), index 4 (44.1 kHz) and channel
  // configuration 2 (stereo).
  int32_t type = asc[0] >> 3;
  int32_t index = ((asc[0] & 7) << 1) | (asc[1] >> 7);
  int32_t channels = (asc[1] >> 3) & 0x0f;
  // Escaped object types and explicit rates do not fit an ADTS header.
  if (type == 0 || type == 31 || index >= 13 || channels == 0 || channels > 7)
    return zeph_error(ZEPH_AUDIO_ERR_ARGS, "unsupported AAC configuration (type %d, rate index %d, channels %d)",
                      type, index, channels);
  // The fields change only after validation, so a rejected config keeps the previous format.
  objectType = type;
  frequencyIndex = index;
  channelConfig = channels;
  return 0;
}

int32_t ZephAudioDecoderAac::decode(const uint8_t* data, int32_t size, ZephRtmpPcmSink* sink) {
  if (!decoder_) return ZEPH_AUDIO_ERR_NO_DECODER;
  if (!data || size < 2) return ZEPH_AUDIO_ERR_ARGS;
  // A config packet produces no output and only shapes headers built afterwards; once the library
  // stream is initialised, it is not reinitialised for a new config.
  if (data[0] == kPacketConfig) return parseConfig(data + 1, size - 1);
  if (data[0] != kPacketRaw) return ZEPH_AUDIO_ERR_ARGS;

  const uint8_t* raw = data + 1;
  int32_t rawBytes = size - 1;
  uint8_t* frame = work;
  int32_t frameBytes = 0;
  // A frame that already carries ADTS is copied as is instead of getting a second header.
  if (is_adts(raw, rawBytes)) {
    if (rawBytes > kWorkBytes) return ZEPH_AUDIO_ERR_ARGS;
    memcpy(work, raw, static_cast<size_t>(rawBytes));
    frameBytes = rawBytes;
  } else {
    // Room for the 7-byte header is reserved, and a payload too long for the ADTS length field
    // also fails here.
    if (rawBytes > kWorkBytes - kAdtsBytes ||
        zeph_aac_adts_header(objectType, frequencyIndex, channelConfig, rawBytes, work) != 0)
      return ZEPH_AUDIO_ERR_ARGS;
    memcpy(work + kAdtsBytes, raw, static_cast<size_t>(rawBytes));
    frameBytes = rawBytes + kAdtsBytes;
  }

  if (!streamInitialised_) {
    unsigned long rate = 0;
    unsigned char channels = 0;
    // The library takes the stream format from this first frame's header; the rate and channels it
    // reports are not used further.
    if (init_(decoder_, frame, static_cast<unsigned long>(frameBytes), &rate, &channels) < 0)
      return zeph_error(ZEPH_AUDIO_ERR_DECODE, "NeAACDecInit failed");
    streamInitialised_ = true;
  }
  NeAACDecFrameInfo info;
  memset(&info, 0, sizeof(info));
  void* pcm = decode_(decoder_, &info, frame, static_cast<unsigned long>(frameBytes));
  // On a decode error outputBytes is left at 0 and nothing reaches the sink.
  if (info.error != 0 || !pcm) {
    outputBytes = 0;
    return ZEPH_AUDIO_ERR_DECODE;
  }
  if (info.samples == 0 || info.channels == 0) return 0;  // the library's first frame may be empty
  // info.samples counts samples across all channels, each two bytes at 16 bits: a stereo frame of
  // 1024 samples per channel reports 2048 samples, so 4096 bytes.
  outputBytes = static_cast<int32_t>(info.samples * 2);
  if (sink)
    sink->onPcm(static_cast<const uint8_t*>(pcm), outputBytes, static_cast<int32_t>(info.samplerate),
                info.channels);
  return 0;
}
