// Inside of the renderer device: the service table, its lock-guarded values,
// the library callback and the action dispatcher. orvarender.h is the public
// face; this header is for the module's own files and its tests.
#pragma once

#include <upnp.h>

#include <cstddef>
#include <string>

#include "upnp/orvarender.h"

enum {
  DMR_SERVICE_AVT = 0,  // AVTransport
  DMR_SERVICE_CMS = 1,  // ConnectionManager
  DMR_SERVICE_RCS = 2,  // RenderingControl
  DMR_SERVICE_GC = 3,   // GeneralControl
  DMR_SERVICE_SERVCOUNT = 4,
};

#define DMR_MAXVARS 30
#define DMR_MAXACTIONS 32
#define DMR_MAX_VAL_LEN 2048
#define DMR_NAME_SIZE 256
// Dotted address of the control point of one request, with its terminator.
#define DMR_CALLER_IP_SIZE 65

// Variable indexes that actions read or write.
enum {
  DMR_AVT_TRANSPORT_STATUS = 0,
  DMR_AVT_NEXT_URI = 1,
  DMR_AVT_NEXT_URI_METADATA = 2,
  DMR_AVT_CURRENT_TRACK_METADATA = 3,
  DMR_AVT_RELATIVE_COUNTER_POSITION = 4,
  DMR_AVT_PLAYBACK_STORAGE_MEDIUM = 7,
  DMR_AVT_RELATIVE_TIME_POSITION = 8,
  DMR_AVT_ABSOLUTE_TIME_POSITION = 13,
  DMR_AVT_CURRENT_TRACK = 14,
  DMR_AVT_NUMBER_OF_TRACKS = 17,
  DMR_AVT_URI = 18,
  DMR_AVT_ABSOLUTE_COUNTER_POSITION = 19,
  DMR_AVT_CURRENT_MEDIA_DURATION = 21,
  DMR_AVT_URI_METADATA = 23,
  DMR_AVT_RECORD_STORAGE_MEDIUM = 24,
  DMR_AVT_RECORD_MEDIUM_WRITE_STATUS = 25,
  DMR_AVT_CURRENT_TRACK_DURATION = 27,
  DMR_AVT_TRANSPORT_STATE = 28,
  DMR_RCS_VOLUME = 4,
  DMR_RCS_MUTE = 13,
};

// An action handler: reads its arguments from request, leaves its answer in
// *answer (or none), and on failure points *errorString at a static text.
// callerIp is the authorized caller address of this very request (a buffer of
// DMR_CALLER_IP_SIZE owned by the dispatcher's frame); the pairing actions
// clear it. Returns 0, -101 for a missing argument, or another failure code.
typedef int (*upnp_action)(IXML_Document* request, IXML_Document** answer,
                           const char** errorString, char* callerIp);

struct DmrService {
  char UDN[DMR_NAME_SIZE];
  char ServiceId[DMR_NAME_SIZE];
  char ServiceType[DMR_NAME_SIZE];
  const char* VariableName[DMR_MAXVARS];
  char* VariableStrVal[DMR_MAXVARS];
  const char* ActionNames[DMR_MAXACTIONS];
  upnp_action actions[DMR_MAXACTIONS];
  int VariableCount;
};

extern DmrService tv_service_table[DMR_SERVICE_SERVCOUNT];

// Service types, in table order.
extern const char* const DmrServiceType[DMR_SERVICE_SERVCOUNT];

// 1 when stored (at most 2047 characters, under the state-table lock), 0 for an
// index out of range or a value of 2048 characters or more. Sends no event.
int DmrDeviceSetServiceTableVar(unsigned int service, int variable, const char* value);
// Copies a value under the lock into buf. 1 when found, 0 otherwise (buf "").
int DmrDeviceGetServiceTableVar(unsigned int service, int variable, char* buf, size_t size);

// Fills tv_service_table from the device's own description document at
// descUrl. Returns 0, or the download's error (the table stays empty).
int ORVADeviceStateTableInit(const char* descUrl);
// The same from a parsed document (descUrl is the base when it has no URLBase).
int ORVADeviceStateTableInitFromDoc(IXML_Document* desc, const char* descUrl);
// Empties every record (UDN and service id), so nothing matches any more.
void ORVADeviceStateTableClear(void);

// The callback registered with the library. Always returns 0.
int ORVADeviceCallbackEventHandler(Upnp_EventType eventType, const void* event, void* cookie);
// Action dispatcher: fills the request's error code, error string and answer.
int ORVADeviceHandleActionRequest(UpnpActionRequest* request);
int ORVADeviceHandleGetVarRequest(UpnpStateVarRequest* request);
int ORVADeviceHandleSubscriptionRequest(const UpnpSubscriptionRequest* request);
// Offers the subscription sid on service (table index) its initial event
// again, under the state-table lock; the library ignores the offer for a live
// subscription that had it and drops an expired one. The library's result.
int DmrDeviceOfferSubscription(int service, const char* sid);

// The service whose record matches udn and serviceId (-1 when none), with the
// handler of actionName in *handler (null when the service has no such action).
int DmrFindService(const char* udn, const char* serviceId, const char* actionName,
                   upnp_action* handler);

// Sets the token to the first 13 characters of the device UUID (the start does
// this; tests call it to pair without a running library).
void DmrDeviceSetTokenFromUuid(void);

// The root device handle of the running device.
UpnpDevice_Handle DmrDeviceHandle(void);

// Fills the action names and handlers of one service record.
void DmrFillActionTable(int service, DmrService* record);

// The one-line description document for the given values; friendlyName and
// manufacturerUrl are escaped for XML.
std::string DmrBuildDescription(const char* friendlyName, const char* manufacturerUrl,
                                const char* uuid, const char* token);

// The sink protocol list answered by GetProtocolInfo (185 entries).
const char* DmrSinkProtocolInfo(void);
