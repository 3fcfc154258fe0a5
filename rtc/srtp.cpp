/*
 * Wraps libsrtp for one session. zeph_srtp_setup builds an outbound and an inbound context from
 * two 30-byte keys. The protect calls then encrypt and tag outgoing RTP or RTCP in place through
 * the send context, and the unprotect calls verify and decrypt incoming packets through the
 * receive context. The mutex guards setup, free and both protect calls; the unprotect calls read
 * srtp->receive without taking it. Until setup succeeds, every packet call returns an error.
 */
#include "rtc/srtp.h"

#include <srtp2/srtp.h>

#include <cstring>

#include "rtc/errors.h"
#include "base/log.h"

namespace {

// Builds one libsrtp context that covers every SSRC of one direction (ssrc_any_inbound or
// ssrc_any_outbound, so the SSRC value is ignored). Returns the library status as an int, 0 on
// success. key must point to kZephSrtpKeyLength bytes.
int32_t create_context(srtp_t* out, srtp_ssrc_type_t direction, const uint8_t* key) {
  // One policy per context: AES-128 counter mode, HMAC-SHA1 with an 80-bit tag
  // for RTP and RTCP, a wide replay window, retransmissions with the same
  // sequence number allowed (NACK answers), no header-extension encryption.
  srtp_policy_t policy;
  // Zeroing first means every policy field not assigned below stays 0 or null.
  memset(&policy, 0, sizeof(policy));
  srtp_crypto_policy_set_rtp_default(&policy.rtp);
  srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
  policy.ssrc.type = direction;
  policy.ssrc.value = 0;
  // The caller's key is copied into a local buffer, and that buffer is wiped once srtp_create
  // returns. The stack copy only has to live through the create call.
  uint8_t key_copy[kZephSrtpKeyLength];
  memcpy(key_copy, key, sizeof(key_copy));
  policy.key = key_copy;
  // With a window of 8192, a packet whose index lags the highest one seen by more than the window
  // is rejected. A repeat inside the window makes unprotect return replay_fail.
  policy.window_size = kZephSrtpReplayWindow;
  policy.allow_repeat_tx = 1;
  policy.next = nullptr;
  // Callers use *out only when r is 0.
  srtp_err_status_t r = srtp_create(out, &policy);
  memset(key_copy, 0, sizeof(key_copy));
  return static_cast<int32_t>(r);
}

// Deallocates whichever contexts exist and nulls both pointers, so a later setup or free never
// deallocates them twice. The caller holds srtp->mutex.
void free_contexts(ZephSrtp* srtp) {
  if (srtp->send) srtp_dealloc(srtp->send);
  if (srtp->receive) srtp_dealloc(srtp->receive);
  srtp->send = nullptr;
  srtp->receive = nullptr;
}

}  // namespace

// Checks that both keys are present and exactly 30 bytes before taking the lock. The old contexts
// are freed before the new ones are built, so a failed create leaves the session with no contexts
// and every packet call reports not ready.
int32_t zeph_srtp_setup(ZephSrtp* srtp, const uint8_t* receive_key, int32_t receive_key_length,
                        const uint8_t* send_key, int32_t send_key_length) {
  if (!srtp || !receive_key || !send_key || receive_key_length != kZephSrtpKeyLength ||
      send_key_length != kZephSrtpKeyLength) {
    return zeph_error(kZephErrorSrtpCreate, "srtp keys missing");
  }
  std::lock_guard<std::mutex> lock(srtp->mutex);
  free_contexts(srtp);
  srtp_t send = nullptr;
  int32_t r = create_context(&send, ssrc_any_outbound, send_key);
  if (r != 0) return zeph_error(kZephErrorSrtpCreate, "srtp create send r0=%u", static_cast<unsigned>(r));
  srtp_t receive = nullptr;
  r = create_context(&receive, ssrc_any_inbound, receive_key);
  if (r != 0) {
    // Releasing the send context here means a failed receive create leaves neither half installed.
    srtp_dealloc(send);
    return zeph_error(kZephErrorSrtpCreate, "srtp create recv r0=%u", static_cast<unsigned>(r));
  }
  // Both pointers are published only after both creates succeed, and still under the lock.
  srtp->send = send;
  srtp->receive = receive;
  return 0;
}

// Authenticates and decrypts an SRTP packet in place; on success *length shrinks to the plain RTP
// length. Takes no lock, since the header confines it to the driver thread.
int32_t zeph_srtp_unprotect_rtp(ZephSrtp* srtp, uint8_t* bytes, int32_t* length) {
  if (!srtp || !srtp->receive || !bytes || !length) return zeph_error(kZephErrorSrtpUnprotect, "not ready");
  int n = *length;
  srtp_err_status_t r = srtp_unprotect(srtp->receive, bytes, &n);
  // A replay returns kZephSrtpReplay (9) without calling zeph_error, so nothing is logged and
  // *length is left unchanged.
  if (r == srtp_err_status_replay_fail) return kZephSrtpReplay;
  if (r != srtp_err_status_ok) {
    return zeph_error(kZephErrorSrtpUnprotect, "rtp unprotect r0=%u", static_cast<unsigned>(r));
  }
  *length = n;
  return 0;
}

int32_t zeph_srtp_unprotect_rtcp(ZephSrtp* srtp, uint8_t* bytes, int32_t* length) {
  if (!srtp || !srtp->receive || !bytes || !length) return zeph_error(kZephErrorSrtpUnprotect, "not ready");
  int n = *length;
  srtp_err_status_t r = srtp_unprotect_rtcp(srtp->receive, bytes, &n);
  if (r == srtp_err_status_replay_fail) return kZephSrtpReplay;
  if (r != srtp_err_status_ok) {
    return zeph_error(kZephErrorSrtpUnprotect, "rtcp unprotect r0=%u", static_cast<unsigned>(r));
  }
  *length = n;
  return 0;
}

// Protects in place and grows n by the tag and the 4-byte SRTCP index. The null checks come before
// the lock because the mutex lives inside srtp. send is checked under the lock because setup and
// free can swap it.
int32_t zeph_srtp_protect_rtcp(ZephSrtp* srtp, uint8_t* bytes, int32_t* length) {
  if (!srtp || !bytes || !length) return zeph_error(kZephErrorSrtpProtect, "not ready");
  std::lock_guard<std::mutex> lock(srtp->mutex);
  if (!srtp->send) return zeph_error(kZephErrorSrtpProtect, "not ready");
  int n = *length;
  srtp_err_status_t r = srtp_protect_rtcp(srtp->send, bytes, &n);
  if (r != srtp_err_status_ok) {
    return zeph_error(kZephErrorSrtpProtect, "rtcp protect r0=%u", static_cast<unsigned>(r));
  }
  *length = n;
  return 0;
}

// Same pattern for RTP, which appends only the tag. With the 80-bit tag, a 200-byte packet becomes
// 210 bytes.
int32_t zeph_srtp_protect_rtp(ZephSrtp* srtp, uint8_t* bytes, int32_t* length) {
  if (!srtp || !bytes || !length) return zeph_error(kZephErrorSrtpProtect, "srtp not init");
  std::lock_guard<std::mutex> lock(srtp->mutex);
  if (!srtp->send) return zeph_error(kZephErrorSrtpProtect, "srtp not init");
  int n = *length;
  srtp_err_status_t r = srtp_protect(srtp->send, bytes, &n);
  if (r != srtp_err_status_ok) {
    return zeph_error(kZephErrorSrtpProtect, "rtp protect r0=%u", static_cast<unsigned>(r));
  }
  *length = n;
  return 0;
}

// Accepts null and repeated calls. The struct and its mutex stay usable, so setup may run again
// afterwards.
void zeph_srtp_free(ZephSrtp* srtp) {
  if (!srtp) return;
  std::lock_guard<std::mutex> lock(srtp->mutex);
  free_contexts(srtp);
}
