/*
 * Turns argv into a SenderOptions. Each option is matched by its exact spelling, and an option
 * that takes a value consumes the next argument. Numbers go through two range-checked readers.
 * After the loop, the rules that join options are checked: 10-bit needs H.265, a bit depth is only
 * for the test pattern, and at most one way of choosing the receiver. The output is reset to
 * defaults first, so a failed parse leaves a partly filled struct next to the message. A repeated
 * option overwrites its earlier value.
 */
#include "tools/sender/sender_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Accepts only a whole base-10 integer in [low, high]; text after the digits, as in "30fps", fails
// because end must reach the terminator. The value is checked as a long before it is narrowed, so
// a port of "70000" is refused rather than wrapped. strtol skips leading whitespace, so " 30"
// passes.
bool read_int(const char* text, int32_t low, int32_t high, int32_t* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (*end != '\0' || v < low || v > high) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

bool read_seconds(const char* text, double* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  // !(v > 0) is written this way so that NaN, which fails every comparison, is refused along with
  // zero and negatives. The one-year bound (31,536,000 s) also refuses "inf".
  double v = strtod(text, &end);
  if (*end != '\0' || !(v > 0) || v > 86400.0 * 365) return false;
  *out = v;
  return true;
}

}  // namespace

const char* sender_usage() {
  return "Usage: lumivane-send [options]\n"
         "Casts a moving test pattern with a tone (or a media file) to a Lumivane receiver.\n"
         "\n"
         "Choosing the receiver (one of):\n"
         "  --list               list the receivers found on the network and exit\n"
         "  --url URL            the receiver's description URL (http://host:port/description.xml)\n"
         "  --code CODE          the projection code shown by the receiver (lower-case letters)\n"
         "  (none)               the first receiver found on the network\n"
         "\n"
         "Casting:\n"
         "  --file PATH          cast a media file (H.264 or H.265 video, any audio) instead of the test\n"
         "                       pattern; the video is sent as it is, in its own codec\n"
         "  --codec CODEC        video codec of the test pattern: h264 (default) or h265\n"
         "  --bit-depth BITS     test pattern bits per sample: 8 (default) or 10 (H.265 Main 10;\n"
         "                       needs --codec h265)\n"
         "  --duration SECONDS   stop after this many seconds (default: until Ctrl-C)\n"
         "  --size WxH           test pattern size (default 640x360)\n"
         "  --fps N              test pattern frame rate (default 30)\n"
         "  --stamp              draw each picture's capture time (wall clock, ms) as a stripe of blocks\n"
         "                       across its top, for glass-to-glass measurement\n"
         "  --key-frames MODE    test pattern key frames: every-second (default) or on-request\n"
         "                       (only at the start and when the receiver asks, as WebRTC senders do)\n"
         "  --no-retransmit      ignore the receiver's NACKs (no lost packet is sent again)\n"
         "  --rotate-at SECONDS  turn the test pattern (WxH becomes HxW) after this long,\n"
         "                       and back again as long after that\n"
         "\n"
         "Network:\n"
         "  --port PORT          port of our signaling endpoint (default 1985)\n"
         "  --address ADDR       our IPv4 address as the receiver reaches it (default: found)\n"
         "  --interface NAME     network interface for discovery (default: the first suitable)\n"
         "  --search SECONDS     how long discovery waits for answers (default 3)\n"
         "\n"
         "  --help               this text\n"
         "  --version            the version\n";
}

bool parse_sender_options(int argc, char** argv, SenderOptions* out, std::string* error) {
  *out = SenderOptions();
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Moves i onto the value, so the loop's own ++i then lands on the next option. When the option
    // is the last argument, it fails with the option's name in the message.
    auto value = [&](const char** v) {
      if (i + 1 >= argc) {
        *error = std::string("option ") + arg + " needs a value";
        return false;
      }
      *v = argv[++i];
      return true;
    };
    const char* v = nullptr;
    if (!strcmp(arg, "--help") || !strcmp(arg, "-h")) {
      out->help = true;
    } else if (!strcmp(arg, "--version")) {
      out->version = true;
    } else if (!strcmp(arg, "--list")) {
      out->list = true;
    } else if (!strcmp(arg, "--url")) {
      if (!value(&v)) return false;
      out->url = v;
    } else if (!strcmp(arg, "--code")) {
      if (!value(&v)) return false;
      out->code = v;
    } else if (!strcmp(arg, "--file")) {
      if (!value(&v)) return false;
      out->file = v;
    } else if (!strcmp(arg, "--interface")) {
      if (!value(&v)) return false;
      out->interface_name = v;
    } else if (!strcmp(arg, "--address")) {
      if (!value(&v)) return false;
      out->address = v;
    } else if (!strcmp(arg, "--port")) {
      if (!value(&v)) return false;
      if (!read_int(v, 1, 65535, &out->port)) {
        *error = std::string("bad port: ") + v;
        return false;
      }
    } else if (!strcmp(arg, "--duration")) {
      if (!value(&v)) return false;
      if (!read_seconds(v, &out->duration)) {
        *error = std::string("bad duration: ") + v;
        return false;
      }
    } else if (!strcmp(arg, "--rotate-at")) {
      if (!value(&v)) return false;
      if (!read_seconds(v, &out->rotate_at)) {
        *error = std::string("bad rotation time: ") + v;
        return false;
      }
    } else if (!strcmp(arg, "--search")) {
      if (!value(&v)) return false;
      if (!read_int(v, 1, 60, &out->search_seconds)) {
        *error = std::string("bad search time: ") + v;
        return false;
      }
    } else if (!strcmp(arg, "--fps")) {
      if (!value(&v)) return false;
      if (!read_int(v, 1, 60, &out->fps)) {
        *error = std::string("bad frame rate: ") + v;
        return false;
      }
    } else if (!strcmp(arg, "--stamp")) {
      out->stamp = true;
    } else if (!strcmp(arg, "--key-frames")) {
      if (!value(&v)) return false;
      if (!strcmp(v, "on-request")) {
        out->key_frames_on_request = true;
      } else if (!strcmp(v, "every-second")) {
        out->key_frames_on_request = false;
      } else {
        *error = std::string("bad key frame mode: ") + v + " (every-second or on-request)";
        return false;
      }
    } else if (!strcmp(arg, "--codec")) {
      if (!value(&v)) return false;
      if (!strcmp(v, "h264")) {
        out->codec = 0;
      } else if (!strcmp(v, "h265")) {
        out->codec = 1;
      } else {
        *error = std::string("bad codec: ") + v + " (h264 or h265)";
        return false;
      }
      // Records that --codec was named, even as the default h264, so that the run can refuse a
      // file whose own codec differs.
      out->codec_given = true;
    } else if (!strcmp(arg, "--bit-depth")) {
      if (!value(&v)) return false;
      // read_int admits 8 to 10, so 9 is refused separately.
      if (!read_int(v, 8, 10, &out->bit_depth) || out->bit_depth == 9) {
        *error = std::string("bad bit depth: ") + v + " (8 or 10)";
        return false;
      }
    } else if (!strcmp(arg, "--no-retransmit")) {
      out->retransmit = false;
    } else if (!strcmp(arg, "--size")) {
      if (!value(&v)) return false;
      int w = 0, h = 0;
      char tail = 0;
      // The trailing %c catches anything after the height: "640x360" converts 2 fields and passes,
      // while "640x360p" converts 3 and fails. (w | h) & 1 refuses an odd side: 641x360 has the
      // low bit set.
      if (sscanf(v, "%dx%d%c", &w, &h, &tail) != 2 || w < 64 || h < 64 || w > 3840 || h > 2160 || (w | h) & 1) {
        *error = std::string("bad size: ") + v + " (even WxH between 64x64 and 3840x2160)";
        return false;
      }
      out->width = w;
      out->height = h;
    } else {
      *error = std::string("unknown option: ") + arg + " (see --help)";
      return false;
    }
  }
  // These checks follow the loop, so order on the command line does not matter: "--bit-depth 10
  // --codec h265" passes.
  if (out->bit_depth == 10 && out->codec != 1) {
    *error = "--bit-depth 10 needs --codec h265";
    return false;
  }
  // A file with an explicit "--bit-depth 8" passes, since 8 is the default and cannot be told from
  // unset.
  if (!out->file.empty() && out->bit_depth != 8) {
    *error = "--bit-depth is for the test pattern: a file is sent as it is";
    return false;
  }
  // Zero chosen is valid: the run then casts to the first receiver found.
  int chosen = (out->list ? 1 : 0) + (out->url.empty() ? 0 : 1) + (out->code.empty() ? 0 : 1);
  if (chosen > 1) {
    *error = "choose at most one of --list, --url and --code";
    return false;
  }
  return true;
}
