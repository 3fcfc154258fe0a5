/*
 * Builds, sends and checks the ICE-lite STUN traffic of one session. Outgoing messages are
 * assembled with a ZephBuffer cursor (header, USERNAME, then address or role attributes) and
 * passed to zeph_stun_seal, which appends MESSAGE-INTEGRITY and FINGERPRINT and rewrites the
 * header length for each. Incoming messages first go through walk, which records the attributes of
 * interest, then through the username rule or the transaction-id rule, and finally through
 * verify_integrity, which recomputes the HMAC. zeph_stun_build_request stores the request on the
 * session, and zeph_stun_check_response compares responses against that stored copy, so the build
 * has to happen first.
 */
#include "rtc/stun.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "rtc/errors.h"
#include "rtc/host_address.h"
#include "base/log.h"
#include "rtc/sdp_list.h"
#include "rtc/session.h"
#include "rtc/stun_check.h"
#include "base/utils.h"
#include "base/buffer.h"

namespace {

// Size of an HMAC-SHA1 value, the only MESSAGE-INTEGRITY length this file writes or accepts.
constexpr int32_t kIntegritySize = 20;
// XORed into the CRC-32 before it is written as the FINGERPRINT value.
constexpr uint32_t kFingerprintXor = 0x5354554E;

// Overwrites bytes 2-3, the header's length field, which counts only the bytes after the 20-byte
// header.
void set_length_field(uint8_t* message, int32_t value) { zeph_write_be16(message + 2, static_cast<uint16_t>(value)); }

// Attribute: type, length, value, zero padding to a multiple of 4.
bool write_attribute(ZephBuffer* b, uint16_t type, const void* value, int32_t length) {
  // Rounds up to a multiple of 4: length 5 gives 8, and length 8 stays 8. The require check covers
  // the 4-byte type/length prefix plus the padded value, so nothing is written when the attribute
  // does not fit.
  int32_t padded = (length + 3) & ~3;
  if (!zeph_buffer_require(b, 4 + padded)) return false;
  zeph_buffer_write_u16(b, type);
  zeph_buffer_write_u16(b, static_cast<uint16_t>(length));
  if (length > 0) zeph_buffer_write_bytes(b, value, length);
  for (int32_t i = length; i < padded; ++i) zeph_buffer_write_u8(b, 0);
  return true;
}

// The length field starts at 0; zeph_stun_seal sets it once every attribute is in place.
bool write_header(ZephBuffer* b, uint16_t type, const uint8_t transaction_id[12]) {
  if (!zeph_buffer_require(b, kZephStunHeaderSize)) return false;
  zeph_buffer_write_u16(b, type);
  zeph_buffer_write_u16(b, 0);
  zeph_buffer_write_u32(b, kZephStunMagicCookie);
  zeph_buffer_write_bytes(b, transaction_id, 12);
  return true;
}

// USERNAME on our messages is "remote:local", with the peer's fragment first: remote "ab12" and
// local "cd34" give "ab12:cd34" (9 bytes). A result of 64 characters or more fails instead of
// being truncated.
bool write_username(ZephBuffer* b, const ZephStunMessage* m) {
  char username[64];
  int n = snprintf(username, sizeof(username), "%s:%s", m->remote_ufrag, m->local_ufrag);
  if (n < 0 || n >= static_cast<int>(sizeof(username))) return false;
  return write_attribute(b, kZephStunUsername, username, n);
}

// What a walk over a received message found.
struct Parsed {
  const uint8_t* username = nullptr;
  int32_t username_length = 0;
  int32_t integrity_offset = -1;  // offset of the MESSAGE-INTEGRITY attribute
  const uint8_t* integrity = nullptr;
  int32_t integrity_length = 0;
  int32_t use_candidate = 0;
  int32_t ice_controlled = 0;
  int32_t ice_controlling = 0;
};

// Requires the header length field to equal length - 20, then steps through the attributes without
// checking the cookie, the type bits or the attribute order. A later USERNAME overwrites an
// earlier one. When fewer than 4 bytes remain, the loop ends without error.
int32_t walk(const uint8_t* bytes, int32_t length, Parsed* out) {
  if (!bytes || length < kZephStunHeaderSize) {
    return zeph_error(kZephErrorStun, "ERROR_RTC_STUN invalid stun packet, size=%d", length);
  }
  ZephBuffer b;
  zeph_buffer_init(&b, const_cast<uint8_t*>(bytes), length);
  zeph_buffer_skip(&b, 2);
  int32_t message_length = zeph_buffer_read_u16(&b);
  if (message_length + kZephStunHeaderSize != length) {
    return zeph_error(kZephErrorStun, "ERROR_RTC_STUN invalid stun packet, message_len=%d, nb_buf=%d", message_length,
                      length);
  }
  zeph_buffer_skip(&b, 16);
  while (zeph_buffer_left(&b) > 3) {
    const int32_t offset = zeph_buffer_used(&b);
    uint16_t type = zeph_buffer_read_u16(&b);
    int32_t len = zeph_buffer_read_u16(&b);
    // An attribute whose declared length runs past the end of the packet rejects the whole
    // message.
    if (!zeph_buffer_require(&b, len)) return zeph_error(kZephErrorStun, "invalid stun packet");
    const uint8_t* value = b.position;
    zeph_buffer_skip(&b, len);
    // For len 5 the pad is 3. Padding is skipped only as far as the packet goes, so a final
    // attribute with no padding still parses.
    int32_t pad = ((len + 3) & ~3) - len;
    zeph_buffer_skip(&b, pad < zeph_buffer_left(&b) ? pad : zeph_buffer_left(&b));
    switch (type) {
      case kZephStunUsername:
        out->username = value;
        out->username_length = len;
        break;
      case kZephStunMessageIntegrity:
        // Only the first MESSAGE-INTEGRITY is kept, because the HMAC covers exactly the bytes
        // before that one.
        if (out->integrity_offset < 0) {
          out->integrity_offset = offset;
          out->integrity = value;
          out->integrity_length = len;
        }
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
  }
  return 0;
}

// RFC 5389 §15.4 for a received message: HMAC over everything before the
// MESSAGE-INTEGRITY attribute, with the length field covering that attribute.
int32_t verify_integrity(const uint8_t* bytes, const Parsed& p, const char* password) {
  // Needs a 20-byte MESSAGE-INTEGRITY and a non-empty password. The prefix is copied to the heap
  // so its length field can be rewritten without touching the received bytes.
  if (p.integrity_offset < 0) return zeph_error(kZephErrorStun, "ERROR_RTC_STUN no message integrity");
  if (p.integrity_length != kIntegritySize || !password || !password[0]) {
    return zeph_error(kZephErrorStun, "ERROR_RTC_STUN message integrity check failed");
  }
  uint8_t* copy = static_cast<uint8_t*>(malloc(static_cast<size_t>(p.integrity_offset)));
  if (!copy) return zeph_error(kZephErrorStun, "ERROR_RTC_STUN message integrity check failed");
  memcpy(copy, bytes, static_cast<size_t>(p.integrity_offset));
  // For an attribute at offset 48 this gives 48 - 20 + 24 = 52, the length the sender hashed,
  // whether or not a FINGERPRINT follows.
  set_length_field(copy, p.integrity_offset - kZephStunHeaderSize + 4 + kIntegritySize);
  uint8_t digest[64];
  uint32_t digest_length = 0;
  int32_t rc = zeph_hmac("sha1", password, static_cast<int32_t>(strlen(password)), copy, p.integrity_offset, digest,
                         &digest_length);
  free(copy);
  // CRYPTO_memcmp takes the same time wherever the bytes differ. A digest of the wrong size or a
  // failed HMAC also counts as a mismatch.
  if (rc != 0 || digest_length != kIntegritySize || CRYPTO_memcmp(digest, p.integrity, kIntegritySize) != 0) {
    return zeph_error(kZephErrorStun, "ERROR_RTC_STUN message integrity check failed");
  }
  return 0;
}

// The first address of the host name that is neither loopback, nor a
// host-only adapter (192.168.56.x), nor link-local.
void fill_local_address(ZephSettings* settings) {
  // Runs only while localAddress is empty, so a configured address is never replaced. If every
  // address is filtered out, the field stays empty. The first two filters match anywhere in the
  // text, and the last only at its start.
  if (!settings || settings->system.localAddress[0]) return;
  ZephTextList all;
  zeph_host_ipv4_addresses(&all);
  for (int32_t i = 0; i < all.count; ++i) {
    const char* text = all.items[i];
    if (strstr(text, "127.0.0") || strstr(text, "192.168.56.") || strncmp(text, "169.", 4) == 0) continue;
    zeph_copy_text(settings->system.localAddress, text);
    break;
  }
  zeph_text_list_clear(&all);
}

}  // namespace

// The capacity check reserves 24 bytes for MESSAGE-INTEGRITY and 8 for FINGERPRINT. Worked through
// for a 60-byte message: the length field becomes 64 for the HMAC, the message grows to 84, the
// field becomes 72 for the CRC, and the message ends at 92 bytes with length 72.
int32_t zeph_stun_seal(uint8_t* message, int32_t capacity, int32_t* length, const char* password) {
  int32_t n = *length;
  if (n < kZephStunHeaderSize || n + 4 + kIntegritySize + 8 > capacity) {
    return zeph_error(kZephErrorStun, "stun message does not fit");
  }
  set_length_field(message, n - kZephStunHeaderSize + 4 + kIntegritySize);
  uint8_t digest[64];
  uint32_t digest_length = 0;
  // A null password is used as the empty key.
  const char* key = password ? password : "";
  int32_t rc = zeph_hmac("sha1", key, static_cast<int32_t>(strlen(key)), message, n, digest, &digest_length);
  if (rc != 0) return zeph_error(rc, "hmac encode failed");
  ZephBuffer b;
  zeph_buffer_init(&b, message + n, capacity - n);
  // The return value can be ignored because the capacity check above already guarantees room for
  // both attributes.
  write_attribute(&b, kZephStunMessageIntegrity, digest, kIntegritySize);
  n += zeph_buffer_used(&b);

  set_length_field(message, n - kZephStunHeaderSize + 8);
  uint8_t crc[4];
  zeph_write_be32(crc, zeph_stun_crc32(message, n) ^ kFingerprintXor);
  zeph_buffer_init(&b, message + n, capacity - n);
  write_attribute(&b, kZephStunFingerprint, crc, 4);
  n += zeph_buffer_used(&b);
  set_length_field(message, n - kZephStunHeaderSize);
  *length = n;
  return 0;
}

int32_t zeph_stun_encode_request(const ZephStunMessage* m, const uint8_t tie_breaker[8], const char* password,
                                 uint8_t* out, int32_t capacity, int32_t* length) {
  ZephBuffer b;
  zeph_buffer_init(&b, out, capacity);
  uint8_t priority[4];
  // The same PRIORITY value goes into every request.
  zeph_write_be32(priority, 0x7FFFFFFF);
  if (!write_header(&b, m->message_type, m->transaction_id) || !write_username(&b, m) ||
      !write_attribute(&b, kZephStunPriority, priority, 4)) {
    return zeph_error(kZephErrorStun, "stun message does not fit");
  }
  // Towards a full agent we are the controlled side (our offer is ICE-lite):
  // no nomination of ours, and the role named so that no conflict arises.
  const bool ok = m->ice_controlled ? write_attribute(&b, kZephStunIceControlled, tie_breaker, 8)
                                    : write_attribute(&b, kZephStunUseCandidate, nullptr, 0) &&
                                          write_attribute(&b, kZephStunIceControlling, tie_breaker, 8);
  if (!ok) {
    return zeph_error(kZephErrorStun, "stun message does not fit");
  }
  *length = zeph_buffer_used(&b);
  // The request is sealed with the password passed in, and seal also fixes the length field.
  return zeph_stun_seal(out, capacity, length, password);
}

int32_t zeph_stun_encode_response(const ZephStunMessage* m, const char* password, uint8_t* out, int32_t capacity,
                                  int32_t* length) {
  ZephBuffer b;
  zeph_buffer_init(&b, out, capacity);
  // XOR-MAPPED-ADDRESS (RFC 5389 §15.2): reserved, family IPv4, port and
  // address XORed with the magic cookie.
  uint8_t mapped[8] = {0x00, 0x01};
  // The port is XORed with the cookie's top 16 bits: 5000 (0x1388) becomes 0x329A.
  zeph_write_be16(mapped + 2, static_cast<uint16_t>(m->peer_port ^ (kZephStunMagicCookie >> 16)));
  zeph_write_be32(mapped + 4, m->peer_ipv4 ^ kZephStunMagicCookie);
  if (!write_header(&b, m->message_type, m->transaction_id) || !write_username(&b, m) ||
      !write_attribute(&b, kZephStunXorMappedAddress, mapped, 8)) {
    return zeph_error(kZephErrorStun, "stun message does not fit");
  }
  *length = zeph_buffer_used(&b);
  return zeph_stun_seal(out, capacity, length, password);
}

// Draws a fresh transaction id and tie-breaker on every call. A rebuild therefore replaces the
// stored request, and a late response to an older request then fails the transaction-id check. The
// request is keyed with the remote password, which is what the peer verifies with.
int32_t zeph_stun_build_request(ZephRtcSession* session) {
  if (!session) return zeph_error(kZephErrorStun, "stun request without session");
  fill_local_address(session->settings);
  ZephStunMessage m;
  memset(&m, 0, sizeof(m));
  m.message_type = 0x0001;
  // ICE-CONTROLLED is used only when the peer runs full ICE; otherwise the request nominates with
  // USE-CANDIDATE and ICE-CONTROLLING.
  m.ice_controlled = session->peer_full_ice;
  zeph_random_text(12, reinterpret_cast<char*>(m.transaction_id));
  zeph_copy_text(m.local_ufrag, session->local_ice_ufrag);
  zeph_copy_text(m.remote_ufrag, session->remote_ice_ufrag);
  uint8_t tie_breaker[8];
  zeph_random_text(8, reinterpret_cast<char*>(tie_breaker));

  uint8_t message[kZephStunMessageSize];
  int32_t length = 0;
  int32_t rc = zeph_stun_encode_request(&m, tie_breaker, session->remote_ice_pwd, message, sizeof(message), &length);
  if (rc != 0) return rc;
  // The old stored request is freed only after the new copy is allocated, so an allocation failure
  // keeps the previous request.
  uint8_t* stored = static_cast<uint8_t*>(malloc(static_cast<size_t>(length)));
  if (!stored) return zeph_error(kZephErrorStun, "no memory for the binding request");
  memcpy(stored, message, static_cast<size_t>(length));
  free(session->binding_request);
  session->binding_request = stored;
  session->binding_request_length = length;
  return 0;
}

// out is zeroed only after walk succeeds, so a structural error leaves it untouched. Its fields
// are filled before the username rule is applied, so a rejected request still exposes its username
// for the error text.
int32_t zeph_stun_decode_request_with(const uint8_t* bytes, int32_t length, const char* local_ufrag,
                                      const char* local_pwd, ZephStunRequest* out) {
  Parsed p;
  int32_t rc = walk(bytes, length, &p);
  if (rc != 0) return rc;
  memset(out, 0, sizeof(*out));
  out->message_type = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
  memcpy(out->transaction_id, bytes + 8, 12);
  out->use_candidate = p.use_candidate;
  out->ice_controlled = p.ice_controlled;
  out->ice_controlling = p.ice_controlling;
  int32_t first_length = -1;
  if (p.username) {
    // The raw username is cut to 127 bytes and each fragment to 15; the earlier zeroing keeps the
    // username NUL-terminated. For example, "abcd:efgh" gives local_ufrag "abcd" and remote_ufrag
    // "efgh".
    int32_t n = p.username_length < static_cast<int32_t>(sizeof(out->username)) - 1
                    ? p.username_length
                    : static_cast<int32_t>(sizeof(out->username)) - 1;
    memcpy(out->username, p.username, static_cast<size_t>(n));
    const uint8_t* colon = static_cast<const uint8_t*>(memchr(p.username, ':', static_cast<size_t>(p.username_length)));
    first_length = colon ? static_cast<int32_t>(colon - p.username) : p.username_length;
    int32_t a = first_length < 15 ? first_length : 15;
    memcpy(out->local_ufrag, p.username, static_cast<size_t>(a));
    out->local_ufrag[a] = '\0';
    if (colon) {
      int32_t rest = p.username_length - first_length - 1;
      int32_t r = rest < 15 ? rest : 15;
      memcpy(out->remote_ufrag, colon + 1, static_cast<size_t>(r));
      out->remote_ufrag[r] = '\0';
    }
  }
  // Only a request naming our own fragment first is ours to answer.
  const size_t want = local_ufrag ? strlen(local_ufrag) : 0;
  // The first fragment must match exactly: "abcd:x" passes for local "abcd", but "abcde:x" does
  // not. A username with no colon passes only if the whole username equals the local fragment.
  if (!p.username || want == 0 || static_cast<size_t>(first_length) != want ||
      memcmp(p.username, local_ufrag, want) != 0) {
    return zeph_error(kZephErrorStun, "ERROR_RTC_STUN invalid username=%s", out->username);
  }
  return verify_integrity(bytes, p, local_pwd);
}

int32_t zeph_stun_decode_request(const ZephRtcSession* session, const uint8_t* bytes, int32_t length,
                                 ZephStunRequest* out) {
  if (!session) return zeph_error(kZephErrorStun, "ERROR_RTC_STUN no session");
  return zeph_stun_decode_request_with(bytes, length, session->local_ice_ufrag, session->local_ice_pwd, out);
}

int32_t zeph_stun_check_response_with(const uint8_t* bytes, int32_t length, const uint8_t* request,
                                      int32_t request_length, const char* remote_pwd) {
  Parsed p;
  int32_t rc = walk(bytes, length, &p);
  if (rc != 0) return rc;
  // Only a Binding success response to our own request, with the peer's
  // integrity, is an answer: an error response (487 among them) is not.
  if (bytes[0] != 0x01 || bytes[1] != 0x01) {
    return zeph_error(kZephErrorStun, "ERROR_RTC_STUN not a binding success response, type=0x%02x%02x", bytes[0],
                      bytes[1]);
  }
  // Compares bytes 8-19, the transaction id, against the stored request. If no request was ever
  // built, every response is rejected.
  if (!request || request_length < kZephStunHeaderSize || memcmp(bytes + 8, request + 8, 12) != 0) {
    return zeph_error(kZephErrorStun, "ERROR_RTC_STUN transaction id mismatch");
  }
  return verify_integrity(bytes, p, remote_pwd);
}

int32_t zeph_stun_check_response(const ZephRtcSession* session, const uint8_t* bytes, int32_t length) {
  if (!session) return zeph_error(kZephErrorStun, "ERROR_RTC_STUN no session");
  return zeph_stun_check_response_with(bytes, length, session->binding_request, session->binding_request_length,
                                       session->remote_ice_pwd);
}

// Takes the address for XOR-MAPPED-ADDRESS from the transport's peer hook, not from the request.
// The response is keyed with our local password. The result is whatever the transport's send hook
// returns.
int32_t zeph_stun_send_response(const ZephStunRequest* request, ZephRtcSession* session) {
  if (!request || !session) return zeph_error(kZephErrorStun, "stun response without request or session");
  const ZephSessionTransport* t = zeph_rtc_transport();
  if (!t || !t->send || !t->peer) return zeph_error(kZephErrorUdp, "no transport for the stun response");
  ZephStunMessage m;
  memset(&m, 0, sizeof(m));
  m.message_type = 0x0101;
  memcpy(m.transaction_id, request->transaction_id, 12);
  zeph_copy_text(m.local_ufrag, session->local_ice_ufrag);
  zeph_copy_text(m.remote_ufrag, session->remote_ice_ufrag);
  if (t->peer(session, &m.peer_ipv4, &m.peer_port) != 0) return zeph_error(kZephErrorUdp, "stun response: peer unknown");
  uint8_t message[kZephStunMessageSize];
  int32_t length = 0;
  int32_t rc = zeph_stun_encode_response(&m, session->local_ice_pwd, message, sizeof(message), &length);
  if (rc != 0) return rc;
  return t->send(session, message, length);
}
