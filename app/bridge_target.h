// Fills the renderer's action bridge with the player handle, the video output
// thread and the center area's repaint. Called on the UPnP library's threads.
#pragma once

class CenterWidget;
class ZephContext;
class ZephPlayerHandle;

// The process-wide objects the bridge and the window share. The player
// handle is made on the GUI thread after the service start and read by the
// UPnP threads, hence atomic.
ZephPlayerHandle* appPlayerHandle();
void setAppPlayerHandle(ZephPlayerHandle* handle);
ZephContext* appContext();
void setAppContext(ZephContext* context);
CenterWidget* appCenterWidget();
void setAppCenterWidget(CenterWidget* center);

// Installs the bridge target over the objects above.
void installBridgeTarget();
