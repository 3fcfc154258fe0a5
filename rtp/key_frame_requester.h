// ZephKeyFrameRequester: when one video track asks its sender for a key frame
// (PLI, RFC 4585 section 6.3.1) and why. A receiver never waits for the
// sender's good will to end a freeze: a reason starts a wait, the first PLI
// goes out at once, more follow at most every ZEPH_KEY_REQUEST_INTERVAL_US
// while the wait lasts, and the next key frame ends it.
//
// Plain code over `now`; the lock inside makes it callable from the receive
// path, the decoding thread (decoder failures) and the periodic poll.
#pragma once

#include <cstdint>
#include <mutex>

// At most two requests per second per track.
constexpr int64_t ZEPH_KEY_REQUEST_INTERVAL_US = 500000;

enum ZephKeyFrameReason : int32_t {
  ZEPH_KEY_REASON_START = 0,     // media flows, no key frame yet
  ZEPH_KEY_REASON_GAP = 1,       // a gap NACK can no longer repair
  ZEPH_KEY_REASON_DECODER = 2,   // the decoder failed or misses a reference
  ZEPH_KEY_REASON_CHANGE = 3,    // new SSRC or parameter sets without a key frame
  ZEPH_KEY_REASON_COUNT = 4,
};

struct ZephKeyFrameStats {
  int64_t reasons[ZEPH_KEY_REASON_COUNT] = {};  // how often each reason came up
  int64_t requests = 0;                         // PLIs sent
  int64_t key_frames = 0;                       // key frames that ended a wait
};

struct ZephKeyFrameRequester {
  std::mutex lock;
  bool waiting = false;
  int64_t last_request_at = 0;  // µs; meaningful once requests > 0
  ZephKeyFrameStats stats;
};

// A reason came up at `now`: the wait starts (or goes on). True when a PLI
// is to be sent now (the caller sends it and need not call poll).
bool zeph_key_request_want(ZephKeyFrameRequester* requester, ZephKeyFrameReason reason, int64_t now);
// The periodic side: true when a PLI is to be sent now. *next is the next
// time to look again (INT64_MAX while not waiting).
bool zeph_key_request_poll(ZephKeyFrameRequester* requester, int64_t now, int64_t* next);
// A key frame arrived: the wait and the requests end.
void zeph_key_request_on_key_frame(ZephKeyFrameRequester* requester);
bool zeph_key_request_waiting(ZephKeyFrameRequester* requester);
ZephKeyFrameStats zeph_key_request_stats(ZephKeyFrameRequester* requester);
