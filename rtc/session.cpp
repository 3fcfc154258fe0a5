/*
 * Creates a WebRTC session, runs signaling in the configured dialect (ZLM, p2p, or SRS for any
 * other mode), applies the answer SDP and hands off to the transport hooks. A process-wide hook
 * table, either the installed copy or the built-in one, is looked up at creation, start and close,
 * so installing it mid-session would mix tables. Connect checks the target, builds the offer,
 * builds the dialect's request path and body, posts it, parses the reply, applies its SDP, then
 * builds the binding request and calls the start hook. Close runs the transport's close hook
 * first, then frees media, the binding request, remote parameters, the SSRC list and the record.
 */
#include "rtc/session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/cast_timeline.h"
#include "rtc/errors.h"
#include "rtc/http.h"
#include "base/log.h"
#include "rtc/sdp.h"
#include "rtc/signaling.h"
#include "rtc/stun.h"
#include "base/utils.h"

namespace {

// Copy of the installed hooks; g_transport_set alone decides whether this copy or the built-in
// table is in force.
ZephSessionTransport g_transport;
bool g_transport_set = false;

struct Dialect {
  const char* failure;  // logged when the exchange fails
  int32_t mode;
};

// Any mode other than ZLM or p2p falls back to SRS, so an unrecognised signalingMode behaves as
// SRS.
Dialect dialect_of(int32_t mode) {
  if (mode == kZephSignalingZlm) return {"query zlm sdp failure!", kZephSignalingZlm};
  if (mode == kZephSignalingP2p) return {"query p2p sdp failure!", kZephSignalingP2p};
  return {"query srs sdp failure!", kZephSignalingSrs};
}

// Allocates only what is missing, so a later answer keeps the records already filled; close
// deletes both.
void ensure_remote_params(ZephRtcSession* session) {
  // Zeroed on purpose: media the answer does not name stay 0.
  if (!session->remote_audio) {
    session->remote_audio = new ZephAudioParam{0, 0, 0, 0};
  }
  if (!session->remote_video) {
    session->remote_video = new ZephVideoParam{0, 0};
  }
}

// Steps after the answer: the binding request, then the transport units.
int32_t start_transport(ZephRtcSession* session, int32_t peer_port) {
  int32_t rc = zeph_stun_build_request(session);
  if (rc != 0) return rc;
  // Without a start hook, connect still succeeds once the binding request is built, so a test
  // table can stop after signaling.
  const ZephSessionTransport* t = zeph_rtc_transport();
  if (!t || !t->start) {
    zeph_trace(ZEPH_LOG_DEBUG, "\nanswer applied; no transport installed\n");
    return 0;
  }
  return t->start(session, session->config->server, peer_port);
}

}  // namespace

// The table is copied by value, so the caller's struct need not outlive the call; null only clears
// the flag.
void zeph_rtc_set_transport(const ZephSessionTransport* transport) {
  g_transport_set = transport != nullptr;
  if (transport) g_transport = *transport;
}

const ZephSessionTransport* zeph_rtc_transport() {
  return g_transport_set ? &g_transport : zeph_rtc_default_transport();
}

int32_t zeph_rtc_session_create(ZephSettings* settings, ZephStreamConfig* config, ZephRtcSession** out) {
  if (!settings || !config || !out) return zeph_error(kZephErrorNoSession, "session without settings or configuration");
  // The nothrow form turns an allocation failure into an error code instead of an exception.
  ZephRtcSession* s = new (std::nothrow) ZephRtcSession();
  if (!s) return zeph_error(kZephErrorNoSession, "no memory for the session");
  s->audio_ssrc = zeph_next_ssrc();
  s->video_ssrc = zeph_next_ssrc();
  zeph_trace(ZEPH_LOG_INFO, "\naudiossrc=%u,videossrc=%u\n", s->audio_ssrc, s->video_ssrc);
  s->twcc_id = -1;
  s->connected = 0;
  zeph_list_reserve(&s->remote_video_ssrcs, kZephListStep);
  s->settings = settings;
  s->config = config;
  s->offer_twcc_id = 3;
  s->remote_port = 8000;
  s->controlled = 0;
  const ZephSessionTransport* t = zeph_rtc_transport();
  if (t && t->create) {
    // On a failing create hook, the close hook runs before the record is deleted so that half-made
    // transport records are released; *out is written only on success.
    int32_t rc = t->create(s);
    if (rc != 0) {
      if (t->close) t->close(s);
      zeph_list_release(&s->remote_video_ssrcs);
      delete s;
      return zeph_error(rc, "session transport creation failed");
    }
  }
  *out = s;
  return 0;
}

int32_t zeph_rtc_session_apply_answer_text(ZephRtcSession* session, const char* answer_sdp) {
  if (!session || !answer_sdp) return zeph_error(kZephErrorSdp, "no answer to apply");
  ensure_remote_params(session);
  // Carriage returns would stay in every value: the parser splits at "\n" only.
  size_t n = strlen(answer_sdp);
  // Stripping '\r' only shrinks the text, so n + 1 bytes always suffice: "v=0\r\n" (5 bytes)
  // becomes "v=0\n" plus the terminator.
  char* text = static_cast<char*>(malloc(n + 1));
  if (!text) return zeph_error(kZephErrorSdp, "no memory for the answer");
  char* w = text;
  for (const char* r = answer_sdp; *r; ++r) {
    if (*r != '\r') *w++ = *r;
  }
  *w = '\0';
  ZephSdp sdp;
  zeph_sdp_init(&sdp);
  // A malformed answer is reported by the parser; what came before the bad
  // line is applied all the same.
  zeph_sdp_parse(&sdp, text);
  free(text);
  int32_t rc = zeph_sdp_apply_answer(session, &sdp);
  zeph_sdp_free(&sdp);
  return rc;
}

int32_t zeph_rtc_connect(ZephRtcSession* session) {
  if (!session || !session->config || !session->settings) return zeph_error(kZephErrorNoSession, "no session");
  ZephStreamConfig* cfg = session->config;
  const Dialect dialect = dialect_of(session->settings->system.signalingMode);
  if (zeph_signaling_check_target(cfg) != 0) return zeph_error(kZephErrorSignaling, "%s", dialect.failure);

  char* offer = zeph_sdp_create_offer(session, cfg->direction);
  char* body = static_cast<char*>(calloc(1, kZephHttpBufferSize));
  char* reply = static_cast<char*>(calloc(1, kZephHttpBufferSize));
  char path[512] = {0};
  // One error path for the three allocations; the frees below accept null, so no branch needs its
  // own cleanup.
  int32_t rc = (offer && body && reply) ? 0 : zeph_error(kZephErrorSignaling, "no memory for signaling");
  int32_t port = cfg->signaling_port;
  if (rc == 0) {
    if (dialect.mode == kZephSignalingZlm) {
      rc = zeph_signaling_zlm_request(cfg, cfg->direction, offer, path, sizeof(path), body, kZephHttpBufferSize);
      // ZLM posts to port 80 whatever the URL said; the other dialects use signaling_port.
      port = 80;
    } else if (dialect.mode == kZephSignalingP2p) {
      rc = zeph_signaling_p2p_request(cfg, offer, path, sizeof(path), body, kZephHttpBufferSize);
    } else {
      rc = zeph_signaling_srs_request(cfg, cfg->direction, offer, path, sizeof(path), body, kZephHttpBufferSize);
    }
  }
  // The offer is freed as soon as the request body exists, whether or not building it succeeded.
  free(offer);
  if (rc == 0) {
    zeph_cast_timeline_stamp(kZephCastOfferSent);
    rc = zeph_http_post(reply, cfg->server, port, path, body, static_cast<int32_t>(strlen(body)));
    // The dialect's failure line is logged, but the HTTP post's own code is what connect returns.
    if (rc != 0) zeph_error(kZephErrorSignaling, "%s", dialect.failure);
  }
  free(body);
  if (rc != 0) {
    free(reply);
    return rc;
  }

  ZephSignalingAnswer answer;
  int32_t code;
  if (dialect.mode == kZephSignalingZlm) {
    code = zeph_signaling_parse_zlm(reply, &answer);
  } else if (dialect.mode == kZephSignalingP2p) {
    code = zeph_signaling_parse_p2p(reply, &answer);
  } else {
    code = zeph_signaling_parse_srs(reply, &answer);
  }
  free(reply);
  if (code != 0) {
    // The answer is released on every path after parsing, including a non-zero reply code.
    zeph_signaling_answer_free(&answer);
    return zeph_error(code, "signaling reply code=%d", code);
  }
  if (!answer.sdp || !answer.sdp[0]) {
    zeph_signaling_answer_free(&answer);
    zeph_error(kZephErrorSignaling, "%s", dialect.failure);
    // Two lines are logged; the caller gets kZephErrorNoAnswer.
    return zeph_error(kZephErrorNoAnswer, "signaling reply without sdp");
  }

  rc = zeph_rtc_session_apply_answer_text(session, answer.sdp);
  if (rc == 0) {
    zeph_cast_timeline_stamp(kZephCastAnswerApplied);
    // For p2p the description goes to zeph_p2p_startRtc, which copies the controlled flag, applies
    // it once more and starts the transport itself.
    rc = dialect.mode == kZephSignalingP2p ? zeph_p2p_startRtc(session, answer.sdp)
                                           : start_transport(session, session->remote_port);
  }
  zeph_signaling_answer_free(&answer);
  return rc;
}

int32_t zeph_p2p_startRtc(ZephRtcSession* session, const char* answer_sdp) {
  if (!session || !session->config) return zeph_error(kZephErrorNoSession, "no session");
  ZephStreamConfig* cfg = session->config;
  zeph_trace(ZEPH_LOG_INFO, "\nzeph_p2p_startRtc,port==%d", cfg->local_port);
  session->controlled = cfg->controlled;
  int32_t rc = zeph_rtc_session_apply_answer_text(session, answer_sdp);
  if (rc != 0) return rc;
  // The peer's direction attributes give ours: it sends, we play.
  ZephSdp sdp;
  zeph_sdp_init(&sdp);
  // If this allocation fails, sdp stays empty, the loop below does nothing and direction keeps its
  // configured value.
  char* text = static_cast<char*>(malloc(strlen(answer_sdp) + 1));
  if (text) {
    zeph_replace_all(answer_sdp, text, static_cast<int32_t>(strlen(answer_sdp) + 1), "\r", "");
    zeph_sdp_parse(&sdp, text);
    free(text);
  }
  // Later media lines override earlier ones, and sendrecv beats the other two on the same line:
  // audio sendonly then video recvonly leaves direction 1.
  for (int32_t i = 0; i < sdp.media.count; ++i) {
    const ZephMediaDesc& m = sdp.media.items[i];
    if (m.sendonly) cfg->direction = 0;
    if (m.recvonly) cfg->direction = 1;
    if (m.sendrecv) cfg->direction = 2;
  }
  zeph_sdp_free(&sdp);
  // The controlled side learns its peer from the first datagram.
  return start_transport(session, session->controlled ? 0 : session->remote_port);
}

int32_t zeph_rtc_session_close(ZephRtcSession* session, const char* trace) {
  // A null session returns the bare code without logging.
  if (!session) return kZephErrorNoSession;
  zeph_trace(ZEPH_LOG_INFO, "%s", trace ? trace : "\nwebrtc disconnect\n");
  // The transport stops every thread of the session before anything is freed.
  const ZephSessionTransport* t = zeph_rtc_transport();
  if (t && t->close) t->close(session);
  // Cleared only after the close hook, so no driver thread reads them while media is being freed.
  session->connected = 0;
  session->started = 0;
  zeph_rtc_session_free_media(session);
  free(session->binding_request);
  session->binding_request = nullptr;
  delete session->remote_audio;
  delete session->remote_video;
  zeph_list_release(&session->remote_video_ssrcs);
  // config and settings are not freed here; they stay with the caller.
  delete session;
  return 0;
}
