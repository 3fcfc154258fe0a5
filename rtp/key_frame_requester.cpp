/*
 * Rate-limits key-frame requests under one mutex: want counts a reason, starts the wait and tries
 * a send slot; poll retries that slot while the wait lasts and says when to look again;
 * on_key_frame ends the wait.
 */
#include "rtp/key_frame_requester.h"

namespace {

// Whether the rate limit lets a request go at `now`; counts it when it does.
bool take_slot(ZephKeyFrameRequester* r, int64_t now) {
  // The first request always passes; after it, a request at 1.0 s blocks the next one until 1.5 s.
  if (r->stats.requests > 0 && now - r->last_request_at < ZEPH_KEY_REQUEST_INTERVAL_US) return false;
  r->last_request_at = now;
  ++r->stats.requests;
  return true;
}

}  // namespace

bool zeph_key_request_want(ZephKeyFrameRequester* r, ZephKeyFrameReason reason, int64_t now) {
  std::lock_guard<std::mutex> guard(r->lock);
  if (reason >= 0 && reason < ZEPH_KEY_REASON_COUNT) ++r->stats.reasons[reason];
  r->waiting = true;
  return take_slot(r, now);
}

bool zeph_key_request_poll(ZephKeyFrameRequester* r, int64_t now, int64_t* next) {
  std::lock_guard<std::mutex> guard(r->lock);
  *next = INT64_MAX;
  if (!r->waiting) return false;
  if (take_slot(r, now)) {
    *next = now + ZEPH_KEY_REQUEST_INTERVAL_US;
    return true;
  }
  *next = r->last_request_at + ZEPH_KEY_REQUEST_INTERVAL_US;
  return false;
}

void zeph_key_request_on_key_frame(ZephKeyFrameRequester* r) {
  std::lock_guard<std::mutex> guard(r->lock);
  // Only a key frame that ends a wait is counted.
  if (r->waiting) ++r->stats.key_frames;
  r->waiting = false;
}

bool zeph_key_request_waiting(ZephKeyFrameRequester* r) {
  std::lock_guard<std::mutex> guard(r->lock);
  return r->waiting;
}

ZephKeyFrameStats zeph_key_request_stats(ZephKeyFrameRequester* r) {
  std::lock_guard<std::mutex> guard(r->lock);
  return r->stats;
}
