// Outgoing SCTP packets of one association, moved out of the library's output
// callback onto a thread of their own.
//
// Why: usrsctp calls its output callback with the association's lock held,
// while the DTLS record hands decrypted data to usrsctp_conninput with the DTLS
// mutex held. Writing the packet through DTLS inside the callback would take
// the two locks in the opposite order on the library's timer thread (and on a
// sending thread) and could deadlock against the receive thread. The callback
// only copies the packet here; the sender thread writes it with no library
// lock held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

struct ZephSctpAssociation;

// Packets waiting for DTLS; beyond this the newest are dropped and SCTP sends
// them again.
constexpr size_t kZephSctpSenderMaxQueued = 1024;

struct ZephSctpSender {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::vector<uint8_t>> packets;
  bool looping = false;
  std::thread thread;
};

// Starts the thread, which hands every queued packet in order to
// association->output. 0, or the data channel error code.
int32_t zeph_sctp_sender_start(ZephSctpSender* sender, ZephSctpAssociation* association);
// Copies one packet into the queue (any thread, never waits for DTLS).
void zeph_sctp_sender_queue(ZephSctpSender* sender, const void* bytes, size_t length);
// Hands what is still queued to the output, then ends the thread and waits for it.
void zeph_sctp_sender_stop(ZephSctpSender* sender);
