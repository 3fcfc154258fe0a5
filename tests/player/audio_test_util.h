// Helpers of the audio tests: a sine encoded with libopus, a frequency probe,
// and a log capture.
#pragma once

#include <opus/opus.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/log.h"

// Opus packets of a stereo sine at 48 kHz, `samplesPerPacket` per channel.
inline std::vector<std::vector<uint8_t>> opus_sine_packets(double hz, int packets, int samplesPerPacket) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  std::vector<std::vector<uint8_t>> out;
  if (!enc) return out;
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(96000));
  std::vector<int16_t> pcm(static_cast<size_t>(samplesPerPacket) * 2);
  long n = 0;
  for (int p = 0; p < packets; ++p) {
    for (int i = 0; i < samplesPerPacket; ++i, ++n) {
      int16_t s = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * static_cast<double>(n) / 48000.0));
      pcm[2 * i] = s;
      pcm[2 * i + 1] = s;
    }
    uint8_t buf[1500];
    int len = opus_encode(enc, pcm.data(), samplesPerPacket, buf, sizeof(buf));
    if (len > 0) out.emplace_back(buf, buf + len);
  }
  opus_encoder_destroy(enc);
  return out;
}

// The strongest frequency (Hz, in `step` steps) of one channel of interleaved
// 16-bit PCM, by a Goertzel scan.
inline double dominant_frequency(const int16_t* pcm, size_t frames, int channels, int rate, double from = 100,
                                 double to = 6000, double step = 10) {
  double best = 0, bestPower = -1;
  for (double f = from; f <= to; f += step) {
    double coeff = 2 * std::cos(2 * M_PI * f / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < frames; ++i) {
      double s = pcm[i * static_cast<size_t>(channels)] + coeff * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return best;
}

struct LogCapture {
  std::vector<std::string> lines;
  LogCapture() { zeph_log_set_sink(&LogCapture::sink, this); }
  ~LogCapture() { zeph_log_set_sink(nullptr, nullptr); }
  bool contains(const std::string& text) const {
    for (const auto& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  static void sink(const char* line, int32_t length, void* user) {
    static_cast<LogCapture*>(user)->lines.emplace_back(line, static_cast<size_t>(length));
  }
};
