/*
 * Starts a repeating timer, owned by parent, that prints the render thread's presented count; the
 * environment period must be 1 to 3600 seconds (non-numeric text reads as 0), or nothing starts.
 */
#include "app/run_stats.h"

#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "app/sdl_render_thread.h"

void startRunStats(QObject* parent) {
  const char* period = getenv("LUMIVANE_STATS_SECONDS");
  if (period == nullptr) return;
  const int seconds = atoi(period);
  if (seconds <= 0 || seconds > 3600) return;
  auto* timer = new QTimer(parent);
  QObject::connect(timer, &QTimer::timeout, [] {
    printf("lumivane-stats presented=%llu\n", static_cast<unsigned long long>(sdlRenderThread().presentedCount()));
    fflush(stdout);
  });
  timer->start(seconds * 1000);
}
