// Base of every player stage thread. The pattern: the thread works while
// `looping` stays 1 and clears `running` when it ends; stop() clears `looping`
// (and wakes any wait); an owner that must wait polls `running` every 1 ms
// (waitStopped) before destroying the object.
//
// start() raises both `running` and `looping` before the thread exists, so a
// stop() called right after start() is never lost and a wait never finds the
// thread "ended" before it began. A run() therefore must not set `looping`
// to 1 itself: that would overwrite an early stop().
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

class ZephThread {
 public:
  ZephThread() = default;
  // Joins an ended thread. The owner must have stopped it and waited first:
  // run() belongs to the derived object, which is already gone here.
  virtual ~ZephThread();
  ZephThread(const ZephThread&) = delete;
  ZephThread& operator=(const ZephThread&) = delete;

  // Asks run() to leave its loop; does not wait.
  virtual void stop() { looping.store(0); }
  virtual void run() = 0;

  // Starts an operating-system thread running run(). 0 on success; -1 (logged)
  // when the thread cannot be created or the previous one still runs.
  int start();

  bool isRunning() const { return running.load() != 0; }
  bool isLooping() const { return looping.load() != 0; }

  // Polls `running` every 1 ms until run() has returned, then reaps the thread.
  // Must not be called from the thread itself.
  void waitStopped();

 protected:
  std::atomic<int32_t> running{0};
  std::atomic<int32_t> looping{0};

 private:
  static void entry(ZephThread* self);
  std::thread handle;
};
