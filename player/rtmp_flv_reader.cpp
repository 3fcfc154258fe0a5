/*
 * Reads an FLV stream tag by tag, through the caller's read function, into one buffer sized once
 * at construction. The first call to next reads the file header and skips its extra bytes and the
 * first previous-tag-size. Every tag is then returned with its body in that buffer, so the next
 * call overwrites the body.
 */
#include "player/rtmp_flv_reader.h"

#include "base/log.h"

namespace {

constexpr int32_t kFileHeaderBytes = 9;
constexpr int32_t kTagHeaderBytes = 11;
constexpr int32_t kPreviousSizeBytes = 4;

uint32_t be24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }

}  // namespace

ZephFlvReader::ZephFlvReader(ZephFlvRead read, void* user, int32_t maxTagBytes)
    : read_(read), user_(user), capacity_(maxTagBytes > 0 ? maxTagBytes : 1),
      buffer_(new uint8_t[static_cast<size_t>(capacity_)]) {}

ZephFlvReader::~ZephFlvReader() { delete[] buffer_; }

bool ZephFlvReader::readFully(uint8_t* buf, int32_t size) {
  return size == 0 || (read_ && read_(user_, buf, size) == size);
}

// "FLV" version flags data-offset:4, then the first previous-tag-size.
int32_t ZephFlvReader::readHeader() {
  uint8_t header[kFileHeaderBytes];
  if (!readFully(header, kFileHeaderBytes)) return ZEPH_FLV_END;
  if (header[0] != 'F' || header[1] != 'L' || header[2] != 'V')
    return zeph_error(ZEPH_FLV_INVALID, "rtmp: the stream is not FLV");
  // The data offset is big-endian 32-bit: byte 5 is the top byte and bytes 6 to 8 follow via be24.
  // An offset of 9 means no extra header bytes, so only the 4-byte previous-tag-size is skipped.
  uint32_t offset = (uint32_t(header[5]) << 24) | be24(header + 6);
  if (offset < kFileHeaderBytes || offset > 1024) return zeph_error(ZEPH_FLV_INVALID, "rtmp: bad FLV header");
  uint8_t skip[1024];
  if (!readFully(skip, static_cast<int32_t>(offset) - kFileHeaderBytes + kPreviousSizeBytes)) return ZEPH_FLV_END;
  headerRead_ = true;
  return ZEPH_FLV_OK;
}

// Tag: type:1 size:3 timestamp:3 timestamp-extension:1 stream-id:3 body,
// then previous-tag-size:4.
int32_t ZephFlvReader::next(ZephFlvTag* tag) {
  if (!headerRead_) {
    int32_t rc = readHeader();
    if (rc != ZEPH_FLV_OK) return rc;
  }
  uint8_t header[kTagHeaderBytes];
  if (!readFully(header, kTagHeaderBytes)) return ZEPH_FLV_END;
  int32_t size = static_cast<int32_t>(be24(header + 1));
  // header[7] supplies the top 8 bits above the 24-bit stamp, giving 32-bit milliseconds.
  int64_t timestamp = static_cast<int64_t>((uint32_t(header[7]) << 24) | be24(header + 4));
  if (size > capacity_) {
    // An oversized tag is drained in buffer-sized reads, its trailing size field included, so the
    // stream stays aligned on the next tag header.
    int32_t left = size + kPreviousSizeBytes;
    while (left > 0) {
      int32_t step = left < capacity_ ? left : capacity_;
      if (!readFully(buffer_, step)) return ZEPH_FLV_END;
      left -= step;
    }
    zeph_log(ZEPH_LOG_WARNING, "rtmp: tag of %d bytes skipped", size);
    return ZEPH_FLV_SKIPPED;
  }
  if (!readFully(buffer_, size)) return ZEPH_FLV_END;
  uint8_t previous[kPreviousSizeBytes];
  if (!readFully(previous, kPreviousSizeBytes)) return ZEPH_FLV_END;
  if (tag) {
    tag->type = header[0] & 0x1f;
    tag->size = size;
    tag->timestamp = timestamp;
    tag->body = buffer_;
  }
  return ZEPH_FLV_OK;
}
