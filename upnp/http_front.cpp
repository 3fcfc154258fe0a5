// The front's thread: one poll loop over the two listeners taken from
// libupnp, the client connections and their loopback connections to libupnp.
// Every connection has one deadline; the loop sleeps until the next one.
#include "upnp/http_front.h"
#include <pthread.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Stage {
  kReading,     // request not yet whole
  kWaiting,     // whole, waiting for a free slot towards libupnp
  kRelaying,    // handed to libupnp; its answer goes back to the client
  kAnswering,   // the front's own error answer goes out, then input is drained
};

struct Conn {
  int client = -1;
  int upstream = -1;
  unsigned short upstreamPort = 0;
  sockaddr_storage peer{};
  std::string peerKey;
  Stage stage = Stage::kReading;
  Clock::time_point deadline;
  std::string in;
  size_t requestLen = 0;
  std::string out;
  size_t outOff = 0;
  bool upstreamSent = false;
  size_t upstreamOff = 0;
  bool upstreamEof = false;
  bool clientShut = false;
};

struct Front {
  std::thread thread;
  int listeners[2] = {-1, -1};
  int wake[2] = {-1, -1};
  sockaddr_in upstream{};
  std::list<Conn> conns;
  std::map<std::string, int> perAddress;
  int forwarding = 0;
};

Front* g_front = nullptr;
std::atomic<bool> g_stop{false};

// Loopback port of a connection to libupnp -> the client behind it.
std::mutex g_map_lock;
std::map<unsigned short, sockaddr_storage> g_callers;

std::mutex g_count_lock;
DmrFrontCounters g_counters{};

void count(unsigned long DmrFrontCounters::*field, long delta = 1) {
  std::lock_guard<std::mutex> lock(g_count_lock);
  g_counters.*field += static_cast<unsigned long>(delta);
}

int set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags < 0 ? -1 : fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

std::string address_key(const sockaddr_storage& ss) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, text, sizeof text);
  } else if (ss.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, text,
              sizeof text);
  }
  return text;
}

unsigned short port_of(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

// The listening socket libupnp opened for port in the given family.
int find_listener(unsigned short port, int family) {
  long max = sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = 0; fd < max; ++fd) {
    int listening = 0;
    socklen_t len = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening == 0)
      continue;
    sockaddr_storage ss{};
    socklen_t sl = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &sl) != 0) continue;
    if (ss.ss_family == family && port_of(ss) == port) return fd;
  }
  return -1;
}

// A listener on 127.0.0.1 with a port of the kernel's choice. Non-blocking,
// since libupnp may still accept on it after a wake-up meant for the socket
// it replaced.
int loopback_listener(sockaddr_in* bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 128) != 0 ||
      set_nonblocking(fd) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  if (bound != nullptr) *bound = a;
  return fd;
}

// Keeps libupnp's listener fd for the front and puts a loopback listener under
// libupnp's descriptor number in its place. Returns the front's copy.
int take_over(int libFd, sockaddr_in* bound) {
  int own = fcntl(libFd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return -1;
  int lo = loopback_listener(bound);
  if (lo < 0 || dup2(lo, libFd) < 0) {
    if (lo >= 0) close(lo);
    close(own);
    return -1;
  }
  close(lo);
  set_nonblocking(own);
  return own;
}

// Opens a connection to addr and closes it at once; it stays in the
// listener's queue as a connection that ends before its first byte.
void knock(const sockaddr_storage& addr, socklen_t len) {
  int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0)
    printf("DmrFrontStart: knock failed (%d).\n", errno);
  close(fd);
}

// libupnp's server thread may already sit in select() over the replaced
// descriptor, and select keeps waiting on the socket it started with. A
// connection queued on the new loopback listener and then one on the old
// listener make that select return, so its next one watches the new socket.
void wake_library(int ownListener, const sockaddr_in& loopback) {
  sockaddr_storage a{};
  memcpy(&a, &loopback, sizeof loopback);
  knock(a, sizeof loopback);
  socklen_t len = sizeof a;
  if (getsockname(ownListener, reinterpret_cast<sockaddr*>(&a), &len) == 0) knock(a, len);
}

void forget_caller(Conn& c) {
  if (c.upstreamPort == 0) return;
  std::lock_guard<std::mutex> lock(g_map_lock);
  g_callers.erase(c.upstreamPort);
  c.upstreamPort = 0;
}

void close_upstream(Front& f, Conn& c) {
  if (c.upstream < 0) return;
  close(c.upstream);
  c.upstream = -1;
  --f.forwarding;
  forget_caller(c);
}

void close_conn(Front& f, std::list<Conn>::iterator it) {
  Conn& c = *it;
  close_upstream(f, c);
  close(c.client);
  if (--f.perAddress[c.peerKey] <= 0) f.perAddress.erase(c.peerKey);
  f.conns.erase(it);
  count(&DmrFrontCounters::open, -1);
}

void answer_error(Conn& c, int status) {
  const char* reason = status == 413 ? "Request Entity Too Large" : "Bad Request";
  char text[160];
  snprintf(text, sizeof text,
           "HTTP/1.1 %d %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status, reason);
  c.out = text;
  c.outOff = 0;
  c.stage = Stage::kAnswering;
  // Long enough to take the rest of what the client is sending, so that it
  // reads the answer instead of a reset.
  c.deadline = Clock::now() + std::chrono::seconds(2);
  count(&DmrFrontCounters::rejected);
}

// Opens the loopback connection for a whole request and records whose it is.
bool start_forward(Front& f, Conn& c) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof local;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    close(fd);
    return false;
  }
  c.upstreamPort = ntohs(local.sin_port);
  {
    std::lock_guard<std::mutex> lock(g_map_lock);
    g_callers[c.upstreamPort] = c.peer;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&f.upstream), sizeof f.upstream) != 0 &&
      errno != EINPROGRESS) {
    forget_caller(c);
    close(fd);
    return false;
  }
  c.upstream = fd;
  ++f.forwarding;
  c.stage = Stage::kRelaying;
  c.deadline = Clock::now() + std::chrono::milliseconds(DMR_FRONT_RESPONSE_DEADLINE_MS);
  count(&DmrFrontCounters::forwarded);
  return true;
}

void accept_clients(Front& f, int listener) {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len,
                     SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const std::string key = address_key(peer);
    auto known = f.perAddress.find(key);
    const int mine = known == f.perAddress.end() ? 0 : known->second;
    if (mine >= DMR_FRONT_MAX_PER_ADDRESS ||
        static_cast<int>(f.conns.size()) >= DMR_FRONT_MAX_CONNECTIONS) {
      close(fd);
      count(&DmrFrontCounters::refused);
      continue;
    }
    Conn c;
    c.client = fd;
    c.peer = peer;
    c.peerKey = key;
    c.deadline = Clock::now() + std::chrono::milliseconds(DMR_FRONT_REQUEST_DEADLINE_MS);
    f.conns.push_back(std::move(c));
    ++f.perAddress[key];
    count(&DmrFrontCounters::accepted);
    count(&DmrFrontCounters::open);
  }
}

// Reads what the client sent; false when the connection is finished.
bool read_request(Conn& c) {
  char buf[8192];
  for (;;) {
    ssize_t n = recv(c.client, buf, sizeof buf, 0);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (c.stage == Stage::kAnswering) continue;  // draining
    c.in.append(buf, static_cast<size_t>(n));
    size_t total = 0;
    const int r = DmrFrontRequestLength(c.in.data(), c.in.size(), DMR_FRONT_MAX_HEADER,
                                        DMR_FRONT_MAX_BODY, &total);
    if (r == 1) {
      c.requestLen = total;
      c.stage = Stage::kWaiting;
      return true;
    }
    if (r != 0) {
      answer_error(c, r);
      c.in.clear();
    }
  }
}

// Moves bytes between the client and libupnp; false when finished. libupnp
// answers one request per connection and closes it after the answer, which
// also ends the request's entry in the caller map.
bool relay(Front& f, Conn& c, short upstreamEvents) {
  if (upstreamEvents & (POLLOUT | POLLERR | POLLHUP)) {
    if (!c.upstreamSent) {
      ssize_t n = send(c.upstream, c.in.data() + c.upstreamOff, c.requestLen - c.upstreamOff,
                       MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINPROGRESS) return false;
      if (n > 0) c.upstreamOff += static_cast<size_t>(n);
      if (c.upstreamOff == c.requestLen) c.upstreamSent = true;
    }
  }
  if ((upstreamEvents & (POLLIN | POLLHUP | POLLERR)) &&
      c.out.size() - c.outOff < DMR_FRONT_MAX_BUFFERED) {
    char buf[16384];
    ssize_t n = recv(c.upstream, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      c.upstreamEof = true;
      close_upstream(f, c);
    } else if (n > 0) {
      c.out.append(buf, static_cast<size_t>(n));
    }
  }
  return true;
}

// Writes pending answer bytes; false when the client is gone.
bool write_client(Conn& c) {
  while (c.outOff < c.out.size()) {
    ssize_t n = send(c.client, c.out.data() + c.outOff, c.out.size() - c.outOff, MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    c.outOff += static_cast<size_t>(n);
  }
  c.out.clear();
  c.outOff = 0;
  return true;
}

void run(Front& f) {
  pthread_setname_np(pthread_self(), "lv-upnp-front");
  std::vector<pollfd> fds;
  std::vector<Conn*> owners;  // per pollfd: its connection, null for listeners
  while (!g_stop.load()) {
    const Clock::time_point now = Clock::now();
    // Deadlines first: a request not whole in time is dropped without an
    // answer; a finished error answer or a stalled relay ends the same way.
    int timeoutMs = -1;
    for (auto it = f.conns.begin(); it != f.conns.end();) {
      if (it->deadline <= now) {
        if (it->stage == Stage::kReading || it->stage == Stage::kWaiting)
          count(&DmrFrontCounters::timedOut);
        auto gone = it++;
        close_conn(f, gone);
        continue;
      }
      if (it->stage == Stage::kWaiting && f.forwarding < DMR_FRONT_MAX_FORWARDING &&
          !start_forward(f, *it)) {
        auto gone = it++;
        close_conn(f, gone);
        continue;
      }
      const long ms = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(it->deadline - now).count() + 1);
      if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = static_cast<int>(ms);
      ++it;
    }

    fds.clear();
    owners.clear();
    fds.push_back({f.wake[0], POLLIN, 0});
    owners.push_back(nullptr);
    // At the total cap the listeners are still polled, so that surplus
    // connections are closed at once rather than left in the backlog.
    for (int l : f.listeners) {
      if (l < 0) continue;
      fds.push_back({l, POLLIN, 0});
      owners.push_back(nullptr);
    }
    for (Conn& c : f.conns) {
      short ev = 0;
      if (c.stage == Stage::kReading || c.stage == Stage::kAnswering) ev |= POLLIN;
      if (!c.out.empty()) ev |= POLLOUT;
      fds.push_back({c.client, ev, 0});
      owners.push_back(&c);
      if (c.upstream >= 0) {
        short up = 0;
        if (!c.upstreamSent) up |= POLLOUT;
        if (c.out.size() - c.outOff < DMR_FRONT_MAX_BUFFERED) up |= POLLIN;
        // Not polled at all while the answer waits for a slow reader: a
        // hang-up would otherwise wake the loop over and over.
        if (up != 0) {
          fds.push_back({c.upstream, up, 0});
          owners.push_back(&c);
        }
      }
    }
    if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) {
      char drain[64];
      while (read(f.wake[0], drain, sizeof drain) > 0) {
      }
    }

    // Gather events per connection before acting, since acting may close it.
    std::map<Conn*, std::pair<short, short>> events;
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      if (owners[i] == nullptr) {
        accept_clients(f, fds[i].fd);
      } else if (fds[i].fd == owners[i]->client) {
        events[owners[i]].first = fds[i].revents;
      } else {
        events[owners[i]].second = fds[i].revents;
      }
    }
    for (auto it = f.conns.begin(); it != f.conns.end();) {
      Conn& c = *it;
      auto e = events.find(&c);
      bool alive = true;
      if (e != events.end()) {
        const short ce = e->second.first, ue = e->second.second;
        if (ce & (POLLIN | POLLHUP | POLLERR)) {
          if (c.stage == Stage::kReading || c.stage == Stage::kAnswering) {
            alive = read_request(c);
          } else if (ce & (POLLHUP | POLLERR)) {
            alive = false;  // the client went away while its request was served
          }
        }
        if (alive && c.upstream >= 0 && ue != 0) alive = relay(f, c, ue);
      }
      if (alive && !c.out.empty()) alive = write_client(c);
      // Done: libupnp closed after its answer and all of it went out, or
      // the front's own answer went out and the client stopped sending.
      if (alive && c.stage == Stage::kRelaying && c.upstreamEof && c.out.empty()) alive = false;
      if (alive && c.stage == Stage::kAnswering && c.out.empty() && !c.clientShut) {
        shutdown(c.client, SHUT_WR);
        c.clientShut = true;
      }
      if (!alive) {
        auto gone = it++;
        close_conn(f, gone);
      } else {
        ++it;
      }
    }
  }
  while (!f.conns.empty()) close_conn(f, f.conns.begin());
}

}  // namespace

int DmrFrontStart(unsigned short port4, unsigned short port6) {
  if (g_front != nullptr) return -1;
  const int lib4 = port4 != 0 ? find_listener(port4, AF_INET) : -1;
  if (lib4 < 0) {
    printf("DmrFrontStart: no listener on port %u.\n", static_cast<unsigned>(port4));
    return -1;
  }
  Front* f = new Front;
  if (pipe2(f->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    delete f;
    return -1;
  }
  f->listeners[0] = take_over(lib4, &f->upstream);
  // libupnp also listens on IPv6 (any address); that socket goes to loopback
  // as well, and its clients pass the front like the others.
  const int lib6 = port6 != 0 ? find_listener(port6, AF_INET6) : -1;
  if (lib6 >= 0) f->listeners[1] = take_over(lib6, nullptr);
  if (f->listeners[0] < 0) {
    if (f->listeners[1] >= 0) close(f->listeners[1]);
    close(f->wake[0]);
    close(f->wake[1]);
    delete f;
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(g_count_lock);
    g_counters = DmrFrontCounters{};
  }
  wake_library(f->listeners[0], f->upstream);
  g_stop.store(false);
  g_front = f;
  f->thread = std::thread(run, std::ref(*f));
  return 0;
}

void DmrFrontStop(void) {
  Front* f = g_front;
  if (f == nullptr) return;
  g_stop.store(true);
  const char one = 1;
  ssize_t w = write(f->wake[1], &one, 1);
  (void)w;
  if (f->thread.joinable()) f->thread.join();
  for (int l : f->listeners)
    if (l >= 0) close(l);
  close(f->wake[0]);
  close(f->wake[1]);
  g_front = nullptr;
  delete f;
  std::lock_guard<std::mutex> lock(g_map_lock);
  g_callers.clear();
}

int DmrFrontCallerAddress(const sockaddr_storage* seen, sockaddr_storage* real) {
  if (seen == nullptr || real == nullptr || seen->ss_family != AF_INET) return 0;
  const sockaddr_in* in4 = reinterpret_cast<const sockaddr_in*>(seen);
  if (in4->sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return 0;
  std::lock_guard<std::mutex> lock(g_map_lock);
  auto it = g_callers.find(ntohs(in4->sin_port));
  if (it == g_callers.end()) return 0;
  *real = it->second;
  return 1;
}

void DmrFrontGetCounters(DmrFrontCounters* out) {
  if (out == nullptr) return;
  std::lock_guard<std::mutex> lock(g_count_lock);
  *out = g_counters;
}
