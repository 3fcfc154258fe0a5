// The built-in transport of a session: one UDP socket, the shared certificate,
// one DTLS record and one SRTP pair, wired as the session needs them, and the
// close sequence that stops the driver thread before anything it uses is
// freed.
#include <arpa/inet.h>

#include <cstdio>
#include <new>

#include "rtc/certificate.h"
#include "rtc/datachannel.h"
#include "rtc/dtls.h"
#include "rtc/errors.h"
#include "base/cast_timeline.h"
#include "base/clock.h"
#include "base/log.h"
#include "rtc/session.h"
#include "rtc/srtp.h"
#include "rtc/udp.h"
#include "rtp/play_stream.h"

namespace {

void on_udp_datagram(uint8_t* bytes, int32_t length, void* user) {
  zeph_rtc_on_datagram(static_cast<ZephRtcSession*>(user), bytes, length);
}

// The socket is bound and the peer is known: the first Binding request goes
// out at once (the poll right after this runs it).
void on_udp_start(void* user) { zeph_rtc_session_peer_known(static_cast<ZephRtcSession*>(user), zeph_now_us()); }

int64_t on_udp_poll(void* user, int64_t now_us) {
  return zeph_rtc_session_poll(static_cast<ZephRtcSession*>(user), now_us);
}

// SRTP is ready (driver thread, inside the DTLS record's lock): a playing
// session asks for a key frame at once instead of waiting for the sender's
// next one.
void on_dtls_keys(void* user) {
  ZephRtcSession* s = static_cast<ZephRtcSession*>(user);
  zeph_cast_timeline_stamp(kZephCastDtlsDone);
  if (s->play_stream && s->play_stream->video_track.ssrc != 0) {
    zeph_play_want_key_frame(s->play_stream, ZEPH_KEY_REASON_START);
  }
}

void on_dtls_alert(void* user, int32_t uid, const char* type, const char* description) {
  (void)user;
  zeph_trace(ZEPH_LOG_INFO, "\ndtls alert uid=%d %s %s\n", uid, type ? type : "", description ? description : "");
}

int32_t transport_create(ZephRtcSession* s) {
  s->udp = new (std::nothrow) ZephUdpTransport();
  s->dtls = new (std::nothrow) ZephDtls();
  s->srtp = new (std::nothrow) ZephSrtp();
  if (!s->udp || !s->dtls || !s->srtp) return zeph_error(kZephErrorNoSession, "no memory for the session transport");
  s->udp->user = s;
  s->udp->on_datagram = on_udp_datagram;
  s->udp->on_start = on_udp_start;
  s->udp->on_poll = on_udp_poll;

  ZephCertificate* cert = nullptr;
  int32_t rc = zeph_cert_acquire(&cert);
  if (rc != 0) return zeph_error(rc, "session certificate");
  s->certificate = cert;
  snprintf(s->local_fingerprint, sizeof(s->local_fingerprint), "%s", cert->fingerprint);

  zeph_dtls_attach(s->dtls, cert, s->udp, s->srtp);
  s->dtls->uid = s->config ? s->config->uid : 0;
  s->dtls->user = s;
  s->dtls->on_alert = on_dtls_alert;
  s->dtls->on_keys = on_dtls_keys;
  return 0;
}

// UDP set-up, preparation, driver thread: connect's steps after the binding
// request. A failing step leaves the session unconnected and not started; close
// frees what was made.
int32_t transport_start(ZephRtcSession* s, const char* peer, int32_t peer_port) {
  if (!s->udp || !s->dtls) return zeph_error(kZephErrorNoSession, "session without a transport");
  int32_t rc = zeph_udp_setup(s->udp, peer, peer_port, s->config->local_port);
  if (rc != 0) return zeph_error(rc, "session udp setup");
  zeph_dtls_set_remote_fingerprint(s->dtls, s->remote_fingerprint_algorithm, s->remote_fingerprint);
  rc = zeph_rtc_session_prepare(s, s->config->direction);
  if (rc != 0) {
    s->started = 0;
    return zeph_error(rc, "session prepare");
  }
  rc = zeph_udp_start(s->udp);
  if (rc != 0) {
    // A taken port fails this connect only; the player reports it.
    s->started = 0;
    return zeph_error(rc, "session driver thread, local port %d", s->config->local_port);
  }
  return 0;
}

void transport_close(ZephRtcSession* s) {
  if (s->connected.load()) {
    const bool alive = zeph_rtc_is_alive(s) != 0;
    // A close notify means something only once the handshake is through.
    if (alive && s->dtls && s->dtls->ssl && s->dtls->handshake_done.load() && !s->dtls->close_notified.load()) {
      zeph_dtls_close_notify(s->dtls);
    }
    s->connected = 0;
  }
  s->started = 0;
  // The driver thread first: everything periodic runs on it, so nothing of
  // the session runs on its own any more once it has ended.
  if (s->udp) zeph_udp_stop(s->udp);
  if (s->dtls) zeph_dtls_stop(s->dtls);
  // The data channel writes through DTLS from its own sender thread.
  if (s->data_channel) {
    if (s->data_channel->association) zeph_datachannel_close(s->data_channel->association);
    delete s->data_channel;
    s->data_channel = nullptr;
  }
  if (s->udp) zeph_udp_close(s->udp);
  if (s->dtls) zeph_dtls_free(s->dtls);
  if (s->srtp) zeph_srtp_free(s->srtp);
  delete s->dtls;
  s->dtls = nullptr;
  delete s->srtp;
  s->srtp = nullptr;
  delete s->udp;
  s->udp = nullptr;
  if (s->certificate) zeph_cert_release();
  s->certificate = nullptr;
}

int32_t transport_send(ZephRtcSession* s, const uint8_t* data, int32_t length) {
  return s->udp ? zeph_udp_send(s->udp, data, length) : kZephErrorUdp;
}

int32_t transport_peer(ZephRtcSession* s, uint32_t* ipv4, uint16_t* port) {
  ZephUdpTransport* u = s->udp;
  if (!u || !u->running.load() || u->learn_peer.load(std::memory_order_acquire)) return kZephErrorUdp;
  *ipv4 = ntohl(u->peer_address.sin_addr.s_addr);
  *port = ntohs(u->peer_address.sin_port);
  return 0;
}

const ZephSessionTransport kDefaultTransport = {transport_create, transport_start, transport_close, transport_send,
                                                transport_peer};

}  // namespace

const ZephSessionTransport* zeph_rtc_default_transport() { return &kDefaultTransport; }
