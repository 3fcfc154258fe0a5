// Figures for long-running measurements: when LUMIVANE_STATS_SECONDS names
// a period, the program prints "lumivane-stats presented=N" to its standard
// output that often (N: pictures the video output has presented so far).
// Off unless asked for; the soak script reads these lines.
#pragma once

class QObject;

// GUI thread, once.
void startRunStats(QObject* parent);
