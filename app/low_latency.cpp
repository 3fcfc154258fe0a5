/*
 * Keeps the low-latency flag in one process-wide atomic, so any thread can read it. It also builds
 * the checkable menu entry whose toggle updates the flag, the running play's sync buffer when a
 * context exists, and the stored setting.
 */
#include "app/low_latency.h"

#include <QAction>
#include <QSettings>

#include <atomic>

#include "app/bridge_target.h"
#include "player/context.h"
#include "player/syn_buffer.h"

namespace {
// Starts on until something calls setLowLatencyVideo.
std::atomic<bool> g_lowLatency{true};
}  // namespace

bool lowLatencyVideo() { return g_lowLatency.load(); }

void setLowLatencyVideo(bool on) { g_lowLatency.store(on); }

QAction* makeLowLatencyAction(QObject* parent) {
  auto* action = new QAction(QString::fromUtf8("低延迟"), parent);
  action->setCheckable(true);
  action->setChecked(lowLatencyVideo());
  QObject::connect(action, &QAction::toggled, [](bool on) {
    setLowLatencyVideo(on);
    if (ZephContext* context = appContext()) {
      if (ZephSynBuffer* syn = context->synBuffer()) syn->setLowLatency(on);
    }
    // Uses the same settings scope and key family as the window, so the value is written where the
    // rest of the program's settings live.
    QSettings settings(QStringLiteral("Quenmoor"), QStringLiteral("Lumivane"));
    settings.setValue(QStringLiteral("service/lowLatency"), on);
  });
  return action;
}
