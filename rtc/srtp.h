// SRTP for one session (DTLS-SRTP, profile AES-CM-128 / HMAC-SHA1-80): a receive
// context that unprotects what the peer sends and a send context that protects
// what we send. Both are created from the keys that the DTLS handshake exports.
//
// Threads: unprotect runs only on the driver thread; protect may come from any
// thread (timer reports, NACK, key-frame requests) and is serialised by the
// mutex. The SRTP library must be initialised (the certificate does it).
#pragma once

#include <cstdint>
#include <mutex>

struct srtp_ctx_t_;

// Master key followed by master salt.
constexpr int32_t kZephSrtpKeyLength = 30;
// Replay window in packets.
constexpr unsigned long kZephSrtpReplayWindow = 8192;
// What the library answers for a packet it has seen already: callers drop
// such a packet without logging.
constexpr int32_t kZephSrtpReplay = 9;
// Room that protect needs behind the packet for the tag (and the SRTCP index).
constexpr int32_t kZephSrtpTrailerRoom = 16 + 4;

struct ZephSrtp {
  srtp_ctx_t_* receive = nullptr;  // absent until keys are installed
  srtp_ctx_t_* send = nullptr;
  std::mutex mutex;  // around every protect, and around installing/freeing the contexts
};

// Creates both contexts (replacing any earlier ones). 0, or 5013.
int32_t zeph_srtp_setup(ZephSrtp* srtp, const uint8_t* receive_key, int32_t receive_key_length,
                        const uint8_t* send_key, int32_t send_key_length);

// In place; *length is updated. Unprotect: 0, 9 (replay, not logged) or 5015.
int32_t zeph_srtp_unprotect_rtp(ZephSrtp* srtp, uint8_t* bytes, int32_t* length);
int32_t zeph_srtp_unprotect_rtcp(ZephSrtp* srtp, uint8_t* bytes, int32_t* length);
// In place; the buffer needs kZephSrtpTrailerRoom bytes beyond *length. 0 or 5014.
int32_t zeph_srtp_protect_rtp(ZephSrtp* srtp, uint8_t* bytes, int32_t* length);
int32_t zeph_srtp_protect_rtcp(ZephSrtp* srtp, uint8_t* bytes, int32_t* length);

void zeph_srtp_free(ZephSrtp* srtp);
