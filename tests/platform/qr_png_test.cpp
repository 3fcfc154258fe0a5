/*
 * Encodes text with zeph_qr_png_encode and reads the width and height from the PNG's IHDR chunk,
 * at offsets 16 and 20 after the 8-byte signature and the chunk's length and type. The expected
 * side is (17 + 4·version + 2·quiet) × scale pixels. The second test checks that data one byte
 * over the capacity is refused instead of moving to a larger version, and that a scale of zero is
 * refused.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/qr_png.h"

namespace {

// Big-endian read of four bytes, as PNG stores its integers; callers make sure at + 3 is in range.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

TEST(QrPng, SymbolSizeFollowsVersionQuietZoneAndScale) {
  const struct {
    int32_t version, quiet, scale;
    uint32_t pixels;
  } cases[] = {
      {10, 5, 5, 335},  // 57 modules
      {1, 4, 1, 29},    // 21 modules (11 bytes at most)
      {10, 0, 2, 114},
  };
  // Version 10: 57 modules, (57 + 10) × 5 = 335. Version 1: 21 modules, (21 + 8) × 1 = 29. Version
  // 10 with no quiet zone: 57 × 2 = 114.
  for (const auto& c : cases) {
    // Version 1 gets the short text because it fits within that version's capacity.
    const std::string text = c.version == 1 ? "Lumivane" : "http://cast.example.com/Remote";
    ZephQrPngOptions o;
    o.version = c.version;
    o.quietZone = c.quiet;
    o.pixelsPerModule = c.scale;
    std::vector<uint8_t> png;
    char error[64] = "";
    ASSERT_EQ(zeph_qr_png_encode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), o, &png, error,
                                 sizeof(error)),
              0)
        << error;
    // 33 bytes are the signature plus a complete IHDR chunk, so both fields read below exist.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(be32(png, 16), c.pixels);
    EXPECT_EQ(be32(png, 20), c.pixels);
  }
}

TEST(QrPng, DataBeyondTheVersionIsRefusedNotGrown) {
  ZephQrPngOptions o;  // version 10, level Q: 151 bytes in byte mode
  std::vector<uint8_t> png;
  char error[64] = "";
  // 151 bytes sits exactly at capacity, and 152 is one byte over.
  std::string fits(151, 'a'), over(152, 'a');
  EXPECT_EQ(zeph_qr_png_encode(reinterpret_cast<const uint8_t*>(fits.data()), fits.size(), o, &png, error,
                               sizeof(error)),
            0);
  EXPECT_EQ(zeph_qr_png_encode(reinterpret_cast<const uint8_t*>(over.data()), over.size(), o, &png, error,
                               sizeof(error)),
            -1);
  EXPECT_STRNE(error, "");
  o.pixelsPerModule = 0;
  // A scale of zero fails even with 10 bytes that fit easily.
  EXPECT_EQ(zeph_qr_png_encode(reinterpret_cast<const uint8_t*>(fits.data()), 10, o, &png, error, sizeof(error)), -1);
}

}  // namespace
