/*
 * Encodes bytes with libqrencode at exactly the requested version and level, rasterises the module
 * grid into a 1-bit grey bitmap with quiet zone and scaling, and has libpng write it through a
 * callback into the caller's vector. zeph_qr_png_encode checks options and the resulting version,
 * write_png builds the bitmap, and write_rows runs libpng under setjmp.
 */
#include "platform/qr_png.h"

#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace {

// libpng write callback: the io pointer is the vector given to png_set_write_fn, so bytes are
// appended in output order.
void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Output goes to memory, so there is nothing to flush.
void flush_nothing(png_structp) {}

// Any value other than L, M and H maps to Q, the default level.
QRecLevel to_qrencode(ZephQrLevel level) {
  switch (level) {
    case ZEPH_QR_LEVEL_L: return QR_ECLEVEL_L;
    case ZEPH_QR_LEVEL_M: return QR_ECLEVEL_M;
    case ZEPH_QR_LEVEL_H: return QR_ECLEVEL_H;
    default: return QR_ECLEVEL_Q;
  }
}

// libpng reports errors by longjmp: nothing in here has a destructor.
__attribute__((noinline)) int32_t write_rows(png_bytep* rows, uint32_t pixels, std::vector<uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return -1;
  png_infop info = png_create_info_struct(png);
  // setjmp returns nonzero when libpng jumps back on an error; both structs are then freed and -1
  // returned, and a null info struct takes the same path.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return -1;
  }
  png_set_write_fn(png, out, append_bytes, flush_nothing);
  // One-bit grey: a set bit is white and a clear bit black, matching the 0xff fill and the cleared
  // dark bits in write_png.
  png_set_IHDR(png, info, pixels, pixels, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return 0;
}

// Renders the symbol; the rows are prepared before libpng runs so that its
// longjmp error path skips no destructor.
int32_t write_png(const QRcode* code, const ZephQrPngOptions& o, std::vector<uint8_t>* out) {
  // With the defaults a version 10 symbol is 57 modules wide; a quiet zone of 5 on each side makes
  // 67 modules, times 5 gives 335 pixels, packed into 42 bytes per row.
  const int32_t modules = code->width + 2 * o.quietZone;
  const uint32_t pixels = static_cast<uint32_t>(modules * o.pixelsPerModule);
  const size_t row_bytes = (pixels + 7) / 8;
  // Every pixel starts white and only dark modules are cleared, so the quiet zone needs no work of
  // its own.
  std::vector<uint8_t> image(row_bytes * pixels, 0xff);
  std::vector<png_bytep> rows(pixels);
  for (uint32_t y = 0; y < pixels; ++y) {
    uint8_t* row = image.data() + y * row_bytes;
    rows[y] = row;
    // Maps the pixel row to a module row; negative or past-width values lie in the quiet zone and
    // stay white.
    int32_t my = static_cast<int32_t>(y) / o.pixelsPerModule - o.quietZone;
    if (my < 0 || my >= code->width) continue;
    for (uint32_t x = 0; x < pixels; ++x) {
      int32_t mx = static_cast<int32_t>(x) / o.pixelsPerModule - o.quietZone;
      if (mx < 0 || mx >= code->width) continue;
      // Bit 0 of a module byte marks it dark; pixel x lives in byte x / 8, most significant bit
      // first.
      if (code->data[my * code->width + mx] & 1) row[x / 8] &= static_cast<uint8_t>(~(0x80u >> (x % 8)));
    }
  }

  return write_rows(rows.data(), pixels, out);
}

}  // namespace

int32_t zeph_qr_png_encode(const uint8_t* data, size_t length, const ZephQrPngOptions& options,
                           std::vector<uint8_t>* png, char* error, int32_t error_size) {
  auto fail = [&](const char* reason) {
    if (error != nullptr && error_size > 0) snprintf(error, static_cast<size_t>(error_size), "%s", reason);
    return -1;
  };
  if (data == nullptr || png == nullptr) return fail("no data");
  if (options.version < 1 || options.version > 40 || options.quietZone < 0 || options.pixelsPerModule < 1) {
    return fail("bad symbol options");
  }
  png->clear();
  // Cleared first so that ERANGE afterwards can only come from the encode call, which libqrencode
  // sets for input too large.
  errno = 0;
  QRcode* code = QRcode_encodeData(static_cast<int>(length), data, options.version, to_qrencode(options.level));
  if (code == nullptr) return fail(errno == ERANGE ? "data too large" : "encoding failed");
  // libqrencode grows the version when the data needs it; the symbol size is
  // part of what the caller asked for.
  if (code->version != options.version) {
    QRcode_free(code);
    return fail("data too large for the symbol version");
  }
  int32_t rc = write_png(code, options, png);
  QRcode_free(code);
  if (rc != 0) return fail("PNG writing failed");
  return 0;
}
