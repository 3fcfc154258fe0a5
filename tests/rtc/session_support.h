// Fixtures of the session suite: an SRS-style signaling endpoint on 127.0.0.1
// that hands each posted offer to a callback, a controlled p2p publisher that
// answers through the handle's p2p slots, and a playing handle as the receive
// stage drives it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtp/frame.h"
#include "rtc/dtls.h"
#include "rtc/http.h"
#include "rtc/rtc_handle.h"
#include "rtc/sdp.h"
#include "rtc/session.h"
#include "rtc/settings.h"
#include "tests/support/loopback.h"

namespace session_test {

// A UDP port on loopback that was free a moment ago.
inline int free_udp_port() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

inline std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// Accepts one connection, reads one request with its body, asks `answer` for
// the reply (path and the offer with real line ends) and sends it. Bounded waits.
class SrsEndpoint {
 public:
  typedef std::function<std::string(const std::string& path, const std::string& offer)> AnswerFn;
  explicit SrsEndpoint(AnswerFn answer) : answer_(std::move(answer)) {
    fd_ = lumivane_test::listen_loopback_tcp(&port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~SrsEndpoint() {
    join();
    close(fd_);
  }
  int port() const { return port_; }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return;
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string request;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buf[4096];
    while (!complete(request) && std::chrono::steady_clock::now() < deadline) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 200) <= 0) continue;
      ssize_t n = recv(c, buf, sizeof(buf), 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    std::string path = request.substr(5, request.find(' ', 5) - 5);
    std::string offer;
    size_t at = request.find("\"sdp\":\"");
    if (at != std::string::npos) {
      at += 7;
      offer = replace_all(request.substr(at, request.rfind('"') - at), "\\r\\n", "\r\n");
    }
    std::string reply = answer_(path, offer);
    send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    shutdown(c, SHUT_WR);
    pollfd q{c, POLLIN, 0};
    poll(&q, 1, 2000);
    close(c);
  }
  static bool complete(const std::string& r) {
    size_t end = r.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    size_t cl = r.find("Content-Length: ");
    if (cl == std::string::npos) return true;
    return r.size() >= end + 4 + strtoul(r.c_str() + cl + 16, nullptr, 10);
  }
  AnswerFn answer_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

inline void fill_target(ZephStreamConfig* c, int32_t local_port, int32_t signaling_port) {
  c->local_port = local_port;
  c->signaling_port = signaling_port;
  snprintf(c->server, sizeof(c->server), "127.0.0.1");
  snprintf(c->app, sizeof(c->app), "live");
  snprintf(c->stream, sizeof(c->stream), "livestream");
}

inline void loopback_settings(ZephSettings* s, int32_t mode) {
  zeph_settings_init(s);
  s->system.signalingMode = mode;
  s->rtc.dataChannelEnabled = 0;
  snprintf(s->system.localAddress, sizeof(s->system.localAddress), "127.0.0.1");
}

// The controlled p2p side: publishes, is the DTLS server, learns its peer
// from the first datagram. Its description names 127.0.0.1 and its port.
struct Publisher {
  struct Request {
    int32_t uid;
    int32_t ssrc;
    int32_t code;
  };
  ZephSettings settings;
  ZephRtcHandle* handle = nullptr;
  std::atomic<int32_t> start_result{-1};
  std::mutex mutex;
  std::vector<std::pair<int32_t, std::string>> messages;  // type and text
  std::vector<Request> requests;  // every sendRequest but the connected step

  explicit Publisher(int32_t data_channel = 0) {
    loopback_settings(&settings, 9);
    settings.rtc.dataChannelEnabled = data_channel;
    zeph_sdp_set_host_address_source([](ZephTextList* out) { zeph_text_list_add(out, "127.0.0.1"); });
    handle = zeph_rtc_handle_create(&settings);
    fill_target(&handle->config, free_udp_port(), 0);
    handle->config.controlled = 1;
    handle->config.direction = 1;
    handle->config.uid = 7;  // any uid: it must come back with every request
    handle->config.streams = this;
    handle->config.sendRequest = [](void* streams, int32_t uid, int32_t ssrc, int32_t code) {
      if (code == kZephRequestConnected) return;
      Publisher* self = static_cast<Publisher*>(streams);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->requests.push_back({uid, ssrc, code});
    };
    handle->config.receive_user = this;
    handle->config.receive_message = [](void* user, ZephFrame* f) {
      Publisher* self = static_cast<Publisher*>(user);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->messages.emplace_back(f->frameType, std::string(reinterpret_cast<char*>(f->payload), f->size));
    };
  }
  std::vector<Request> requests_with(int32_t code) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Request> out;
    for (const Request& r : requests)
      if (r.code == code) out.push_back(r);
    return out;
  }
  size_t message_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages.size();
  }
  ~Publisher() {
    zeph_rtc_handle_destroy(handle);
    zeph_sdp_set_host_address_source(nullptr);
  }
  // The endpoint's work: description out, then the p2p start with the offer.
  std::string answer(const std::string& offer) {
    if (handle->init(&handle->priv) != 0) return std::string();
    std::vector<char> out(kZephHttpBufferSize, 0);
    if (handle->p2p_answer(&handle->priv, out.data(), static_cast<int32_t>(out.size())) != 0) return std::string();
    start_result = handle->p2p_start(&handle->priv, offer.c_str());
    return std::string(out.data());
  }
  ZephRtcSession* session() { return handle->priv.session; }
};

// The receiving side as the receive stage sets it up (direction 0, uid 0).
struct Player {
  ZephSettings settings;
  ZephRtcHandle* handle = nullptr;
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> audio;
  std::vector<std::vector<uint8_t>> video;
  std::atomic<int32_t> connected_requests{0};
  std::atomic<int32_t> media_configs{0};

  explicit Player(int32_t signaling_port, int32_t local_port = 0, int32_t data_channel = 0) {
    loopback_settings(&settings, 0);
    settings.rtc.dataChannelEnabled = data_channel;
    handle = zeph_rtc_handle_create(&settings);
    ZephStreamConfig* c = &handle->config;
    fill_target(c, local_port, signaling_port);
    c->streams = this;
    c->setMediaConfig = [](void* streams, int32_t, ZephAudioParam*, ZephVideoParam*) {
      static_cast<Player*>(streams)->media_configs++;
    };
    c->sendRequest = [](void* streams, int32_t, int32_t ssrc, int32_t code) {
      if (ssrc == 0 && code == kZephRequestConnected) static_cast<Player*>(streams)->connected_requests++;
    };
    c->receive_user = this;
    c->receive_audio = [](void* user, ZephFrame* f) { static_cast<Player*>(user)->keep(&Player::audio, f); };
    c->receive_video = [](void* user, ZephFrame* f) { static_cast<Player*>(user)->keep(&Player::video, f); };
  }
  ~Player() { zeph_rtc_handle_destroy(handle); }
  void keep(std::vector<std::vector<uint8_t>> Player::*list, const ZephFrame* f) {
    std::lock_guard<std::mutex> lock(mutex);
    (this->*list).emplace_back(f->payload, f->payload + f->size);
  }
  size_t count(std::vector<std::vector<uint8_t>> Player::*list) {
    std::lock_guard<std::mutex> lock(mutex);
    return (this->*list).size();
  }
  int32_t init_and_connect() {
    int32_t rc = handle->init(&handle->priv);
    return rc != 0 ? rc : handle->connect(&handle->priv);
  }
  ZephRtcSession* session() { return handle->priv.session; }
};

// Rewrites the body of an HTTP reply and sets its Content-Length again.
inline std::string edit_reply_body(const std::string& reply, const std::function<std::string(std::string)>& edit) {
  size_t split = reply.find("\r\n\r\n");
  if (split == std::string::npos) return reply;
  std::string head = reply.substr(0, split);
  std::string body = edit(reply.substr(split + 4));
  const std::string key = "Content-Length: ";
  size_t at = head.find(key);
  if (at != std::string::npos) {
    at += key.size();
    size_t end = head.find("\r\n", at);
    head.replace(at, end == std::string::npos ? std::string::npos : end - at, std::to_string(body.size()));
  }
  return head + "\r\n\r\n" + body;
}

// A publisher behind an SRS-style endpoint and a player that connects to it.
// `edit` may rewrite the endpoint's whole HTTP reply on its way to the player.
struct Pair {
  typedef std::function<std::string(const std::string& reply)> ReplyEdit;
  Publisher publisher;
  std::unique_ptr<SrsEndpoint> endpoint;
  std::unique_ptr<Player> player;
  std::string path;
  std::string offer;  // as the player posted it, with real line ends

  explicit Pair(ReplyEdit edit = nullptr, int32_t player_data_channel = 0, int32_t publisher_data_channel = 0)
      : publisher(publisher_data_channel) {
    endpoint.reset(new SrsEndpoint([this, edit](const std::string& p, const std::string& o) {
      path = p;
      offer = o;
      std::string reply = publisher.answer(o);
      return edit ? edit(reply) : reply;
    }));
    player.reset(new Player(endpoint->port(), 0, player_data_channel));
  }
  int32_t connect() {
    int32_t rc = player->init_and_connect();
    endpoint->join();
    return rc;
  }
  static bool keys_installed(ZephRtcSession* s) {
    return s && s->dtls && s->dtls->state.load() == kZephDtlsKeysInstalled;
  }
  bool keys_both() { return keys_installed(player->session()) && keys_installed(publisher.session()); }
};

}  // namespace session_test
