// The low-latency video setting: pictures shown as soon as they are decoded,
// audio kept up with them by dropping what falls behind (see ZephSynBuffer).
// Read from the service settings at start, switched from the video menu,
// applied to the pacing at the start of every play.
#pragma once

class QAction;
class QObject;

// Any thread.
bool lowLatencyVideo();
void setLowLatencyVideo(bool on);

// GUI thread: the checkable menu entry; toggling it applies the setting to the
// play that runs and keeps it in the user's settings.
QAction* makeLowLatencyAction(QObject* parent);
