// Where the front considers a request whole: the bytes it hands to libupnp
// and the answers it gives itself.
#include <gtest/gtest.h>

#include <string>

#include "upnp/http_front.h"

namespace {

// want holds the expected result of DmrFrontRequestLength. wantLength is checked only when want is
// 1.
struct FramingCase {
  const char* name;
  std::string bytes;
  int want;            // 0 incomplete, 1 whole, 400, 413
  size_t wantLength;   // for 1: where the request ends (0: at the end of bytes)
};

// 27 characters. "Content-Length: 5\r\n\r\nhello" adds 26, which gives the kHead.size() + 26
// expected for a whole request.
const std::string kHead = "POST /c HTTP/1.1\r\nHost: h\r\n";

TEST(HttpFraming, FindsTheEndOfEachRequest) {
  const std::string big(100, 'x');
  // The pipelined case ends after "GET / HTTP/1.1\r\n\r\n", which is 18 bytes. The chunk size
  // 0x20000 (131072) and 2000000 both exceed the 65536 body cap, so both give 413, and a header of
  // 20000 bytes exceeds the 16384 header cap.
  const FramingCase cases[] = {
      {"get, no body", "GET /d.xml HTTP/1.1\r\nHost: h\r\n\r\n", 1, 0},
      {"header cut short", "GET /d.xml HTTP/1.1\r\nHost: h\r\n", 0, 0},
      {"bare LF lines", "GET / HTTP/1.0\nA: b\n\n", 1, 0},
      {"pipelined bytes after the request are not part of it",
       "GET / HTTP/1.1\r\n\r\nGET /x HTTP/1.1\r\n\r\n", 1, 18},
      {"content-length, whole", kHead + "Content-Length: 5\r\n\r\nhello", 1, kHead.size() + 26},
      {"content-length, body short", kHead + "Content-Length: 5\r\n\r\nhell", 0, 0},
      {"content-length, case and blanks", kHead + "content-length:  3 \r\n\r\nabc", 1,
       kHead.size() + 26},
      {"content-length past the body cap", kHead + "Content-Length: 2000000\r\n\r\n", 413, 0},
      {"content-length with digits far past size_t",
       kHead + "Content-Length: 99999999999999999999999999\r\n\r\n", 413, 0},
      {"content-length not a number", kHead + "Content-Length: 5x\r\n\r\nhello", 400, 0},
      {"content-length given twice, different", kHead +
       "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400, 0},
      {"chunked, whole with trailer", kHead +
       "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\nT: v\r\n\r\n", 1,
       0},
      {"chunked, last chunk missing", kHead +
       "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", 0, 0},
      {"chunked, size not hex", kHead + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n", 400,
       0},
      {"chunked, chunk longer than said", kHead +
       "Transfer-Encoding: chunked\r\n\r\n2\r\nhello\r\n0\r\n\r\n", 400, 0},
      {"chunked past the body cap", kHead + "Transfer-Encoding: chunked\r\n\r\n20000\r\n", 413,
       0},
      {"other transfer coding", kHead + "Transfer-Encoding: gzip\r\n\r\n", 400, 0},
      {"empty request line", "\r\nHost: h\r\n\r\n", 400, 0},
      {"header past the cap, unfinished", "GET / HTTP/1.1\r\nX: " + std::string(20000, 'h'),
       400, 0},
  };
  for (const FramingCase& c : cases) {
    size_t length = 0;
    // The fourth argument is the header cap and the fifth the body cap, going by which cases give
    // 400 and 413.
    EXPECT_EQ(c.want, DmrFrontRequestLength(c.bytes.data(), c.bytes.size(), 16384, 65536,
                                            &length))
        << c.name;
    if (c.want == 1) {
      EXPECT_EQ(c.wantLength != 0 ? c.wantLength : c.bytes.size(), length) << c.name;
    }
  }
}

// A request arriving a byte at a time is whole exactly at its last byte.
TEST(HttpFraming, WholeOnlyAtTheLastByte) {
  const std::string r = kHead + "Transfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n";
  // Every prefix, including the empty one, must report incomplete; n stops one byte short of the
  // whole request.
  for (size_t n = 0; n < r.size(); ++n) {
    size_t length = 0;
    ASSERT_EQ(0, DmrFrontRequestLength(r.data(), n, 16384, 65536, &length)) << n;
  }
  size_t length = 0;
  EXPECT_EQ(1, DmrFrontRequestLength(r.data(), r.size(), 16384, 65536, &length));
  EXPECT_EQ(r.size(), length);
}

}  // namespace
