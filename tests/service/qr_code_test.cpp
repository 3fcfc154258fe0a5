/*
 * Checks that makeQRcode writes web/qrcode.png as a 335-pixel square that an outside reader
 * decodes back to the given URL. It must refuse a null URL or one longer than 151 characters with
 * -1 and a diagnostic line, and it must fail when the web folder is missing. Each test runs in a
 * fresh ScratchCwd, so the relative image path lands in a throwaway directory. URLs of exact
 * lengths are built by padding a real connection URL with filler.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "service/connection_page.h"
#include "service_test_util.h"
#include "upnp/orvarender.h"

namespace {

// Width and height from the PNG's IHDR chunk (big-endian, right after the
// 8-byte signature and the chunk's length and type).
void png_size(const std::string& png, uint32_t* w, uint32_t* h) {
  // 24 bytes cover the 8-byte signature, the chunk's length and type, and both 4-byte size fields,
  // so reads at offsets 16 and 20 stay in range.
  ASSERT_GE(png.size(), 24u);
  ASSERT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  ASSERT_EQ(png.compare(12, 4, "IHDR"), 0);
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  *w = be32(16);
  *h = be32(20);
}

// What an independent reader makes of the image.
std::string zbar_decode(const std::string& path) {
  // Single quotes wrap the path for the shell, and stderr is discarded, so only the decoded
  // payload is read.
  std::string cmd = "zbarimg --quiet --raw '" + path + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "<popen failed>";
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // Trailing newlines and carriage returns from the reader are stripped, so the result can be
  // compared directly with the URL.
  return out;
}

std::string url_of_length(size_t length) {
  char base[256];
  orva_build_connection_url(base, sizeof(base), "cast.example.com", "192.168.1.100", 49152, "1f0c2a7e-5b3d",
                            "Lumivane", "6c1f0e9a4b7d42e8a35c9d10f2b8e471");
  std::string url = base;
  // The filler goes before the appid parameter, so every other field stays intact. The target
  // length must be at least the base URL's size: for example, a 140 target on a 120-character base
  // inserts 20 'x'.
  url.insert(url.find("&appid="), std::string(length - url.size(), 'x'));
  return url;
}

TEST(QrCode, ImageIs335SquareAndDecodesToTheUrl) {
  ScratchCwd cwd;
  // 151 is the longest accepted length, and 140 sits below it; both must produce the same image
  // size.
  for (size_t length : {size_t(140), size_t(151)}) {
    std::string url = url_of_length(length);
    ASSERT_EQ(url.size(), length);
    SCOPED_TRACE(url);
    ASSERT_EQ(makeQRcode(url.c_str()), 0);
    std::string png = read_file("web/qrcode.png");
    uint32_t w = 0, h = 0;
    png_size(png, &w, &h);
    EXPECT_EQ(w, 335u);  // (57 modules + 2 * 5 quiet) * 5 pixels
    EXPECT_EQ(h, 335u);
    EXPECT_EQ(zbar_decode(cwd.dir() + "/web/qrcode.png"), url);
  }
}

TEST(QrCode, UrlPast151CharactersIsRefused) {
  ScratchCwd cwd;
  PrintCapture log;
  std::string url = url_of_length(152);
  EXPECT_EQ(makeQRcode(url.c_str()), -1);
  EXPECT_FALSE(file_exists("web/qrcode.png"));
  EXPECT_TRUE(log.contains("makeQRcode strlen(strData) is large than 151, error."));
  EXPECT_TRUE(log.contains("makeQRcode strlen(strData)=152, strData=" + url + "."));

  EXPECT_EQ(makeQRcode(nullptr), -1);
  EXPECT_TRUE(log.contains("makeQRcode strData is NULL."));
}

TEST(QrCode, UnwritableWebRootFails) {
  ScratchCwd cwd;
  // Removing the empty web folder makes the image file impossible to open, and that must surface
  // as -1.
  ASSERT_EQ(rmdir("web"), 0);
  PrintCapture log;
  EXPECT_EQ(makeQRcode("http://cast.example.com/Remote"), -1);
  EXPECT_TRUE(log.contains("makeQRcode fopen_s error."));
}

}  // namespace
