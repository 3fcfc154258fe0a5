// The bridge from the renderer's handled actions to the player: a WebRTC
// mirroring request starts the video output and plays the sender's stream; a
// Stop stops both. The player and the video output are reached through a
// target record that the application fills, so the service links neither.
#pragma once

#include <string>

// What the bridge drives. Every member may be null (a missing one is skipped);
// the application fills it before the service starts and keeps it unchanged
// afterwards. All members are called on the UPnP library's threads.
struct ORVABridgeTarget {
  void* user = nullptr;
  // Non-zero when the player handle exists (it is made after the start).
  int (*hasPlayer)(void* user) = nullptr;
  // The player's play(url): 0 when the pipeline was built.
  int (*play)(void* user, const char* url) = nullptr;
  // The player's stop().
  void (*stop)(void* user) = nullptr;
  // The video output thread's `playing` flag (a plain word it reads).
  void (*setVideoPlaying)(void* user, int playing) = nullptr;
  // Starts the video output thread (a no-op while it runs).
  void (*startVideoOutput)(void* user) = nullptr;
  // Points the video output at the context's synchronisation buffer and
  // clears that buffer, so that pacing starts afresh.
  void (*resetVideoPacing)(void* user) = nullptr;
  // Asks the video output thread to quit.
  void (*quitVideoOutput)(void* user) = nullptr;
  // Repaints the center area (null when there is none).
  void (*requestRepaint)(void* user) = nullptr;
  // The user's consent before a device casts; null lets every paired device
  // cast at once. Returns ORVA_CAST_ALLOWED when `address` may cast now, or
  // ORVA_CAST_ASKED when the question went to the user: the answer comes back
  // later through ORVAAnswerCast with the same `request`. Must not block (it
  // runs on the UPnP thread that is answering the sender). `name` is what the
  // sender calls itself in its metadata, possibly empty; it is the sender's
  // own text, so show it as plain text only.
  int (*askToCast)(void* user, unsigned long long request, const char* address, const char* name) = nullptr;
};

enum { ORVA_CAST_ALLOWED = 1, ORVA_CAST_ASKED = 0 };

// Copies the target (null clears it).
void ORVASetBridgeTarget(const ORVABridgeTarget* target);

// The device's action callback: code, pair count, then (name, value) pairs.
// Reacts to set-transport-URI with WebRTC metadata and to Stop; ignores the
// rest. Always returns null.
//
// A cast belongs to the address that started it: while it runs, Stop, Pause
// and Seek from any other address are ignored. A new mirroring request from
// anyone takes the screen over (behind the consent question when there is
// one).
const char* ORVARenderActionHandle(int code, int count, ...);

// The user's answer to an ORVA_CAST_ASKED question (any thread). When
// allowed and the request is still the newest one of its address, the cast
// starts on the bridge's own starter thread; a denial, or an answer to a
// request that a later one replaced or that the sender withdrew with Stop,
// changes nothing.
void ORVAAnswerCast(unsigned long long request, int allowed);

// The address whose cast runs, empty when none ("" while a request waits for
// the user: nothing plays before the answer).
std::string ORVACastOwner();
