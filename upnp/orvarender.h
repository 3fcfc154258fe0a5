// The UPnP MediaRenderer device: description document, state tables of the
// four services (AVTransport, ConnectionManager, RenderingControl,
// GeneralControl), action dispatch with pairing, and the callback through
// which handled actions reach the application.
//
// Threads: the setters are called before ORVAMediaRenderStart (by the service
// start thread); the action callback runs on the UPnP library's threads,
// possibly several at once.
#pragma once

#include <cstddef>

// Action codes handed to DmrActionCallback.
enum {
  DMR_ACTION_AVT_PAUSE = 7,
  DMR_ACTION_AVT_PLAY = 8,
  DMR_ACTION_AVT_SEEK = 10,
  DMR_ACTION_AVT_SETAVTRANSPORTURI = 11,
  DMR_ACTION_AVT_STOP = 13,
  DMR_ACTION_RCS_GETMUTE = 20,
  DMR_ACTION_RCS_SETMUTE = 21,
  DMR_ACTION_RCS_GETVOLUME = 22,
  DMR_ACTION_RCS_SETVOLUME = 23,
  DMR_ACTION_GC_SETGENERALACTION = 24,
  DMR_ACTION_CMS_SETAUTHORIZATION = 28,
};

// code, number of name/value pairs, then the pairs as (const char* name,
// value). The first pair is always "dmcip" with the control point's dotted
// address. Values are const char*, except "CurrentURILength" and
// "CurrentURIMetaDataLength" of code 11, which are int. Pairs per code:
//   7, 8, 20, 22, 28: dmcip only
//   10: dmcip, "Unit", "Target"
//   11: dmcip, "CurrentURI" (rewritten), "CurrentURIMetaData",
//       "CurrentURILength" (int), "CurrentURIMetaDataLength" (int),
//       "instanceid" (""), "Position" ("")
//   13: dmcip, "Type" = "1", "instanceid" = ""
//   21: dmcip, "DesiredMute"      23: dmcip, "DesiredVolume"
//   24: dmcip, "Action", "Parameter"
// The result is only used for code 24 (SetGeneralAction answer; null answers
// "unknown"); it must stay valid after the callback returns.
typedef const char* (*DmrActionCallback)(int code, int count, ...);

// Default description file name and web root.
#define ORVA_DESCRIPTION_NAME "description.xml"
#define ORVA_WEB_ROOT "./web"

// Starts the device: UPnP library on ip ("" or null lets the library pick an
// interface) and port (0 lets it choose), writes <webRoot>/<descName>,
// registers and advertises the root device. descName null means
// "description.xml", webRoot null means "./web". Returns 0, or the failing
// library call's code with start errors mapped by UpnpMapStartError (-2 no
// usable network, -3 cannot bind/reach); the library is finished again then.
int ORVAMediaRenderStart(const char* ip, unsigned short port, const char* descName,
                         const char* webRoot);
// Unregisters the device (good-bye), finishes the library. Returns 0.
int ORVAMediaRenderStop(void);

// Stores the action callback, hands the app id to the library (UpnpSetAppID)
// and keeps a copy of it (at most 39 characters). Returns 0.
int ORVASetActionCallback(DmrActionCallback callback, const char* appId);
DmrActionCallback ORVAGetActionCallback(void);
// Copies the app id into buf ("%s", bounded). -1 for a null buffer, else 0.
int ORVAGetAppID(char* buf, size_t size);

// UTF-8 friendly name, at most 127 bytes; null gives "ORVAPlayer-000".
void ORVASetFriendlyName(const char* name);
// Copies the friendly name into buf. -1 for a null buffer, else 0.
int ORVAGetFriendlyName(char* buf, size_t size);

// The token: the first 13 characters of the device UUID, set by the start.
// Copies it into buf ("%s", bounded). -1 for a null buffer, else 0.
int ORVAGetToken(char* buf, size_t size);

// Port and dotted address of the library's HTTP server (0 / "" before start).
unsigned short ORVAGetServerPort(void);
const char* ORVAGetServerIpAddress(void);

// The maker's web site, written as manufacturerURL and modelURL of the
// description. A setting of the build; set it before the start.
void ORVASetManufacturerURL(const char* url);

// The presentation page ("/" + five token characters + ".html") belongs to the
// connection-page module; the start calls this writer right after the token is
// known (the token, friendly name, app id and server address/port accessors
// above are valid then). Null (the default) writes nothing.
typedef void (*ORVAPresentationPageWriter)(void);
void ORVASetPresentationPageWriter(ORVAPresentationPageWriter writer);
