/*
 * Moves queued SCTP packets to association->output on a thread of its own. queue appends copies
 * under the mutex and wakes the thread; the thread swaps the whole queue into a local batch and
 * sends it unlocked. stop lets the thread drain the queue before joining it.
 */
#include "rtc/sctp_sender.h"

#include <pthread.h>

#include "rtc/datachannel.h"
#include "base/log.h"

namespace {

void sender_loop(ZephSctpSender* sender, ZephSctpAssociation* association) {
  pthread_setname_np(pthread_self(), "lv-sctp-send");
  std::deque<std::vector<uint8_t>> batch;
  std::unique_lock<std::mutex> lock(sender->mutex);
  for (;;) {
    // The thread wakes on new packets or on stop; after stop it keeps looping until the queue is
    // empty.
    sender->wake.wait(lock, [&] { return !sender->looping || !sender->packets.empty(); });
    if (sender->packets.empty()) break;  // stopping, and everything went out
    // Swapping under the lock and sending without it means queue never waits on output.
    batch.swap(sender->packets);
    lock.unlock();
    for (const std::vector<uint8_t>& p : batch) {
      if (association->output) association->output(association, p.data(), static_cast<int32_t>(p.size()));
    }
    batch.clear();
    lock.lock();
  }
}

}  // namespace

int32_t zeph_sctp_sender_start(ZephSctpSender* sender, ZephSctpAssociation* association) {
  std::lock_guard<std::mutex> lock(sender->mutex);
  // looping is set before the thread exists, so packets queued right away are kept.
  sender->looping = true;
  try {
    sender->thread = std::thread(sender_loop, sender, association);
  } catch (...) {
    sender->looping = false;
    return zeph_error(kZephErrorDataChannel, "ZephThread::start could not start thread");
  }
  return 0;
}

void zeph_sctp_sender_queue(ZephSctpSender* sender, const void* bytes, size_t length) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  std::lock_guard<std::mutex> lock(sender->mutex);
  if (!sender->looping) return;
  if (sender->packets.size() >= kZephSctpSenderMaxQueued) {
    zeph_log(ZEPH_LOG_WARNING, "sctp output queue full, packet of %u bytes dropped", static_cast<unsigned>(length));
    return;
  }
  sender->packets.emplace_back(b, b + length);
  sender->wake.notify_one();
}

void zeph_sctp_sender_stop(ZephSctpSender* sender) {
  {
    std::lock_guard<std::mutex> lock(sender->mutex);
    sender->looping = false;
    sender->wake.notify_one();
  }
  if (sender->thread.joinable()) sender->thread.join();
  std::lock_guard<std::mutex> lock(sender->mutex);
  sender->packets.clear();
}
