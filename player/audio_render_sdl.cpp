/*
 * Plays the render data on the default SDL device, opened with a format chosen from the device's
 * own. SDL's audio thread calls the static callback, which forwards to fill(). fill() asks
 * renderBlock for whole 10 ms blocks and writes silence wherever none is held. startRender
 * unpauses the device and waits until stopRender or the thread's stop, then pauses it again.
 */
#include "player/audio_render_sdl.h"

#include <SDL.h>

#include <chrono>
#include <cstring>

#include "base/log.h"

namespace {
const int32_t kRates[] = {48000, 44100, 16000, 96000, 32000, 8000};
}  // namespace

// A 44100 Hz stereo device gets 44100 Hz stereo. A 48000 Hz six-channel device skips the first
// loop and gets stereo at 48000 Hz. A 22050 Hz device gets the 48000 Hz stereo fallback.
void zeph_audio_choose_format(int32_t nativeRate, int32_t nativeChannels, int32_t* rate, int32_t* channels) {
  // SDL converts whatever we open with, so "supported as it is" means the
  // device's own format: the first candidate matching it, else 48 kHz stereo.
  for (int32_t r : kRates) {
    for (int32_t c = 2; c >= 1; --c) {
      if (r == nativeRate && c == nativeChannels) {
        *rate = r;
        *channels = c;
        return;
      }
    }
  }
  if (nativeChannels > 2) {
    for (int32_t r : kRates) {
      if (r == nativeRate) {  // multichannel device: stereo at its rate, SDL upmixes
        *rate = r;
        *channels = 2;
        return;
      }
    }
  }
  *rate = 48000;
  *channels = 2;
}

ZephSdlAudioRender::ZephSdlAudioRender(const ZephAudioSettings& audio, ZephAudioTakeFn take, void* user)
    : ZephAudioPlay(audio, take, user) {}

// The audio subsystem is quit only when this object started it.
ZephSdlAudioRender::~ZephSdlAudioRender() {
  if (device_) SDL_CloseAudioDevice(device_);
  if (sdlStarted_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void ZephSdlAudioRender::callback(void* user, uint8_t* stream, int len) {
  // user is the object passed as userdata in init().
  static_cast<ZephSdlAudioRender*>(user)->fill(stream, len);
}

int32_t ZephSdlAudioRender::init() {
  if (initialised_) return 0;
  if (!sdlStarted_) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      zeph_error(kErrorDevice, "1_Init play failed device is null: %s", SDL_GetError());
      return zeph_error(kErrorDevice, "init render fail");
    }
    sdlStarted_ = true;
  }
  // These defaults apply when SDL cannot report the default device's format.
  int32_t nativeRate = 48000, nativeChannels = 2;
  SDL_AudioSpec native;
  SDL_zero(native);
  if (SDL_GetDefaultAudioInfo(nullptr, &native, 0) == 0) {
    nativeRate = native.freq;
    nativeChannels = native.channels;
  }
  int32_t rate = 48000, channels = 2;
  zeph_audio_choose_format(nativeRate, nativeChannels, &rate, &channels);

  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = rate;
  want.format = AUDIO_S16SYS;
  want.channels = static_cast<Uint8>(channels);
  // Asks for a 10 ms device buffer, e.g. 480 frames at 48 kHz.
  want.samples = static_cast<Uint16>(rate / 100);
  want.callback = &ZephSdlAudioRender::callback;
  want.userdata = this;
  SDL_AudioSpec have;
  SDL_zero(have);
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // SDL converts to the device
  if (device_ == 0) {
    zeph_error(kErrorDevice, "AudioClient Initialize param fail ...: %s", SDL_GetError());
    return zeph_error(kErrorDevice, "init render fail");
  }
  deviceRate_ = rate;
  deviceChannels_ = channels;
  // At 48 kHz stereo a block is 480 frames of 4 bytes, or 1920 bytes: half of one converted 20 ms
  // frame.
  blockFrames_ = rate / 100;
  blockAlign_ = channels * 2;
  zeph_trace(ZEPH_LOG_TRACE, "\nrender: sample==%d,channle==%d,nBlockAlign==%d,blockSize==%d", rate, channels,
             blockAlign_, blockFrames_);
  // The converter's output must match the format the device was opened with, or renderBlock would
  // hand out PCM at the wrong rate or channel count.
  renderData.setOutputFormat(rate, channels);
  zeph_trace(ZEPH_LOG_TRACE, "\nbufersize=%d", have.samples);
  initialised_ = true;
  return 0;
}

void ZephSdlAudioRender::fill(uint8_t* out, int32_t bytes) {
  int32_t blockBytes = blockFrames_ * blockAlign_;
  int32_t at = 0;
  if (initialised_ && blockBytes > 0) {
    for (; bytes - at >= blockBytes; at += blockBytes) {
      const uint8_t* block = renderData.renderBlock(blockBytes);
      if (block) {
        memcpy(out + at, block, static_cast<size_t>(blockBytes));
      } else {
        memset(out + at, 0, static_cast<size_t>(blockBytes));  // nothing due: silence
      }
    }
  }
  // A length that is not a multiple of the block leaves this tail silent; before init, the whole
  // buffer is silent.
  if (at < bytes) memset(out + at, 0, static_cast<size_t>(bytes - at));
}

void ZephSdlAudioRender::startRender() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Set before the device starts, so any stopRender from here on is seen by the wait loop.
    rendering_ = true;
  }
  if (!initialised_) {
    zeph_error(kErrorDevice, "client is null");
    zeph_error(kErrorDevice, "start render fail");
    return;
  }
  SDL_PauseAudioDevice(device_, 0);
  {
    std::unique_lock<std::mutex> guard(lock_);
    // A stop that came before this point has already cleared `looping`.
    while (rendering_ && looping.load()) {
      // The timed wait rechecks looping every kStopWaitMs even when no notify arrives.
      wake_.wait_for(guard, std::chrono::milliseconds(kStopWaitMs));
    }
  }
  // Pausing stops further fill() calls before the render thread returns.
  SDL_PauseAudioDevice(device_, 1);
}

void ZephSdlAudioRender::stopRender() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    rendering_ = false;
  }
  wake_.notify_all();
}
