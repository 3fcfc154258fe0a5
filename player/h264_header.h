// ZephH264Header: picture size and frame rate of an H.264 stream, read from its
// sequence parameter set (ITU-T H.264 7.3.2.1.1 with scaling lists and the VUI
// timing of E.1.1). Plain code over bytes; safe on truncated or hostile input.
#pragma once

#include <cstdint>

class ZephH264Header {
 public:
  // Results; frameRate stays 10 when the SPS carries no timing information.
  int32_t width = 0;
  int32_t height = 0;
  int32_t frameRate = 10;

  // nal: one SPS NAL unit, starting with its header byte, without a start code
  // and still carrying emulation-prevention bytes. 0 on success, else an error
  // code (the results are then left as they were).
  int32_t parseSps(const uint8_t* nal, int32_t size);
};
