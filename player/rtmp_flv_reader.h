// ZephFlvReader: the tags of an FLV byte stream (what libavformat's rtmp
// protocol delivers when it plays), pulled through a read function. The tag
// buffer is reserved once; tags larger than it are skipped.
#pragma once

#include <cstddef>
#include <cstdint>

struct ZephFlvTag {
  int32_t type = 0;       // 8 audio, 9 video, 18 script data
  int32_t size = 0;       // body bytes
  int64_t timestamp = 0;  // milliseconds (32 bits with the extension byte)
  const uint8_t* body = nullptr;  // valid until the next call
};

// Fills buf with exactly `size` bytes: returns size, or a smaller count / a
// negative value at the end of the stream or on an error.
typedef int32_t (*ZephFlvRead)(void* user, uint8_t* buf, int32_t size);

enum : int32_t {
  ZEPH_FLV_OK = 0,
  ZEPH_FLV_SKIPPED = 1,   // a tag too large for the buffer was passed over
  ZEPH_FLV_END = -1,      // the stream ended or the read failed
  ZEPH_FLV_INVALID = -2,  // not an FLV stream
};

class ZephFlvReader {
 public:
  ZephFlvReader(ZephFlvRead read, void* user, int32_t maxTagBytes);
  ~ZephFlvReader();
  ZephFlvReader(const ZephFlvReader&) = delete;
  ZephFlvReader& operator=(const ZephFlvReader&) = delete;

  // The next tag; the file header is read first, on the first call.
  int32_t next(ZephFlvTag* tag);

 private:
  bool readFully(uint8_t* buf, int32_t size);
  int32_t readHeader();

  ZephFlvRead read_;
  void* user_;
  int32_t capacity_;
  uint8_t* buffer_;
  bool headerRead_ = false;
};
