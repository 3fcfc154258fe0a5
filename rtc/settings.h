// The kit's settings record with its compiled-in defaults, the negotiated media
// parameters, and the part of the player context that the RTC session talks
// back through. The player's ZephContext (player/) extends ZephContextCore.
#pragma once

#include <cstdint>

struct ZephAudioSettings {
  int32_t sampleRate = 48000;  // decoded audio rate: 44100 for rtmp, 48000 for webrtc
  int32_t frameSize = 960;
  int32_t bitrate = 128;
  int32_t channels = 2;
  int32_t sampleFormat = 0;  // set to 0 by every play
  int32_t encoderComplexity = 0;
  int32_t inputLatency = 10;
  int32_t aecEnabled = 0;
  int32_t captureBufferMs = 10;
  int32_t renderBufferMs = 10;
  int32_t audioCacheLimit = 10;  // compressed frames the audio decoder lets wait
  int32_t denoise = 0;
  int32_t agcLevel = 3;
  int32_t codec = 3;  // 0 AAC, 2 Speex, 3 Opus
  int32_t vadEnabled = 0;
  int32_t deviceIndex = -1;  // set to -1 by every play
  int32_t reserved = 0;
};

struct ZephVideoSettings {
  int32_t width = 1280;
  int32_t height = 720;
  int32_t outputWidth = 1280;
  int32_t outputHeight = 720;
  int32_t bitrate = 2048;
  int32_t frameRate = 30;
  int32_t rotation = 0;
  int32_t bitDepth = 8;  // 8, 10 or 16 bits per decoded sample
  int32_t gopSeconds = 10;
  int32_t maxQp = 10;
  int32_t minQp = 5;
  int32_t screenCapture = 0;
  int32_t keyFrameOnStart = 1;
  // Layout of decoded pictures: 0 two bytes per pixel, 5 three, 6 and 7 four,
  // anything else 4:2:0 planar.
  int32_t pictureLayout = 1;
  int32_t codec = 0;  // 0 H.264, 1 H.265
  int32_t profile = 0;
  int32_t mirror = 0;
  int32_t hardwareDecoder = 0;  // 0 software; 1 vaapi, 2 nvdec, 3 mediacodec
  int32_t reserved = 0;
};

struct ZephEncodingSettings {
  int32_t preset = 3;
  int32_t maxQuantizer = 31;
  int32_t minQuantizer = 0;
  int32_t keyInterval = 30;
  int32_t threads = 4;
  int32_t maxFrameRate = 60;
  int32_t rateControl = 1;
};

struct ZephSystemSettings {
  int32_t role = 0;
  int32_t signalingMode = 0;  // kind of signaling peer (0 SRS-style)
  int32_t urlKind = 2;        // 0 rtmp, 2 webrtc
  int32_t transport = 0;
  int32_t rtmpDefaultPort = 1935;
  int32_t srtDefaultPort = 8080;
  int32_t rtcDefaultPort = 1985;
  int32_t localRtcPort = 16000;
  int32_t webDefaultPort = 8080;
  int32_t httpsDefaultPort = 9999;
  int32_t mediaServerIndex = 0;
  int32_t reconnect = 1;
  int32_t reconnectCount = 3;
  char localAddress[32] = "";
  char signalingAddress[20] = "127.0.0.1";
  char deviceId[50] = "1";
  char relayAddress1[20] = "127.0.0.1";
  char relayAddress2[20] = "127.0.0.1";
  char relayAddress3[20] = "127.0.0.1";
  char relayAddress4[20] = "127.0.0.1";
};

struct ZephRtcSettings {
  int32_t aliveTimeout = 30000000;  // microseconds without connectivity before the session is dead
  int32_t dataChannelEnabled = 1;
  int32_t twccEnabled = 0;
  int32_t nackRetries = 5;
  int32_t pliInterval = 5;
};

struct ZephSettings {
  ZephAudioSettings audio;
  ZephVideoSettings video;
  ZephEncodingSettings encoding;
  ZephSystemSettings system;
  ZephRtcSettings rtc;
};

// Fills every field with its default.
inline void zeph_settings_init(ZephSettings* s) { *s = ZephSettings(); }

struct ZephAudioParam {
  int32_t codec = 3;
  int32_t sampleRate = 48000;
  int32_t channels = 2;
  int32_t clockRate = 48000;  // RTP clock of the audio stream
};

struct ZephVideoParam {
  int32_t codec = 0;  // 0 H.264, 1 H.265
  int32_t clockRate = 90000;
};

struct ZephFrame;

// The context as the RTC session sees it: the settings and the hooks through
// which the session talks back to the player. Plain fields, no ownership.
struct ZephContextCore {
  ZephSettings settings;
  void* streams = nullptr;  // the player's stream manager, passed back to the hooks
  void (*setMediaConfig)(void* streams, int32_t uid, ZephAudioParam* audio, ZephVideoParam* video) = nullptr;
  void (*sendRequest)(void* streams, int32_t a, int32_t b, int32_t c) = nullptr;
  void* keyFrameRequestUser = nullptr;
  void (*keyFrameRequest)(void* user, int32_t a, int32_t b) = nullptr;
  void* messageUser = nullptr;
  void (*message)(void* user, ZephFrame* frame) = nullptr;
};
