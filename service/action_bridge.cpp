#include "service/action_bridge.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/cast_timeline.h"
#include "service/service_log.h"
#include "upnp/orvarender.h"

namespace {

ORVABridgeTarget g_target;

const int kStopSettleMs = 50;
// Longest device name taken from a sender's metadata.
const size_t kMaxNameBytes = 128;

// A mirroring request waiting for the user's answer.
struct PendingCast {
  unsigned long long request = 0;
  std::string uri;
};

// Start and stop of a cast never overlap (the player's play and stop must
// not), and the owner and the waiting requests change only under this lock.
std::mutex g_castLock;
std::string g_owner;                            // address of the running cast
std::map<std::string, PendingCast> g_pending;   // by address
unsigned long long g_nextRequest = 1;

// Allowed casts start here rather than on the thread that brings the user's
// answer (the GUI thread must not wait for a pipeline to be built).
struct StarterThread {
  std::mutex lock;
  std::thread thread;
  ~StarterThread() { join(); }
  void join() {
    std::thread done;
    {
      std::lock_guard<std::mutex> hold(lock);
      done.swap(thread);
    }
    if (done.joinable()) done.join();
  }
  template <typename F>
  void run(F work) {
    join();
    std::lock_guard<std::mutex> hold(lock);
    thread = std::thread(std::move(work));
  }
};
StarterThread g_starter;

bool is_mirroring(const char* metadata) { return strstr(metadata, "object.item.webrtcp2p") != nullptr; }

// The sender's own name for itself: the item title of its metadata.
std::string sender_name(const char* metadata) {
  const char* open = strstr(metadata, "<dc:title");
  if (open == nullptr) return std::string();
  const char* text = strchr(open, '>');
  if (text == nullptr) return std::string();
  ++text;
  const char* close = strstr(text, "</dc:title>");
  if (close == nullptr) return std::string();
  return std::string(text, std::min(static_cast<size_t>(close - text), kMaxNameBytes));
}

// Under g_castLock.
void start_cast(const std::string& caller, const std::string& uri) {
  const ORVABridgeTarget& t = g_target;
  if (t.setVideoPlaying) t.setVideoPlaying(t.user, 0);
  if (t.startVideoOutput) t.startVideoOutput(t.user);
  if (t.resetVideoPacing) t.resetVideoPacing(t.user);

  char url[128];
  snprintf(url, sizeof(url), "webrtc://%s/live/livestream", uri.c_str());
  orva_print("DMR_ACTION_AVT_SETAVTRANSPORTURI url=%s\n", url);

  bool havePlayer = t.hasPlayer != nullptr && t.hasPlayer(t.user) != 0;
  if (havePlayer && t.play != nullptr && t.play(t.user, url) == 0) {
    if (t.setVideoPlaying) t.setVideoPlaying(t.user, 1);
    g_owner = caller;
  } else {
    orva_print("DMR_ACTION_AVT_SETAVTRANSPORTURI m_player->play %s fail!\n", url);
    if (t.setVideoPlaying) t.setVideoPlaying(t.user, 0);
    if (t.quitVideoOutput) t.quitVideoOutput(t.user);
    g_owner.clear();
  }
}

void on_set_uri(const std::string& caller, const char* uri, const char* metadata) {
  if (uri == nullptr || metadata == nullptr) return;
  orva_print("[%s][%d] DMR_ACTION_AVT_SETAVTRANSPORTURI ArgValue[2]=%s.\n", "ORVARenderActionHandle", __LINE__,
             metadata);
  if (!is_mirroring(metadata)) return;
  // Step times of the cast count from here (a consent question included).
  zeph_cast_timeline_start();

  std::lock_guard<std::mutex> hold(g_castLock);
  const ORVABridgeTarget& t = g_target;
  if (t.askToCast != nullptr) {
    // A newer request of the same address replaces one still waiting.
    const unsigned long long request = g_nextRequest++;
    g_pending[caller] = PendingCast{request, uri};
    const std::string name = sender_name(metadata);
    if (t.askToCast(t.user, request, caller.c_str(), name.c_str()) != ORVA_CAST_ALLOWED) {
      orva_print("DMR_ACTION_AVT_SETAVTRANSPORTURI %s waits for the user's consent\n", caller.c_str());
      return;
    }
    g_pending.erase(caller);
  }
  start_cast(caller, uri);
}

void on_stop(const std::string& caller) {
  std::lock_guard<std::mutex> hold(g_castLock);
  const ORVABridgeTarget& t = g_target;
  orva_print("[%s][%d] DMR_ACTION_AVT_STOP\n", "ORVARenderActionHandle", __LINE__);
  // A sender that gives up before the user answered withdraws its request.
  g_pending.erase(caller);
  if (t.quitVideoOutput) t.quitVideoOutput(t.user);
  // The video output must stop taking pictures before the pipeline goes away.
  std::this_thread::sleep_for(std::chrono::milliseconds(kStopSettleMs));
  if (t.hasPlayer != nullptr && t.hasPlayer(t.user) != 0 && t.stop != nullptr) t.stop(t.user);
  g_owner.clear();
  if (t.requestRepaint) t.requestRepaint(t.user);
#if defined(__GLIBC__)
  // A cast leaves many freed blocks behind in the arenas of its threads;
  // give them back so that the idle receiver's size reflects what it holds.
  malloc_trim(0);
#endif
}

// Stop, Pause and Seek from an address other than the one whose cast runs.
bool from_stranger(int code, const std::string& caller) {
  if (code != DMR_ACTION_AVT_STOP && code != DMR_ACTION_AVT_PAUSE && code != DMR_ACTION_AVT_SEEK) return false;
  std::lock_guard<std::mutex> hold(g_castLock);
  return !g_owner.empty() && caller != g_owner;
}

}  // namespace

void ORVASetBridgeTarget(const ORVABridgeTarget* target) {
  g_starter.join();
  std::lock_guard<std::mutex> hold(g_castLock);
  g_target = target ? *target : ORVABridgeTarget();
  g_owner.clear();
  g_pending.clear();
}

void ORVAAnswerCast(unsigned long long request, int allowed) {
  std::string caller, uri;
  {
    std::lock_guard<std::mutex> hold(g_castLock);
    for (auto it = g_pending.begin(); it != g_pending.end(); ++it) {
      if (it->second.request != request) continue;
      caller = it->first;
      uri = it->second.uri;
      g_pending.erase(it);
      break;
    }
  }
  if (caller.empty()) return;
  orva_print("DMR_ACTION_AVT_SETAVTRANSPORTURI %s %s by the user\n", caller.c_str(), allowed ? "allowed" : "denied");
  if (!allowed) return;
  g_starter.run([caller, uri] {
    std::lock_guard<std::mutex> hold(g_castLock);
    start_cast(caller, uri);
  });
}

std::string ORVACastOwner() {
  std::lock_guard<std::mutex> hold(g_castLock);
  return g_owner;
}

const char* ORVARenderActionHandle(int code, int count, ...) {
  if (code != DMR_ACTION_AVT_SETAVTRANSPORTURI && code != DMR_ACTION_AVT_STOP && code != DMR_ACTION_AVT_PAUSE &&
      code != DMR_ACTION_AVT_SEEK)
    return nullptr;
  // The first pair names the caller; for a set-transport-URI the second and
  // third carry the CurrentURI and its metadata, both texts.
  const char* values[3] = {nullptr, nullptr, nullptr};
  va_list args;
  va_start(args, count);
  const int texts = code == DMR_ACTION_AVT_SETAVTRANSPORTURI ? 3 : 1;
  for (int i = 0; i < count && i < texts; ++i) {
    (void)va_arg(args, const char*);  // name
    values[i] = va_arg(args, const char*);
  }
  va_end(args);
  const std::string caller = values[0] != nullptr ? values[0] : "";

  if (from_stranger(code, caller)) {
    orva_print("[%s][%d] action %d from %s ignored: the cast belongs to another device\n", "ORVARenderActionHandle",
               __LINE__, code, caller.c_str());
    return nullptr;
  }
  if (code == DMR_ACTION_AVT_STOP) on_stop(caller);
  if (code == DMR_ACTION_AVT_SETAVTRANSPORTURI) on_set_uri(caller, values[1], values[2]);
  return nullptr;
}
