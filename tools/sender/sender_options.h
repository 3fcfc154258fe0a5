// Command line of lumivane-send.
#pragma once

#include <cstdint>
#include <string>

struct SenderOptions {
  bool help = false;
  bool version = false;          // print the version and exit
  bool list = false;             // only list the receivers found by SSDP
  std::string url;               // description URL of the receiver
  std::string code;              // projection code of the receiver
  std::string file;              // media file to cast instead of the test pattern
  std::string interface_name;    // network interface for UPnP (empty: the first suitable)
  std::string address;           // our address as the receiver should reach it (empty: found)
  int32_t port = 1985;           // signaling port we serve
  double duration = 0;           // seconds of casting, 0 until Ctrl-C
  int32_t search_seconds = 3;    // how long --list and discovery wait for answers
  int32_t width = 640;           // test pattern size
  int32_t height = 360;
  int32_t fps = 30;
  bool stamp = false;  // draw each picture's capture time into it (frame_stamp.h)
  bool key_frames_on_request = false;  // test pattern: key frames only at the start and on PLI
  bool retransmit = true;              // answer the receiver's NACKs
  // Seconds into the cast at which the test pattern turns (width and height
  // swap: new parameter sets and a key frame on the same track), and turns
  // back as long again later; 0 never.
  double rotate_at = 0;
  // Video codec of the test pattern: 0 H.264, 1 H.265; a file keeps its own,
  // and naming another one for a file is an error.
  int32_t codec = 0;
  bool codec_given = false;
  int32_t bit_depth = 8;  // test pattern: 8, or 10 (H.265 Main 10)
};

// Fills out from argv. Returns false with a one-line message in *error when
// the command line is not usable.
bool parse_sender_options(int argc, char** argv, SenderOptions* out, std::string* error);

// The --help text: every option.
const char* sender_usage();
