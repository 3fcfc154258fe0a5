// The process-wide usrsctp stack in "conn" mode, shared by every data channel
// of the process: started by the first association, finished by the last one,
// and started again by the next.
//
// The stack runs without threads of its own (usrsctp_init_nothreads): with the
// threaded start, usrsctp opens raw SCTP sockets on every interface whenever the
// process may (as an administrator), and conn mode needs none of that. Its
// timers are driven by one ZephTimer instead.
//
// Packets the library wants to send for an association are looked up in a
// table of live associations and queued to that association's sender; the
// library's output callback never waits for DTLS (see sctp_sender.h).
//
// Threads: acquire and release come from the control thread (session
// preparation and close); the output callback runs on whichever thread is
// inside the library (receive thread, sender, timer thread).
#pragma once

#include <cstdint>

struct ZephSctpAssociation;

// Period of the library's timer tick, milliseconds.
constexpr int32_t kZephSctpTimerIntervalMs = 10;
// How long the last release keeps retrying usrsctp_finish while the library
// still frees closed sockets (rounds of kZephSctpTimerIntervalMs).
constexpr int32_t kZephSctpFinishRounds = 500;

// Takes a reference on the stack, starting usrsctp and its timer thread on the
// first one. 0, or the data channel error code when the stack cannot start.
int32_t zeph_sctp_stack_acquire();
// Drops a reference. The last one stops the timer thread and finishes usrsctp
// (the library's sockets must all be closed by then).
void zeph_sctp_stack_release();
// References held right now.
int32_t zeph_sctp_stack_users();

// Output for this association is queued to its sender from now on / no longer
// (packets for an unknown association are dropped). Call with the stack held.
void zeph_sctp_stack_register(ZephSctpAssociation* association);
void zeph_sctp_stack_unregister(ZephSctpAssociation* association);
