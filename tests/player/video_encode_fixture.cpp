/*
 * Encodes a generated moving pattern with a libavcodec H.264 or H.265 encoder and records what
 * comes out, together with the source pictures and one configuration frame. make_pattern_picture
 * fills packed I420 pictures, and encode_moving_pattern copies each one into an AVFrame, widening
 * the samples to 10 bits when asked. Each packet received is cut into NAL units by split_annexb.
 * Those units are written out twice: once with 4-byte start codes, and once with 4-byte big-endian
 * lengths through put_prefixed. The first packet carrying every parameter set feeds h264_config or
 * h265_config. psnr_8bit and pack_planes let tests compare decoded pictures with the stored
 * sources.
 */
#include "video_encode_fixture.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#if defined(__SANITIZE_ADDRESS__)
// libx265 3.5 keeps some frame-filter buffers past x265_encoder_close; that is
// the encoder's own leak, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

namespace {

// One NAL unit as a view into the packet it was cut from; it owns nothing, so it is valid only
// while that packet's data is.
struct Unit {
  const uint8_t* data;
  size_t size;
};

// Splits an Annex-B buffer at its 3- and 4-byte start codes.
std::vector<Unit> split_annexb(const uint8_t* p, size_t n) {
  std::vector<Unit> units;
  // start stays SIZE_MAX until the first start code is seen, so bytes before it are never emitted
  // as a unit.
  size_t i = 0, start = SIZE_MAX;
  while (i + 3 <= n) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      if (start != SIZE_MAX) {
        size_t end = i;
        while (end > start && p[end - 1] == 0) --end;
        units.push_back({p + start, end - start});
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  // The last unit runs to the buffer's end; a start code at the very end adds no empty unit.
  if (start != SIZE_MAX && start < n) units.push_back({p + start, n - start});
  return units;
}

// Writes only the low 16 bits of x, most significant byte first.
void put_u16(std::vector<uint8_t>* v, size_t x) {
  v->push_back(static_cast<uint8_t>(x >> 8));
  v->push_back(static_cast<uint8_t>(x));
}
// A 4-byte big-endian length then the unit's bytes, e.g. a 300-byte unit gets 00 00 01 2C in
// front.
void put_prefixed(std::vector<uint8_t>* v, const Unit& u) {
  uint32_t n = static_cast<uint32_t>(u.size);
  uint8_t len[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                    static_cast<uint8_t>(n)};
  v->insert(v->end(), len, len + 4);
  v->insert(v->end(), u.data, u.data + u.size);
}

// Configuration frame layouts of the receive stage.
std::vector<uint8_t> h264_config(const Unit& sps, const Unit& pps) {
  // Bytes 1 to 3 of the SPS are copied in, so the SPS must be at least 4 bytes long.
  std::vector<uint8_t> c = {0x17, 0, 0, 0, 0, 0x01, sps.data[1], sps.data[2], sps.data[3], 0xFF, 0xE1};
  put_u16(&c, sps.size);
  c.insert(c.end(), sps.data, sps.data + sps.size);
  c.push_back(0x01);
  put_u16(&c, pps.size);
  c.insert(c.end(), pps.data, pps.data + pps.size);
  return c;
}

std::vector<uint8_t> h265_config(const Unit& vps, const Unit& sps, const Unit& pps) {
  std::vector<uint8_t> c = {0x1C, 0, 0, 0, 0, 0x00};
  // Bytes 1 to 12 of the SPS are copied, with zeros for any past its end, so a short SPS still
  // yields a header of fixed length.
  for (size_t i = 1; i <= 12; ++i) c.push_back(i < sps.size ? sps.data[i] : 0);
  c.insert(c.end(), 9, 0);
  c.push_back(0x03);
  const Unit* sets[3] = {&vps, &sps, &pps};
  const uint8_t types[3] = {0x20, 0x21, 0x22};
  // Each parameter set goes in the order VPS, SPS, PPS as its type byte, the two bytes 00 01, a
  // 16-bit length and its bytes.
  for (int k = 0; k < 3; ++k) {
    c.push_back(types[k]);
    c.push_back(0x00);
    c.push_back(0x01);
    put_u16(&c, sets[k]->size);
    c.insert(c.end(), sets[k]->data, sets[k]->data + sets[k]->size);
  }
  return c;
}

}  // namespace

void make_pattern_picture(int32_t width, int32_t height, int32_t t, std::vector<uint8_t>* out) {
  // Packed I420 is a full-size luma plane followed by quarter-size U and V planes, so 64x32 gives
  // 2048 + 512 + 512 = 3072 bytes; the plane offsets assume even sizes.
  out->assign(static_cast<size_t>(width) * height * 3 / 2, 0);
  uint8_t* y = out->data();
  uint8_t* u = y + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(width / 2) * (height / 2);
  std::vector<double> col(static_cast<size_t>(width)), row(static_cast<size_t>(height));
  // Luma is the product of a horizontal sine and a vertical cosine, both shifted by t, so 128 + 70
  // * product stays within 58..198 and each picture differs from the last.
  for (int32_t x = 0; x < width; ++x) col[x] = std::sin((x + 6.0 * t) / 37.0);
  for (int32_t r = 0; r < height; ++r) row[r] = std::cos((r + 3.0 * t) / 29.0);
  for (int32_t r = 0; r < height; ++r) {
    for (int32_t x = 0; x < width; ++x) {
      y[static_cast<size_t>(r) * width + x] = static_cast<uint8_t>(128 + 70 * col[x] * row[r]);
    }
  }
  // A bright square crossing the picture.
  int32_t side = height / 8;
  // The square moves 16 pixels per picture and wraps within width - side, so width must exceed
  // height/8; e.g. 320x240 at t=5 gives side 30, sx 80 and sy 80.
  int32_t sx = (t * 16) % (width - side), sy = height / 3;
  for (int32_t r = sy; r < sy + side; ++r) memset(y + static_cast<size_t>(r) * width + sx, 230, side);
  for (int32_t r = 0; r < height / 2; ++r) {
    for (int32_t x = 0; x < width / 2; ++x) {
      // U rises from left to right and shifts with t; V falls from 160 toward 96 from top to
      // bottom.
      u[static_cast<size_t>(r) * (width / 2) + x] = static_cast<uint8_t>(96 + (x + t) * 64 / (width / 2));
      v[static_cast<size_t>(r) * (width / 2) + x] = static_cast<uint8_t>(160 - r * 64 / (height / 2));
    }
  }
}

// Sums squared differences; e.g. n=1 with values 0 and 255 gives 10*log10(255*255/65025) = 0 dB.
double psnr_8bit(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  // Identical buffers would divide by zero, so they report the fixed 99 dB instead.
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

bool encode_moving_pattern(const char* encoder, int32_t width, int32_t height, int32_t count, int32_t gop,
                           const char* params, EncodedVideo* out, std::string* error, bool tenBit) {
  av_log_set_level(AV_LOG_ERROR);  // the encoders' statistics are noise here
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  if (!codec) {
    *error = std::string("no encoder ") + encoder;
    return false;
  }
  // Any encoder that is not HEVC is handled as H.264, both for option names and for NAL parsing.
  bool hevc = codec->id == AV_CODEC_ID_HEVC;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = width;
  ctx->height = height;
  const AVPixelFormat format = tenBit ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
  ctx->pix_fmt = format;
  ctx->time_base = AVRational{1, 30};
  ctx->framerate = AVRational{30, 1};
  ctx->gop_size = gop;
  ctx->max_b_frames = 0;
  av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
  av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  av_opt_set(ctx->priv_data, "crf", "18", 0);
  // x265 always gets log-level=none first, and the caller's params follow after a colon; e.g.
  // "keyint=30" becomes "log-level=none:keyint=30" for H.265 and stays "keyint=30" for H.264.
  std::string own = hevc ? "log-level=none" : "";
  if (params && *params) own += (own.empty() ? "" : ":") + std::string(params);
  if (!own.empty()) av_opt_set(ctx->priv_data, hevc ? "x265-params" : "x264-params", own.c_str(), 0);
  // On failure only ctx needs freeing; out is left untouched until the encoder has opened.
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    *error = std::string("cannot open ") + encoder;
    return false;
  }
  out->width = width;
  out->height = height;
  out->config.clear();
  out->frames.clear();
  // One empty picture slot per pts, each filled in the loop below before its frame is sent.
  out->pictures.assign(static_cast<size_t>(count), {});

  AVFrame* frame = av_frame_alloc();
  frame->format = format;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  bool ok = true;

  // Pulls every packet the encoder has ready. EAGAIN means it wants more input and EOF means the
  // flush is complete. Any other error clears ok, which also stops the feed loop.
  auto drain = [&](bool flushing) {
    for (;;) {
      int ret = avcodec_receive_packet(ctx, packet);
      if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
      if (ret < 0) {
        ok = false;
        return;
      }
      (void)flushing;
      std::vector<Unit> units = split_annexb(packet->data, static_cast<size_t>(packet->size));
      const Unit *vps = nullptr, *sps = nullptr, *pps = nullptr;
      size_t key = SIZE_MAX;
      for (size_t i = 0; i < units.size(); ++i) {
        // NAL type comes from bits 1..6 of the first byte in H.265 and from its low five bits in
        // H.264; only the first of each parameter set and the first key unit are remembered.
        int type = hevc ? (units[i].data[0] >> 1) & 0x3F : units[i].data[0] & 0x1F;
        if (hevc) {
          if (type == 32 && !vps) vps = &units[i];
          if (type == 33 && !sps) sps = &units[i];
          if (type == 34 && !pps) pps = &units[i];
          if (type >= 16 && type <= 21 && key == SIZE_MAX) key = i;
        } else {
          if (type == 7 && !sps) sps = &units[i];
          if (type == 8 && !pps) pps = &units[i];
          if (type == 5 && key == SIZE_MAX) key = i;
        }
      }
      // Only the first packet carrying SPS and PPS (and a VPS for H.265) sets the configuration
      // frame; later repeats are ignored.
      if (out->config.empty() && sps && pps && (!hevc || vps)) {
        out->config = hevc ? h265_config(*vps, *sps, *pps) : h264_config(*sps, *pps);
      }
      EncodedVideoFrame f;
      f.pts = packet->pts;
      f.frameType = key != SIZE_MAX ? 1 : 0;
      // The publisher form starts at the key unit and drops the parameter sets in front of it; a
      // packet without a key unit keeps all its units.
      for (size_t i = (key != SIZE_MAX ? key : 0); i < units.size(); ++i) put_prefixed(&f.bytes, units[i]);
      for (const Unit& u : units) {
        // The receiver form keeps every unit, each behind a 4-byte start code.
        f.unit.insert(f.unit.end(), {0, 0, 0, 1});
        f.unit.insert(f.unit.end(), u.data, u.data + u.size);
      }
      out->frames.push_back(std::move(f));
      av_packet_unref(packet);
    }
  };

  for (int32_t t = 0; t < count && ok; ++t) {
    make_pattern_picture(width, height, t, &out->pictures[t]);
    // Makes the frame's buffers writable before they are overwritten, since the encoder may still
    // reference the previous picture's data.
    av_frame_make_writable(frame);
    const uint8_t* src = out->pictures[t].data();
    auto copy_row = [&](uint8_t* to, const uint8_t* from, int32_t n) {
      if (!tenBit) {
        memcpy(to, from, static_cast<size_t>(n));
        return;
      }
      uint16_t* wide = reinterpret_cast<uint16_t*>(to);
      // 10-bit samples are the 8-bit ones shifted left by two, so 255 becomes 1020.
      for (int32_t i = 0; i < n; ++i) wide[i] = static_cast<uint16_t>(from[i] << 2);
    };
    // Rows are copied one at a time because the frame's linesize may be wider than the packed
    // width.
    for (int32_t r = 0; r < height; ++r) copy_row(frame->data[0] + r * frame->linesize[0], src + r * width, width);
    src += static_cast<size_t>(width) * height;
    for (int p = 1; p <= 2; ++p) {
      for (int32_t r = 0; r < height / 2; ++r) {
        copy_row(frame->data[p] + r * frame->linesize[p], src + static_cast<size_t>(r) * (width / 2), width / 2);
      }
      src += static_cast<size_t>(width / 2) * (height / 2);
    }
    frame->pts = t;
    if (avcodec_send_frame(ctx, frame) < 0) ok = false;
    drain(false);
  }
  // A null frame starts the flush, and the final drain collects the packets the encoder still
  // holds until it reports EOF.
  avcodec_send_frame(ctx, nullptr);
  drain(true);

  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  // Also fails when no configuration frame or no frame came out, so on success callers can rely on
  // both being present.
  if (!ok || out->config.empty() || out->frames.empty()) {
    *error = std::string("encoding with ") + encoder + " failed";
    return false;
  }
  return true;
}

std::vector<uint8_t> pack_planes(const uint8_t* const plane[3], const int32_t pitch[3], int32_t width,
                                 int32_t height) {
  std::vector<uint8_t> out;
  // Chroma sizes round up, so a 5x3 picture packs 15 + 2*3*2 = 27 bytes.
  const int32_t cw = (width + 1) / 2;
  const int32_t ch = (height + 1) / 2;
  out.reserve(static_cast<size_t>(width) * height + 2 * static_cast<size_t>(cw) * ch);
  for (int i = 0; i < 3; ++i) {
    const int32_t w = i == 0 ? width : cw;
    const int32_t h = i == 0 ? height : ch;
    for (int32_t row = 0; row < h; ++row) {
      const uint8_t* from = plane[i] + static_cast<int64_t>(row) * pitch[i];
      out.insert(out.end(), from, from + w);
    }
  }
  return out;
}
