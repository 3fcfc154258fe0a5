// Full-agent side of ICE connectivity checks (RFC 8489, RFC 8445 §7.3): a
// strict parser of received STUN messages, the answer to a peer's Binding
// request, and the acceptance rule for the answer to one of ours. Plain code
// over bytes: the session hands in datagrams and sends what comes out.
#pragma once

#include <cstdint>

// What zeph_stun_parse found. Pointers point into the parsed bytes.
struct ZephStunParsed {
  uint16_t message_type;
  uint8_t transaction_id[12];
  const uint8_t* username;
  int32_t username_length;
  int32_t integrity_offset;    // of the MESSAGE-INTEGRITY attribute, -1 when absent
  int32_t fingerprint_offset;  // of the FINGERPRINT attribute, -1 when absent
  int32_t has_mapped;          // an IPv4 XOR-MAPPED-ADDRESS was present
  uint32_t mapped_ipv4;        // host order, un-XORed
  uint16_t mapped_port;
  int32_t error_code;          // ERROR-CODE as class * 100 + number, 0 when absent
  int32_t use_candidate;
  int32_t ice_controlling;
  int32_t ice_controlled;
  uint32_t priority;
};

// Structure of a STUN message: header with the magic cookie, a length that
// matches and is a multiple of 4, attributes that fit, nothing but FINGERPRINT
// after MESSAGE-INTEGRITY, FINGERPRINT last and correct when present. 0, or
// 5008 (nothing logged: a malformed datagram is dropped quietly).
int32_t zeph_stun_parse(const uint8_t* bytes, int32_t length, ZephStunParsed* out);

// MESSAGE-INTEGRITY of a parsed message against a short-term key (the
// password's bytes). 0 when it verifies, else 5008 (nothing logged).
int32_t zeph_stun_verify(const uint8_t* bytes, const ZephStunParsed* parsed, const char* key);

// XOR-MAPPED-ADDRESS value for an IPv4 address and port (host order).
void zeph_stun_xor_mapped_ipv4(uint32_t ipv4, uint16_t port, uint8_t out[8]);

// CRC-32 of FINGERPRINT before the XOR with 0x5354554E.
uint32_t zeph_stun_crc32(const uint8_t* data, int32_t length);

// Outcome of an incoming check.
enum ZephStunCheckResult : int32_t {
  kZephStunCheckAccepted = 0,  // success response written; the peer's check passed
  kZephStunCheckRejected = 1,  // error response written (400 or 401)
  kZephStunCheckDropped = 2,   // not an acceptable request: nothing to send
};

// Answers one Binding request that came from peer_ipv4:peer_port. A request
// whose USERNAME is "local_ufrag:<peer's>" and whose MESSAGE-INTEGRITY verifies
// with local_pwd gets a success response with XOR-MAPPED-ADDRESS,
// MESSAGE-INTEGRITY and FINGERPRINT; one without USERNAME or integrity gets
// 400; wrong credentials get 401; anything malformed, or not a Binding
// request, is dropped. The response goes into out (capacity bytes), its size
// into *out_length (0 when dropped).
int32_t zeph_stun_answer_check(const uint8_t* bytes, int32_t length, const char* local_ufrag, const char* local_pwd,
                               uint32_t peer_ipv4, uint16_t peer_port, uint8_t* out, int32_t capacity,
                               int32_t* out_length);

// The answer to our own request, strictly: a Binding success response
// (0x0101) with our request's transaction id and a MESSAGE-INTEGRITY that
// verifies with the peer's password. Error responses (a 487 role conflict
// among them) never count. 0 or 5008 (nothing logged).
int32_t zeph_stun_accept_response(const uint8_t* bytes, int32_t length, const uint8_t* request, int32_t request_length,
                                  const char* remote_pwd);
