// The steps of one cast's start, each logged once with its time since the
// cast was asked for ("cast timeline: ICE ok +12.3 ms"). The action bridge
// starts the timeline when SetAVTransportURI arrives; the layers below stamp
// their step where it happens. Lock-free: a stamp is a couple of atomic
// operations, so hot paths may call it for every packet or picture.
#pragma once

#include <cstdint>

enum ZephCastStep : int32_t {
  kZephCastOfferSent = 0,
  kZephCastAnswerApplied,
  kZephCastIceOk,
  kZephCastDtlsDone,
  kZephCastFirstRtp,
  kZephCastFirstKeyFrame,
  kZephCastFirstDecoded,
  kZephCastFirstPresented,
  kZephCastStepCount,
};

// A new cast: every step may be stamped (and logged) once again.
void zeph_cast_timeline_start();
// The step happened now. Only the first stamp of a step after a start counts;
// without a start nothing is logged.
void zeph_cast_timeline_stamp(ZephCastStep step);
// Microseconds from the start to the step, or -1 when it has not happened.
int64_t zeph_cast_timeline_elapsed_us(ZephCastStep step);
// The step's name as the log line writes it.
const char* zeph_cast_step_name(ZephCastStep step);
