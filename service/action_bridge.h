// The bridge from the renderer's handled actions to the player: a WebRTC
// mirroring request starts the video output and plays the sender's stream; a
// Stop stops both. The player and the video output are reached through a
// target record that the application fills, so the service links neither.
#pragma once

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
};

// Copies the target (null clears it).
void ORVASetBridgeTarget(const ORVABridgeTarget* target);

// The device's action callback: code, pair count, then (name, value) pairs.
// Reacts to set-transport-URI with WebRTC metadata and to Stop; ignores the
// rest. Always returns null.
const char* ORVARenderActionHandle(int code, int count, ...);
