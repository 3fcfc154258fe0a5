#include "rtc/sctp_stack.h"

#include <pthread.h>

#include <usrsctp.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "rtc/datachannel.h"
#include "base/log.h"
#include "rtc/sctp_sender.h"
#include "base/timer.h"

namespace {

// Start and stop of the stack (control thread).
std::mutex g_stack_mutex;
int32_t g_users = 0;
// usrsctp is initialised; stays set when a finish failed, so that the next
// start does not initialise it twice.
bool g_initialized = false;
ZephTimer g_timer;
std::chrono::steady_clock::time_point g_last_tick;

// Live associations: the output callback may name only these. Held while a
// packet is queued, so an association is not freed under the callback.
std::mutex g_live_mutex;
std::set<ZephSctpAssociation*> g_live;

int conn_output(void* address, void* buffer, size_t length, uint8_t /*tos*/, uint8_t /*set_df*/) {
  std::lock_guard<std::mutex> lock(g_live_mutex);
  auto it = g_live.find(static_cast<ZephSctpAssociation*>(address));
  if (it != g_live.end()) zeph_sctp_sender_queue(&(*it)->sender, buffer, length);
  return 0;
}

// Timer thread: the library's clock advances by the time that really passed.
void on_tick(int32_t, void*) {
  // Named on its first tick: the timer is the kit's generic one.
  static thread_local bool named = false;
  if (!named) named = pthread_setname_np(pthread_self(), "lv-sctp-timer") == 0;
  auto now = std::chrono::steady_clock::now();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - g_last_tick);
  if (elapsed.count() <= 0) return;
  g_last_tick += elapsed;
  usrsctp_handle_timers(static_cast<uint32_t>(elapsed.count()));
}

void start_timer() {
  zeph_timer_init(&g_timer, nullptr, 0, kZephSctpTimerIntervalMs);
  g_timer.callback = on_tick;
  g_last_tick = std::chrono::steady_clock::now();
  zeph_timer_start(&g_timer);
}

}  // namespace

int32_t zeph_sctp_stack_acquire() {
  std::lock_guard<std::mutex> lock(g_stack_mutex);
  if (g_users == 0) {
    if (!g_initialized) {
      // Port 0: no UDP encapsulation; no debug printer.
      usrsctp_init_nothreads(0, conn_output, nullptr);
      usrsctp_sysctl_set_sctp_ecn_enable(0);
      g_initialized = true;
    }
    start_timer();
    if (!g_timer.running) return zeph_error(kZephErrorDataChannel, "sctp timer thread did not start");
  }
  ++g_users;
  return 0;
}

void zeph_sctp_stack_release() {
  std::lock_guard<std::mutex> lock(g_stack_mutex);
  if (g_users <= 0) return;
  if (--g_users > 0) return;
  zeph_timer_stop(&g_timer);
  // A closed socket may still wait for one of the library's timers before it
  // is freed, and finish refuses while any exists: drive the timers here.
  for (int32_t round = 0; round < kZephSctpFinishRounds; ++round) {
    if (usrsctp_finish() == 0) {
      g_initialized = false;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kZephSctpTimerIntervalMs));
    usrsctp_handle_timers(kZephSctpTimerIntervalMs);
  }
  zeph_log(ZEPH_LOG_ERROR, "usrsctp_finish() failed: sockets still open");
}

int32_t zeph_sctp_stack_users() {
  std::lock_guard<std::mutex> lock(g_stack_mutex);
  return g_users;
}

void zeph_sctp_stack_register(ZephSctpAssociation* association) {
  std::lock_guard<std::mutex> lock(g_live_mutex);
  g_live.insert(association);
}

void zeph_sctp_stack_unregister(ZephSctpAssociation* association) {
  std::lock_guard<std::mutex> lock(g_live_mutex);
  g_live.erase(association);
}
