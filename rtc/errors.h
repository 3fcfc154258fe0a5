// Result codes of the kit's session layer. 0 is success everywhere; a failing
// step writes its message once through zeph_error and hands the code upward.
#pragma once

#include <cstdint>

enum ZephRtcErrorCode : int32_t {
  kZephOk = 0,
  // Signaling failed (no usable reply), or an operation was called without a handle.
  kZephErrorSignaling = 1,
  // The HTTP client could not connect to the signaling host or send its request.
  kZephErrorHttp = 201,
  // OpenSSL HMAC init/update/final failed.
  kZephErrorHmac = 300,
  kZephErrorStun = 5008,
  kZephErrorDtls = 5009,
  kZephErrorUdp = 5010,
  kZephErrorSdp = 5012,
  kZephErrorSrtpCreate = 5013,
  kZephErrorSrtpProtect = 5014,
  kZephErrorSrtpUnprotect = 5015,
  // The signaling reply said code 0 but carried no answer SDP: the session
  // cannot go on without one.
  kZephErrorNoAnswer = 5017,
  // The handle has no session (never created, or already closed).
  kZephErrorNoSession = 6000,
};
