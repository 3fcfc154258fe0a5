/*
 * Answers one receiver's SDP offer at a time with a p2p session built on a ZephRtcHandle, then
 * feeds it media. on_offer tears down any earlier session, folding its RTCP counts into earlier_,
 * then creates and starts a new handle, installs the PLI hook and keeps the handle. ready and
 * publish poll the DTLS state and send frames only once keys are installed, asking the source for
 * a key frame at each new connection. These share handle_ and the session flags under lock_, while
 * the frame counters are atomics read without it. The candidate address lives in a file-wide
 * global because the SDP layer asks for it through a plain function pointer.
 */
#include "tools/sender/cast_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "rtp/frame.h"
#include "rtc/dtls.h"
#include "rtc/http.h"
#include "rtc/sdp.h"
#include "rtp/publish_stream.h"
#include "tools/sender/h265_units.h"
#include "tools/sender/signaling_server.h"

namespace {

// The description's candidates carry our address; the session asks for it
// through a plain function.
std::mutex g_address_lock;
// Shared by every CastSession: each constructor overwrites it, so the candidates carry the address
// of the most recently constructed session.
std::string g_address;

// Handed to the SDP layer; while no address is set it adds nothing to the list.
void our_address(ZephTextList* out) {
  std::lock_guard<std::mutex> lock(g_address_lock);
  if (!g_address.empty()) zeph_text_list_add(out, g_address.c_str());
}

}  // namespace

// Binds port 0 so the kernel picks a free port, reads that port back with getsockname and closes
// the socket again, so the port is only known to have been free at that moment; any failure yields
// 0.
int32_t free_udp_port() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof(a);
  int32_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

CastSession::CastSession(const std::string& address, int32_t signaling_port, MediaSource* source)
    : address_(address), signaling_port_(signaling_port), source_(source) {
  // Defaults first, then the few fields the cast overrides; every handle later made in on_offer is
  // created from this same settings_.
  zeph_settings_init(&settings_);
  // The p2p dialect writes host candidates: the receiver takes our media port
  // from them.
  settings_.system.signalingMode = 9;
  settings_.rtc.dataChannelEnabled = 0;
  // Our answer names the codec; the receiver plays what the answer says.
  settings_.video.codec = source->video_codec();
  {
    std::lock_guard<std::mutex> lock(g_address_lock);
    g_address = address;
  }
  zeph_sdp_set_host_address_source(our_address);
}

CastSession::~CastSession() {
  close();
  zeph_sdp_set_host_address_source(nullptr);
}

void CastSession::set_allowed_peer(const std::string& address) {
  std::lock_guard<std::mutex> lock(lock_);
  allowed_peer_ = address;
}

void CastSession::on_key_frame_request(void* user, int32_t, uint32_t, int32_t) {
  // The publish stream hands back its own user, the session.
  ZephRtcSession* s = static_cast<ZephRtcSession*>(user);
  // on_offer stored the CastSession in config->streams, which is how this static callback gets
  // back to its session; a null session or config drops the request.
  CastSession* self = s && s->config ? static_cast<CastSession*>(s->config->streams) : nullptr;
  if (!self) return;
  self->key_requests_++;
  // One line per request: rare, and what measurements of the receiver's
  // request rate read.
  fprintf(stdout, "key frame requested by the receiver (PLI %lld)\n", static_cast<long long>(self->key_requests_.load()));
  fflush(stdout);
  // The next key item the source produces is also what ends the waiting_key_ hold in publish.
  self->source_->request_key_frame();
}

std::string CastSession::on_offer(const std::string& peer, const std::string& path, const std::string& body) {
  if (path != "/rtc/v1/play/") return signaling_plain_reply(404, "Not Found", "no such endpoint");
  std::lock_guard<std::mutex> lock(lock_);
  // An empty allowed_peer_ lets any address through; otherwise the peer string from the signaling
  // server must match exactly.
  if (!allowed_peer_.empty() && peer != allowed_peer_) {
    fprintf(stderr, "lumivane-send: ignored an offer from %s (not the paired receiver)\n", peer.c_str());
    return signaling_plain_reply(403, "Forbidden", "not the paired receiver");
  }
  const std::string offer = signaling_offer_from_body(body);
  if (offer.empty()) return signaling_plain_reply(400, "Bad Request", "no sdp in the request");
  const auto began = std::chrono::steady_clock::now();

  // A receiver that asks again starts over.
  if (handle_) {
    // The old session's counts are saved before it is destroyed, so feedback() keeps growing
    // across reconnects instead of starting again at zero.
    earlier_ = feedback_locked();
    zeph_rtc_handle_destroy(handle_);
  }
  handle_ = nullptr;
  was_ready_ = false;
  waiting_key_ = true;

  ZephRtcHandle* h = zeph_rtc_handle_create(&settings_);
  if (!h) return signaling_plain_reply(500, "Internal Server Error", "no memory");
  ZephStreamConfig* c = &h->config;
  // 0 when no port could be found; the value is passed to the handle as it is.
  c->local_port = free_udp_port();
  c->signaling_port = signaling_port_;
  c->uid = 0;
  c->controlled = 1;
  c->direction = 1;
  // Read back by on_key_frame_request to find this session.
  c->streams = this;
  snprintf(c->server, sizeof(c->server), "%s", peer.c_str());
  snprintf(c->app, sizeof(c->app), "live");
  snprintf(c->stream, sizeof(c->stream), "livestream");

  std::vector<char> reply(kZephHttpBufferSize, 0);
  int32_t rc = h->init(&h->priv);
  // The steps run in order (init, build the answer into reply, start with the offer) and the first
  // nonzero code skips the rest and is reported.
  if (rc == 0) rc = h->p2p_answer(&h->priv, reply.data(), static_cast<int32_t>(reply.size()));
  if (rc == 0) rc = h->p2p_start(&h->priv, offer.c_str());
  ZephRtcSession* s = h->priv.session;
  if (rc != 0 || !s || !s->publish_stream) {
    // h was never stored in handle_, so it is freed here and handle_ stays null until the next
    // offer.
    zeph_rtc_handle_destroy(h);
    fprintf(stderr, "lumivane-send: cannot answer the receiver's offer (code %d)\n", rc);
    return signaling_plain_reply(500, "Internal Server Error", "cannot answer the offer");
  }
  // The receiver learns our media port only from this reply, so nothing can
  // reach the receive thread before the hook is in place.
  s->publish_stream->hooks.key_frame_request = on_key_frame_request;
  // Copied once per session, so set_retransmit only affects sessions answered after it is called.
  s->publish_stream->retransmit.store(retransmit_);
  handle_ = h;
  offers_++;
  fprintf(stderr, "lumivane-send: answered the offer in %.1f ms\n",
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
  return std::string(reply.data());
}

bool CastSession::ready_locked() {
  ZephRtcSession* s = handle_ ? handle_->priv.session : nullptr;
  // Ready means the DTLS layer reports the SRTP keys installed; no handle, no session or no DTLS
  // state counts as not ready.
  const bool keys = s && s->dtls && s->dtls->state.load() == kZephDtlsKeysInstalled;
  // Reacts only to the edge from not ready to ready: results false, false, true, true ask for one
  // key frame, at the third call.
  if (keys && !was_ready_) {
    // A new peer starts from a key frame.
    waiting_key_ = true;
    source_->request_key_frame();
  }
  was_ready_ = keys;
  return keys;
}

bool CastSession::ready() {
  std::lock_guard<std::mutex> lock(lock_);
  return ready_locked();
}

bool CastSession::publish(const MediaItem& item) {
  std::lock_guard<std::mutex> lock(lock_);
  // Each publish polls readiness, so a connection that just became ready triggers its key frame
  // request here too.
  if (!ready_locked()) return false;
  ZephRtcHandlePrivate* p = &handle_->priv;
  // Audio is never held back for a key frame; it only needs a nonempty Opus payload.
  if (!item.video) {
    ZephFrame f;
    f.size = static_cast<int32_t>(item.opus.size());
    f.pts = item.rtp_time;
    f.dts = item.rtp_time;
    f.payload = const_cast<uint8_t*>(item.opus.data());
    if (f.size <= 0 || handle_->publish_audio(p, &f) != 0) return false;
    audio_frames_++;
    return true;
  }
  // Non-key video is dropped while waiting; the first key frame whose plan is nonempty ends the
  // wait.
  if (waiting_key_ && !item.key) return false;
  std::vector<PublishedUnit> plan = video_publish_plan(source_->video_codec(), item.units);
  if (plan.empty()) return false;
  waiting_key_ = false;
  bool ok = true;
  for (PublishedUnit& u : plan) {
    ZephFrame f;
    f.frameType = u.frame_type;
    f.size = static_cast<int32_t>(u.bytes.size());
    f.pts = item.rtp_time;
    f.dts = item.rtp_time;
    f.payload = u.bytes.data();
    // publish_video is evaluated before && ok, so every unit is still sent after one fails; the
    // frame is counted only if all of them succeeded.
    ok = handle_->publish_video(p, &f) == 0 && ok;
  }
  if (ok) video_frames_++;
  return ok;
}

CastFeedback CastSession::feedback_locked() {
  CastFeedback f = earlier_;
  ZephRtcSession* s = handle_ ? handle_->priv.session : nullptr;
  ZephPublishStream* p = s ? s->publish_stream : nullptr;
  if (!p) return f;
  f.plis += p->plis_received.load();
  f.nacked_packets += p->nacked_packets.load();
  f.twcc_feedback += p->twcc_feedback_received.load();
  f.video_packets += p->packets_sent.load();
  std::lock_guard<std::mutex> guard(p->stats_lock);
  // Report fields are copied only once a report has arrived; until then the values saved from the
  // replaced session stand.
  if (p->video_reports > 0) {
    f.reports += p->video_reports;
    f.fraction_lost = p->video_fraction_lost;
    // 24-bit two's complement on the wire.
    f.cumulative_lost = static_cast<int32_t>(p->video_cumulative_lost << 8) >> 8;
    f.highest_sequence = p->video_highest_sequence;
    f.jitter = p->video_jitter;
  }
  return f;
}

CastFeedback CastSession::feedback() {
  std::lock_guard<std::mutex> lock(lock_);
  return feedback_locked();
}

void CastSession::close() {
  std::lock_guard<std::mutex> lock(lock_);
  // As in on_offer, counts are folded into earlier_ before the handle goes; clearing was_ready_
  // makes the next session's keys set off a fresh key frame request.
  if (handle_) earlier_ = feedback_locked();
  if (handle_) zeph_rtc_handle_destroy(handle_);
  handle_ = nullptr;
  was_ready_ = false;
}
