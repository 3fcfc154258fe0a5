/*
 * Connects the renderer's action bridge to the application. Each callback ignores its void*
 * argument and acts through three process-wide atomic pointers (player handle, context, center
 * widget) or through the shared render thread. The setters publish the pointers, and the
 * callbacks, which may run on other threads, load them on every call. A pointer that is still null
 * turns the action into a no-op or a fallback answer. installBridgeTarget fills the callback table
 * and hands it to the bridge.
 */
#include "app/bridge_target.h"

#include <QMetaObject>

#include <atomic>

#include "app/cast_trust.h"
#include "app/center_widget.h"
#include "app/low_latency.h"
#include "app/sdl_render_thread.h"
#include "player/context.h"
#include "player/player_handle.h"
#include "service/action_bridge.h"

namespace {
std::atomic<ZephPlayerHandle*> g_player{nullptr};
std::atomic<ZephContext*> g_context{nullptr};
std::atomic<CenterWidget*> g_center{nullptr};

int hasPlayer(void*) { return g_player.load() != nullptr ? 1 : 0; }

int play(void*, const char* url) {
  ZephPlayerHandle* player = g_player.load();
  // With no player set, the call returns 1 without playing anything.
  return player != nullptr ? player->play(url) : 1;
}

void stop(void*) {
  if (ZephPlayerHandle* player = g_player.load()) player->stop();
}

// Any nonzero int counts as playing.
void setVideoPlaying(void*, int playing) { sdlRenderThread().setPlaying(playing != 0); }

void startVideoOutput(void*) { sdlRenderThread().startRun(); }

// Points the render thread and the context's sync buffer at the same stats object, then empties
// the buffer and applies the current low-latency setting. With no context, the render thread gets
// null for both.
void resetVideoPacing(void*) {
  ZephContext* context = g_context.load();
  ZephSynBuffer* buffer = context != nullptr ? context->synBuffer() : nullptr;
  ZephCastStats* stats = context != nullptr ? &context->castStats : nullptr;
  sdlRenderThread().setSynBuffer(buffer);
  sdlRenderThread().castStats.store(stats);
  if (buffer != nullptr) {
    buffer->castStats.store(stats);
    buffer->clear();
    buffer->setLowLatency(lowLatencyVideo());
  }
}

void quitVideoOutput(void*) { sdlRenderThread().quit(); }

int askToCast(void*, unsigned long long request, const char* address, const char* name) {
  CastTrust* trust = appCastTrust();
  // Before any trust object exists, a cast is allowed without asking.
  if (trust == nullptr) return ORVA_CAST_ALLOWED;
  return trust->askToCast(request, QString::fromUtf8(address), QString::fromUtf8(name));
}

void requestRepaint(void*) {
  // Widgets belong to the GUI thread: post the repaint there.
  if (CenterWidget* center = g_center.load()) {
    // The call is queued by method name, so update() runs later in the widget's own event loop
    // rather than on the calling thread.
    QMetaObject::invokeMethod(center, "update", Qt::QueuedConnection);
  }
}
}  // namespace

ZephPlayerHandle* appPlayerHandle() { return g_player.load(); }
void setAppPlayerHandle(ZephPlayerHandle* handle) { g_player.store(handle); }
ZephContext* appContext() { return g_context.load(); }
void setAppContext(ZephContext* context) { g_context.store(context); }
CenterWidget* appCenterWidget() { return g_center.load(); }
void setAppCenterWidget(CenterWidget* center) { g_center.store(center); }

void installBridgeTarget() {
  ORVABridgeTarget target;
  target.hasPlayer = hasPlayer;
  target.play = play;
  target.stop = stop;
  target.setVideoPlaying = setVideoPlaying;
  target.startVideoOutput = startVideoOutput;
  target.resetVideoPacing = resetVideoPacing;
  target.quitVideoOutput = quitVideoOutput;
  target.requestRepaint = requestRepaint;
  target.askToCast = askToCast;
  ORVASetBridgeTarget(&target);
}
