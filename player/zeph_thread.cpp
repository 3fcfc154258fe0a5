#include "player/zeph_thread.h"

#include <chrono>
#include <system_error>

#include "base/log.h"

ZephThread::~ZephThread() {
  if (!handle.joinable()) return;
  if (handle.get_id() == std::this_thread::get_id()) {
    handle.detach();
  } else {
    handle.join();
  }
}

void ZephThread::entry(ZephThread* self) {
  self->run();
  // A run() that returns early without the usual bookkeeping must not leave
  // its owner polling forever.
  self->running.store(0);
}

int ZephThread::start() {
  if (running.load()) {
    zeph_log(ZEPH_LOG_ERROR, "ZephThread::start could not start thread");
    return -1;
  }
  if (handle.joinable()) handle.join();  // the previous run has ended: reap it
  // Marked running before the thread exists, so an owner that stops and waits
  // right after start() cannot find it "ended" before run() has even begun.
  running.store(1);
  looping.store(1);
  try {
    handle = std::thread(&ZephThread::entry, this);
  } catch (const std::system_error&) {
    running.store(0);
    looping.store(0);
    zeph_log(ZEPH_LOG_ERROR, "ZephThread::start could not start thread");
    return -1;
  }
  return 0;
}

void ZephThread::waitStopped() {
  while (running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (handle.joinable() && handle.get_id() != std::this_thread::get_id()) handle.join();
}
