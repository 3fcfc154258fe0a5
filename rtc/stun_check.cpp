/*
 * Handles STUN checks with stricter parsing than stun.cpp. zeph_stun_parse validates the header
 * and every attribute boundary, allows only FINGERPRINT after MESSAGE-INTEGRITY, and verifies the
 * FINGERPRINT CRC as it goes. zeph_stun_answer_check turns a received Binding request into a
 * sealed success response, a 400/401 error response, or nothing, written into the caller's buffer.
 * zeph_stun_accept_response checks a success response against the stored request. Both use
 * zeph_stun_verify for the HMAC, and success responses are sealed with zeph_stun_seal.
 */
#include "rtc/stun_check.h"

#include <openssl/crypto.h>

#include <cstring>

#include "base/utils.h"
#include "rtc/errors.h"
#include "rtc/stun.h"

namespace {

constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
// Binding error response type; the only type write_error emits.
constexpr uint16_t kBindingError = 0x0111;
// ERROR-CODE attribute type.
constexpr uint16_t kErrorCode = 0x0009;
constexpr int32_t kIntegritySize = 20;
constexpr uint32_t kFingerprintXor = 0x5354554E;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Appends one attribute (type, length, value, zero padding to 4 bytes).
bool put_attribute(uint8_t* out, int32_t capacity, int32_t* used, uint16_t type, const void* value, int32_t length) {
  // Checks room for the padded attribute before writing anything, zeroes the padding, and advances
  // *used past the whole attribute.
  const int32_t padded = (length + 3) & ~3;
  if (*used + 4 + padded > capacity) return false;
  uint8_t* p = out + *used;
  zeph_write_be16(p, type);
  zeph_write_be16(p + 2, static_cast<uint16_t>(length));
  if (length > 0) memcpy(p + 4, value, static_cast<size_t>(length));
  memset(p + 4 + length, 0, static_cast<size_t>(padded - length));
  *used += 4 + padded;
  return true;
}

// Header of a response to `request`: same transaction id, length fixed later.
bool put_header(uint8_t* out, int32_t capacity, int32_t* used, uint16_t type, const ZephStunParsed& request) {
  // Checks only for 20 bytes and resets *used to 20, so each call starts a new message in out.
  if (capacity < kZephStunHeaderSize) return false;
  zeph_write_be16(out, type);
  zeph_write_be16(out + 2, 0);
  zeph_write_be32(out + 4, kZephStunMagicCookie);
  memcpy(out + 8, request.transaction_id, 12);
  *used = kZephStunHeaderSize;
  return true;
}

// 401 and 400 carry no MESSAGE-INTEGRITY (the peer's key is what failed, or
// missing), only FINGERPRINT (RFC 8489 §9.1.3).
int32_t write_error(const ZephStunParsed& request, int32_t code, const char* reason, uint8_t* out, int32_t capacity,
                    int32_t* out_length) {
  int32_t used = 0;
  // The ERROR-CODE value is two zero bytes, then the class (hundreds), then the number: 401
  // becomes 4, 1. The reason follows unpadded. The 64-byte buffer holds the two reasons passed in
  // this file.
  uint8_t value[64] = {0, 0, static_cast<uint8_t>(code / 100), static_cast<uint8_t>(code % 100)};
  const int32_t reason_length = static_cast<int32_t>(strlen(reason));
  memcpy(value + 4, reason, static_cast<size_t>(reason_length));
  if (!put_header(out, capacity, &used, kBindingError, request) ||
      !put_attribute(out, capacity, &used, kErrorCode, value, 4 + reason_length) || used + 8 > capacity) {
    // A response that does not fit is dropped, and *out_length stays at 0.
    return kZephStunCheckDropped;
  }
  // The length already counts the 8-byte FINGERPRINT when the CRC is taken, as seal does.
  zeph_write_be16(out + 2, static_cast<uint16_t>(used - kZephStunHeaderSize + 8));
  uint8_t crc[4];
  zeph_write_be32(crc, zeph_stun_crc32(out, used) ^ kFingerprintXor);
  put_attribute(out, capacity, &used, kZephStunFingerprint, crc, 4);
  *out_length = used;
  return kZephStunCheckRejected;
}

}  // namespace

// Standard CRC-32; empty input gives 0.
uint32_t zeph_stun_crc32(const uint8_t* data, int32_t length) {
  // Reflected polynomial 0x04C11DB7 (0xEDB88320), initial value and final XOR
  // 0xFFFFFFFF (RFC 8489 §14.7).
  static uint32_t table[256];
  // The static lambda builds the table once, and C++ serialises this initialisation across
  // threads.
  static bool ready = [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return true;
  }();
  (void)ready;
  uint32_t crc = 0xFFFFFFFFu;
  for (int32_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void zeph_stun_xor_mapped_ipv4(uint32_t ipv4, uint16_t port, uint8_t out[8]) {
  //  0                   1                   2                   3
  // |0 0 0 0 0 0 0 0|    Family     |         X-Port                |
  // |                 X-Address (32 bits, IPv4)                     |
  out[0] = 0;
  out[1] = 0x01;
  zeph_write_be16(out + 2, static_cast<uint16_t>(port ^ (kZephStunMagicCookie >> 16)));
  zeph_write_be32(out + 4, ipv4 ^ kZephStunMagicCookie);
}

int32_t zeph_stun_parse(const uint8_t* bytes, int32_t length, ZephStunParsed* out) {
  // Every failure returns kZephErrorStun. out is zeroed first, so absent offsets read -1 and flags
  // read 0.
  if (!bytes || !out || length < kZephStunHeaderSize) return kZephErrorStun;
  memset(out, 0, sizeof(*out));
  out->integrity_offset = -1;
  out->fingerprint_offset = -1;
  // The two top bits are zero, the length covers exactly the attributes and
  // is a multiple of 4, the cookie is there.
  const int32_t body = be16(bytes + 2);
  // For example, a 28-byte packet must declare length 8.
  if ((bytes[0] & 0xC0) != 0 || body + kZephStunHeaderSize != length || (body & 3) != 0 ||
      be32(bytes + 4) != kZephStunMagicCookie) {
    return kZephErrorStun;
  }
  out->message_type = be16(bytes);
  memcpy(out->transaction_id, bytes + 8, 12);
  int32_t at = kZephStunHeaderSize;
  while (at < length) {
    // Unlike walk, leftover bytes too short for an attribute header reject the message.
    if (length - at < 4) return kZephErrorStun;
    const uint16_t type = be16(bytes + at);
    const int32_t len = be16(bytes + at + 2);
    const int32_t padded = (len + 3) & ~3;
    // The padded value must fit, so a final attribute without padding is rejected.
    if (at + 4 + padded > length) return kZephErrorStun;
    const uint8_t* value = bytes + at + 4;
    // Only FINGERPRINT may follow MESSAGE-INTEGRITY, and nothing follows it.
    if (out->fingerprint_offset >= 0) return kZephErrorStun;
    if (out->integrity_offset >= 0 && type != kZephStunFingerprint) return kZephErrorStun;
    switch (type) {
      case kZephStunUsername:
        out->username = value;
        out->username_length = len;
        break;
      case kZephStunMessageIntegrity:
        if (len != kIntegritySize) return kZephErrorStun;
        out->integrity_offset = at;
        break;
      case kZephStunFingerprint: {
        if (len != 4) return kZephErrorStun;
        // The CRC covers every byte before the FINGERPRINT attribute, and the header length
        // already counts it because body must equal length - 20.
        if (be32(value) != (zeph_stun_crc32(bytes, at) ^ kFingerprintXor)) return kZephErrorStun;
        out->fingerprint_offset = at;
        break;
      }
      case kZephStunXorMappedAddress:
        // Only the IPv4 family with an 8-byte value is decoded; other values are ignored without
        // error.
        if (len == 8 && value[1] == 0x01) {
          out->has_mapped = 1;
          out->mapped_port = static_cast<uint16_t>(be16(value + 2) ^ (kZephStunMagicCookie >> 16));
          out->mapped_ipv4 = be32(value + 4) ^ kZephStunMagicCookie;
        }
        break;
      case kErrorCode:
        if (len < 4) return kZephErrorStun;
        // The class is masked to 3 bits, so bytes 4 and 1 give 401.
        out->error_code = (value[2] & 7) * 100 + value[3];
        break;
      case kZephStunPriority:
        if (len != 4) return kZephErrorStun;
        out->priority = be32(value);
        break;
      case kZephStunUseCandidate:
        out->use_candidate = 1;
        break;
      case kZephStunIceControlled:
        out->ice_controlled = 1;
        break;
      case kZephStunIceControlling:
        out->ice_controlling = 1;
        break;
      default:
        break;
    }
    at += 4 + padded;
  }
  return 0;
}

int32_t zeph_stun_verify(const uint8_t* bytes, const ZephStunParsed* p, const char* key) {
  // Needs a MESSAGE-INTEGRITY and a non-empty key. The prefix is copied to the stack so its length
  // field can be rewritten; an offset beyond kZephStunMessageSize is rejected.
  if (!bytes || !p || p->integrity_offset < 0 || !key || !key[0]) return kZephErrorStun;
  // HMAC-SHA1 over everything before the attribute, with the header's length
  // counting up to the end of MESSAGE-INTEGRITY (RFC 8489 §14.5).
  uint8_t prefix[kZephStunMessageSize];
  if (p->integrity_offset > static_cast<int32_t>(sizeof(prefix))) return kZephErrorStun;
  memcpy(prefix, bytes, static_cast<size_t>(p->integrity_offset));
  zeph_write_be16(prefix + 2, static_cast<uint16_t>(p->integrity_offset - kZephStunHeaderSize + 4 + kIntegritySize));
  uint8_t digest[64];
  uint32_t digest_length = 0;
  if (zeph_hmac("sha1", key, static_cast<int32_t>(strlen(key)), prefix, p->integrity_offset, digest, &digest_length) !=
          0 ||
      digest_length != kIntegritySize ||
      CRYPTO_memcmp(digest, bytes + p->integrity_offset + 4, kIntegritySize) != 0) {
    return kZephErrorStun;
  }
  return 0;
}

// Outcomes: Dropped with *out_length 0 for anything unparsable, anything that is not a Binding
// request, or anything without FINGERPRINT. A request missing USERNAME or MESSAGE-INTEGRITY gets a
// 400. A wrong fragment or HMAC gets a 401. Otherwise the result is Accepted with a success
// response.
int32_t zeph_stun_answer_check(const uint8_t* bytes, int32_t length, const char* local_ufrag, const char* local_pwd,
                               uint32_t peer_ipv4, uint16_t peer_port, uint8_t* out, int32_t capacity,
                               int32_t* out_length) {
  *out_length = 0;
  ZephStunParsed p;
  if (zeph_stun_parse(bytes, length, &p) != 0 || p.message_type != kBindingRequest) return kZephStunCheckDropped;
  // ICE checks carry FINGERPRINT (RFC 8445 §7.2.2): without it this is not a
  // check meant for us.
  if (p.fingerprint_offset < 0) return kZephStunCheckDropped;
  if (!p.username || p.integrity_offset < 0) return write_error(p, 400, "Bad Request", out, capacity, out_length);
  const size_t want = local_ufrag ? strlen(local_ufrag) : 0;
  // The username must start with the local fragment followed by ':'. With local "abcd",
  // "abcd:wxyz" passes, while "abcd" alone and "abcde:x" fail.
  const bool ours = want > 0 && static_cast<size_t>(p.username_length) > want && p.username[want] == ':' &&
                    memcmp(p.username, local_ufrag, want) == 0;
  if (!ours || zeph_stun_verify(bytes, &p, local_pwd) != 0) {
    return write_error(p, 401, "Unauthorized", out, capacity, out_length);
  }
  int32_t used = 0;
  uint8_t mapped[8];
  zeph_stun_xor_mapped_ipv4(peer_ipv4, peer_port, mapped);
  // The success response copies the transaction id, encodes the caller-given peer address and is
  // sealed with the local password. Running out of room drops the check.
  if (!put_header(out, capacity, &used, kBindingSuccess, p) ||
      !put_attribute(out, capacity, &used, kZephStunXorMappedAddress, mapped, 8) ||
      zeph_stun_seal(out, capacity, &used, local_pwd) != 0) {
    return kZephStunCheckDropped;
  }
  *out_length = used;
  return kZephStunCheckAccepted;
}

// Returns kZephErrorStun, or zeph_stun_verify's result. Because the strict parse runs first, a
// FINGERPRINT, if present, must also be valid.
int32_t zeph_stun_accept_response(const uint8_t* bytes, int32_t length, const uint8_t* request, int32_t request_length,
                                  const char* remote_pwd) {
  ZephStunParsed p;
  if (zeph_stun_parse(bytes, length, &p) != 0 || p.message_type != kBindingSuccess) return kZephErrorStun;
  if (!request || request_length < kZephStunHeaderSize || memcmp(p.transaction_id, request + 8, 12) != 0) {
    return kZephErrorStun;
  }
  return zeph_stun_verify(bytes, &p, remote_pwd);
}
