// ICE-lite STUN (RFC 5389): the Binding request kept as the keepalive, the
// Binding success response of the controlled side, the checks applied to what
// arrives, and MESSAGE-INTEGRITY / FINGERPRINT. Plain code over bytes; the
// session's transport hooks carry the datagrams.
#pragma once

#include <cstdint>

struct ZephRtcSession;

constexpr uint32_t kZephStunMagicCookie = 0x2112A442;
constexpr int32_t kZephStunHeaderSize = 20;
constexpr int32_t kZephStunMessageSize = 1024;  // every message written fits here

enum ZephStunAttribute : uint16_t {
  kZephStunUsername = 0x0006,
  kZephStunMessageIntegrity = 0x0008,
  kZephStunXorMappedAddress = 0x0020,
  kZephStunPriority = 0x0024,
  kZephStunUseCandidate = 0x0025,
  kZephStunFingerprint = 0x8028,
  kZephStunIceControlled = 0x8029,
  kZephStunIceControlling = 0x802A,
};

struct ZephStunRequest {
  uint16_t message_type;
  int32_t use_candidate;
  int32_t ice_controlled;
  int32_t ice_controlling;
  char local_ufrag[16];   // USERNAME before the first ":" (our fragment)
  char remote_ufrag[16];  // after it
  char username[128];     // the raw USERNAME value
  uint8_t transaction_id[12];
};

// Input of the two writers.
struct ZephStunMessage {
  uint16_t message_type;
  uint16_t peer_port;   // for XOR-MAPPED-ADDRESS, host order
  uint32_t peer_ipv4;   // host order
  char local_ufrag[16];
  char remote_ufrag[16];
  uint8_t transaction_id[12];
  int32_t ice_controlled;  // request: ICE-CONTROLLED instead of ICE-CONTROLLING + USE-CANDIDATE
};

// HMAC through OpenSSL for "sha512", "sha256", "sha1", "md5", "sha224" or
// "sha384" (exact names). out must hold 64 bytes; *out_length receives the
// digest size. 0; 300 when OpenSSL fails; 1 for an unknown name.
int32_t zeph_hmac(const char* algorithm, const void* key, int32_t key_length, const void* data, int32_t data_length,
                  uint8_t* out, uint32_t* out_length);

// Appends MESSAGE-INTEGRITY keyed with `password` and FINGERPRINT to the message
// of `*length` bytes in `message` (capacity bytes), fixing the length field at
// each step. 0 or the HMAC's code.
int32_t zeph_stun_seal(uint8_t* message, int32_t capacity, int32_t* length, const char* password);

// Writes a Binding request (USERNAME remote:local, PRIORITY, then USE-CANDIDATE
// and ICE-CONTROLLING with `tie_breaker`, or ICE-CONTROLLED alone when
// message->ice_controlled is set; integrity with `password`) into out.
int32_t zeph_stun_encode_request(const ZephStunMessage* message, const uint8_t tie_breaker[8], const char* password,
                                 uint8_t* out, int32_t capacity, int32_t* length);
// Writes a Binding success response (USERNAME remote:local, XOR-MAPPED-ADDRESS,
// integrity with `password`) into out.
int32_t zeph_stun_encode_response(const ZephStunMessage* message, const char* password, uint8_t* out, int32_t capacity,
                                  int32_t* length);

// Builds the session's Binding request and stores it as binding_request. Fills
// settings->system.localAddress first when it is empty.
int32_t zeph_stun_build_request(ZephRtcSession* session);

// Structural decode of a received message plus the request acceptance rule:
// the USERNAME's first fragment must be `local_ufrag` and the integrity must
// verify with `local_pwd`. 0 or 5008.
int32_t zeph_stun_decode_request_with(const uint8_t* bytes, int32_t length, const char* local_ufrag,
                                      const char* local_pwd, ZephStunRequest* out);
int32_t zeph_stun_decode_request(const ZephRtcSession* session, const uint8_t* bytes, int32_t length,
                                 ZephStunRequest* out);

// A response is accepted when it is a Binding success response, its
// transaction id is that of `request` (the stored Binding request) and its
// integrity verifies with `remote_pwd`. 0 or 5008.
int32_t zeph_stun_check_response_with(const uint8_t* bytes, int32_t length, const uint8_t* request,
                                      int32_t request_length, const char* remote_pwd);
int32_t zeph_stun_check_response(const ZephRtcSession* session, const uint8_t* bytes, int32_t length);

// Answers a decoded request: builds the Binding success response for the
// transport's current peer and sends it through the session's transport hook.
int32_t zeph_stun_send_response(const ZephStunRequest* request, ZephRtcSession* session);
