// QR symbol as a PNG image (libqrencode + libpng): the stand-in for the QR
// library the product was designed with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum ZephQrLevel : int32_t { ZEPH_QR_LEVEL_L = 0, ZEPH_QR_LEVEL_M = 1, ZEPH_QR_LEVEL_Q = 2, ZEPH_QR_LEVEL_H = 3 };

struct ZephQrPngOptions {
  int32_t version = 10;        // exact symbol version; data that does not fit fails
  ZephQrLevel level = ZEPH_QR_LEVEL_Q;
  int32_t quietZone = 5;       // light modules around the symbol
  int32_t pixelsPerModule = 5;
};

// Encodes data in 8-bit byte mode with an automatic mask and renders a 1-bit
// grey PNG (dark modules black). 0 with the file bytes in png, or -1 with a
// reason in error.
int32_t zeph_qr_png_encode(const uint8_t* data, size_t length, const ZephQrPngOptions& options,
                           std::vector<uint8_t>* png, char* error, int32_t error_size);
