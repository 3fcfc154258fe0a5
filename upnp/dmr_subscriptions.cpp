// The record of subscription SIDs and its sweeping thread.
#include "upnp/dmr_subscriptions.h"
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "upnp/dmr_device.h"

namespace {

std::mutex g_lock;
// One queue per service index, oldest SID at the front, newest at the back.
std::deque<std::string> g_sids[DMR_SERVICE_SERVCOUNT];

std::mutex g_thread_lock;
std::condition_variable g_wake;
bool g_stop = false;
std::thread g_thread;

}  // namespace

void DmrSubscriptionsRecord(int service, const char* sid) {
  if (service < 0 || service >= DMR_SERVICE_SERVCOUNT || sid == nullptr) return;
  std::lock_guard<std::mutex> lock(g_lock);
  std::deque<std::string>& list = g_sids[service];
  // Duplicates are kept, so a SID recorded twice takes two places. For example, the 129th record
  // pushes out the first.
  list.emplace_back(sid);
  while (list.size() > DMR_SUBSCRIPTION_RECORDS) list.pop_front();
}

void DmrSubscriptionsSweep(void) {
  for (int service = 0; service < DMR_SERVICE_SERVCOUNT; ++service) {
    std::deque<std::string> sids;
    {
      std::lock_guard<std::mutex> lock(g_lock);
      // Copies the SIDs so the lookups run without g_lock, and recording is never blocked by a
      // sweep.
      sids = g_sids[service];
    }
    // Outside the record's lock: the lookup takes the library's locks.
    for (const std::string& sid : sids) DmrDeviceOfferSubscription(service, sid.c_str());
  }
}

int DmrSubscriptionsStart(int periodMs) {
  std::lock_guard<std::mutex> lock(g_thread_lock);
  // A second start while the thread exists returns -1.
  if (g_thread.joinable()) return -1;
  g_stop = false;
  g_thread = std::thread([periodMs] {
    pthread_setname_np(pthread_self(), "lv-upnp-sweep");
    std::unique_lock<std::mutex> lock(g_thread_lock);
    // The wait returns true only once g_stop is set. A plain timeout triggers a sweep, with the
    // lock released so Stop can take it.
    while (!g_wake.wait_for(lock, std::chrono::milliseconds(periodMs), [] { return g_stop; })) {
      lock.unlock();
      DmrSubscriptionsSweep();
      lock.lock();
    }
  });
  return 0;
}

void DmrSubscriptionsStop(void) {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(g_thread_lock);
    g_stop = true;
    // The thread is moved out so it is joined without holding g_thread_lock, which the thread
    // itself needs to see g_stop.
    t = std::move(g_thread);
  }
  g_wake.notify_all();
  if (t.joinable()) t.join();
  std::lock_guard<std::mutex> lock(g_lock);
  for (auto& list : g_sids) list.clear();
}
