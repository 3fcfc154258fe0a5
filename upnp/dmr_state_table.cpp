// The four services' state tables: names, initial values, and the record of
// each service as found in the device's own description.
#include <upnp.h>
#include <upnptools.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "upnp/dmr_device.h"
#include "upnp/dmr_subscriptions.h"
#include "upnp/sample_util.h"

// One record per DMR_SERVICE_* index; a record with an empty UDN matches no request, so lookups
// fail until a description has been parsed.
DmrService tv_service_table[DMR_SERVICE_SERVCOUNT];

const char* const DmrServiceType[DMR_SERVICE_SERVCOUNT] = {
    "urn:schemas-upnp-org:service:AVTransport:1",
    "urn:schemas-upnp-org:service:ConnectionManager:1",
    "urn:schemas-upnp-org:service:RenderingControl:1",
    "urn:schemas-upnp-org:service:GeneralControl:1",
};

namespace {

// The position in this list is the variable index used by the DMR_AVT_* enum; for example,
// DMR_AVT_TRANSPORT_STATE is 28, which is "TransportState".
const char* const kAvtNames[] = {
    "TransportStatus", "NextAVTransportURI", "NextAVTransportURIMetaData",
    "CurrentTrackMetaData", "RelativeCounterPosition", "A_ARG_TYPE_InstanceID",
    "A_ARG_TYPE_SeekTarget", "PlaybackStorageMedium", "RelativeTimePosition",
    "PossibleRecordStorageMedia", "CurrentPlayMode", "TransportPlaySpeed",
    "PossiblePlaybackStorageMedia", "AbsoluteTimePosition", "CurrentTrack", "CurrentTrackURI",
    "CurrentTransportActions", "NumberOfTracks", "AVTransportURI", "AbsoluteCounterPosition",
    "CurrentRecordQualityMode", "CurrentMediaDuration", "A_ARG_TYPE_SeekMode",
    "AVTransportURIMetaData", "RecordStorageMedium", "RecordMediumWriteStatus", "LastChange",
    "CurrentTrackDuration", "TransportState", "PossibleRecordQualityModes"};
// Values line up with kAvtNames by position; for example, index 28 starts as "NO_MEDIA_PRESENT"
// and index 21 (CurrentMediaDuration) as "00:00:00".
const char* const kAvtValues[] = {
    "OK", "0", "0", "NOT_IMPLEMENTED", "2147483647", "0", "0", "UNKNOWN", "0", "0",
    "0", "0", "0", "NOT_IMPLEMENTED", "1", "0", "0", "1", "0", "2147483647",
    "0", "00:00:00", "0", "0", "UNKNOWN", "UNKNOWN", "0", "0", "NO_MEDIA_PRESENT", "0"};

// The last three names type the pairing actions' arguments; they are not
// state the table keeps (the count is 10).
const char* const kCmsNames[] = {
    "A_ARG_TYPE_ConnectionManager", "SinkProtocolInfo", "A_ARG_TYPE_ConnectionStatus",
    "A_ARG_TYPE_AVTransportID", "A_ARG_TYPE_Direction", "A_ARG_TYPE_RcsID",
    "A_ARG_TYPE_ProtocolInfo", "A_ARG_TYPE_ConnectionID", "SourceProtocolInfo",
    "CurrentConnectionIDs", "A_ARG_TYPE_AuthorizationToken",
    "A_ARG_TYPE_AuthorizationEnable", "A_ARG_TYPE_AuthorizationDeviceIP"};

// DMR_RCS_VOLUME (4) is "Volume" and DMR_RCS_MUTE (13) is "Mute" in this list.
const char* const kRcsNames[] = {
    "GreenVideoGain", "BlueVideoBlackLevel", "VerticalKeystone", "GreenVideoBlackLevel",
    "Volume", "Loudness", "A_ARG_TYPE_InstanceID", "RedVideoGain", "ColorTemperature",
    "Sharpness", "A_ARG_TYPE_PresetName", "RedVideoBlackLevel", "BlueVideoGain", "Mute",
    "LastChange", "A_ARG_TYPE_Channel", "HorizontalKeystone", "PresetNameList", "Contrast",
    "Brightness"};

// These asserts tie the list lengths to kVariableCount; kCmsNames has 13 names, of which only the
// first 10 are used.
static_assert(sizeof kAvtNames / sizeof kAvtNames[0] == 30, "AVTransport has 30 variables");
static_assert(sizeof kAvtValues / sizeof kAvtValues[0] == 30, "one value per variable");
static_assert(sizeof kRcsNames / sizeof kRcsNames[0] == 20, "RenderingControl has 20");

// Counts per service in table order; GeneralControl takes its 4 names from the start of kRcsNames.
const int kVariableCount[DMR_SERVICE_SERVCOUNT] = {30, 10, 20, 4};

// Guards tv_service_table and g_values, and stays held across UpnpAcceptSubscription so that an
// event never sees a half-written value.
std::mutex g_table_lock;
// Value buffers live for the process; a new start refills them.
char g_values[DMR_SERVICE_SERVCOUNT][DMR_MAXVARS][DMR_MAX_VAL_LEN];

// Only AVTransport has its own initial value per variable; RenderingControl's Volume starts at
// "50", and every other variable starts at "0".
const char* initial_value(int service, int variable) {
  if (service == DMR_SERVICE_AVT) return kAvtValues[variable];
  if (service == DMR_SERVICE_RCS && variable == DMR_RCS_VOLUME) return "50";
  return "0";
}

const char* variable_name(int service, int variable) {
  switch (service) {
    case DMR_SERVICE_AVT: return kAvtNames[variable];
    case DMR_SERVICE_CMS: return kCmsNames[variable];
    // Callers pass only indexes below kVariableCount, so GeneralControl reads just indexes 0 to 3
    // here.
    default: return kRcsNames[variable];  // GeneralControl reuses the first four
  }
}

// Callers must hold g_table_lock. Every fill resets the values to their initial ones, so a restart
// loses whatever was set before.
void fill_record(int service, const char* udn, const char* serviceId) {
  DmrService* s = &tv_service_table[service];
  snprintf(s->UDN, sizeof s->UDN, "%s", udn);
  snprintf(s->ServiceId, sizeof s->ServiceId, "%s", serviceId);
  snprintf(s->ServiceType, sizeof s->ServiceType, "%s", DmrServiceType[service]);
  s->VariableCount = kVariableCount[service];
  // Slots past the count are set to null so that no name or value from another service lingers.
  for (int i = 0; i < DMR_MAXVARS; ++i) {
    if (i < s->VariableCount) {
      s->VariableName[i] = variable_name(service, i);
      s->VariableStrVal[i] = g_values[service][i];
      snprintf(g_values[service][i], DMR_MAX_VAL_LEN, "%s", initial_value(service, i));
    } else {
      s->VariableName[i] = nullptr;
      s->VariableStrVal[i] = nullptr;
    }
  }
  DmrFillActionTable(service, s);
}

// Finds the service of the given type in the description's first serviceList;
// *serviceId is a new string (free()) on success.
bool find_service(IXML_Document* desc, const char* type, char** serviceId) {
  *serviceId = nullptr;
  IXML_NodeList* lists = ixmlDocument_getElementsByTagName(desc, "serviceList");
  if (lists == nullptr) return false;
  IXML_Element* list = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(lists, 0));
  IXML_NodeList* services =
      list != nullptr ? ixmlElement_getElementsByTagName(list, "service") : nullptr;
  // The list element belongs to the document, so freeing the node list leaves it usable.
  ixmlNodeList_free(lists);
  if (services == nullptr) return false;
  bool found = false;
  unsigned long n = ixmlNodeList_length(services);
  for (unsigned long i = 0; i < n && !found; ++i) {
    IXML_Element* svc = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(services, i));
    char* t = SampleUtil_GetFirstElementItem(svc, "serviceType");
    if (t != nullptr && strcmp(t, type) == 0) {
      *serviceId = SampleUtil_GetFirstElementItem(svc, "serviceId");
      found = *serviceId != nullptr;
    }
    free(t);
  }
  ixmlNodeList_free(services);
  return found;
}

}  // namespace

void ORVADeviceStateTableClear(void) {
  std::lock_guard<std::mutex> lock(g_table_lock);
  for (DmrService& s : tv_service_table) {
    s.UDN[0] = '\0';
    s.ServiceId[0] = '\0';
    s.ServiceType[0] = '\0';
    s.VariableCount = 0;
  }
}

int ORVADeviceStateTableInitFromDoc(IXML_Document* desc, const char* descUrl) {
  (void)descUrl;  // services are matched by UDN and service id, not by URL
  // Clearing first means every failure below leaves the table empty. It must happen before the
  // lock is taken, because the clear takes the same non-recursive mutex.
  ORVADeviceStateTableClear();
  if (desc == nullptr) return UPNP_E_INVALID_DESC;
  char* udn = SampleUtil_GetFirstDocumentItem(desc, "UDN");
  // A missing UDN fails with UPNP_E_INVALID_DESC; otherwise this one UDN is copied into all four
  // records.
  if (udn == nullptr) return UPNP_E_INVALID_DESC;
  std::lock_guard<std::mutex> lock(g_table_lock);
  for (int service = 0; service < DMR_SERVICE_SERVCOUNT; ++service) {
    char* serviceId = nullptr;
    if (!find_service(desc, DmrServiceType[service], &serviceId)) {
      printf("ORVADeviceStateTableInit: service %s not found.\n", DmrServiceType[service]);
      // Stops at the first missing service and still returns 0: a description without
      // GeneralControl leaves indexes 0 to 2 filled and index 3 empty.
      break;
    }
    fill_record(service, udn, serviceId);
    free(serviceId);
  }
  free(udn);
  return 0;
}

int ORVADeviceStateTableInit(const char* descUrl) {
  IXML_Document* desc = nullptr;
  int ret = UpnpDownloadXmlDoc(descUrl, &desc);
  if (ret != UPNP_E_SUCCESS) {
    printf("ORVADeviceStateTableInit: cannot read %s (%d).\n", descUrl, ret);
    return ret;
  }
  ret = ORVADeviceStateTableInitFromDoc(desc, descUrl);
  ixmlDocument_free(desc);
  return ret;
}

int DmrDeviceSetServiceTableVar(unsigned int service, int variable, const char* value) {
  if (service >= DMR_SERVICE_SERVCOUNT || variable < 0 || value == nullptr) return 0;
  // Checked before the lock is taken: a value of 2048 characters or more is refused, not
  // truncated.
  if (strlen(value) >= DMR_MAX_VAL_LEN) return 0;
  std::lock_guard<std::mutex> lock(g_table_lock);
  DmrService* s = &tv_service_table[service];
  // Cleared records have a VariableCount of 0, so every set fails until the table is initialized.
  if (variable >= s->VariableCount) return 0;
  snprintf(s->VariableStrVal[variable], DMR_MAX_VAL_LEN, "%s", value);
  return 1;
}

int DmrDeviceGetServiceTableVar(unsigned int service, int variable, char* buf, size_t size) {
  if (buf == nullptr || size == 0) return 0;
  buf[0] = '\0';
  if (service >= DMR_SERVICE_SERVCOUNT || variable < 0) return 0;
  std::lock_guard<std::mutex> lock(g_table_lock);
  DmrService* s = &tv_service_table[service];
  if (variable >= s->VariableCount) return 0;
  // Truncated to size-1 characters; on every earlier failure past the null and size check, buf is
  // left as "".
  snprintf(buf, size, "%s", s->VariableStrVal[variable]);
  return 1;
}

// A variable query answers from the table under its lock; the library clones
// the value it is given.
int ORVADeviceHandleGetVarRequest(UpnpStateVarRequest* request) {
  // The record is matched by UDN and service id, then the name by a linear search. A zero result
  // from set_CurrentVal counts as not found, so the answer is error 404, "Invalid Variable".
  const char* udn = UpnpStateVarRequest_get_DevUDN_cstr(request);
  const char* serviceId = UpnpStateVarRequest_get_ServiceID_cstr(request);
  const char* name = UpnpStateVarRequest_get_StateVarName_cstr(request);
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(g_table_lock);
    for (int i = 0; i < DMR_SERVICE_SERVCOUNT && !found; ++i) {
      DmrService* s = &tv_service_table[i];
      if (s->UDN[0] == '\0' || strcmp(udn, s->UDN) != 0 || strcmp(serviceId, s->ServiceId) != 0)
        continue;
      for (int v = 0; v < s->VariableCount; ++v) {
        if (strcmp(name, s->VariableName[v]) == 0) {
          found = UpnpStateVarRequest_set_CurrentVal(request, s->VariableStrVal[v]) != 0;
          break;
        }
      }
    }
  }
  if (found) {
    UpnpStateVarRequest_set_ErrCode(request, UPNP_E_SUCCESS);
  } else {
    UpnpStateVarRequest_set_ErrCode(request, 404);
    UpnpStateVarRequest_strcpy_ErrStr(request, "Invalid Variable");
  }
  return found ? 0 : 404;
}

// Returns the service index even when the action is unknown or actionName is null, leaving the
// handler null, so callers can tell an unknown service (-1) from an unknown action. The action
// scan stops at the first null name.
int DmrFindService(const char* udn, const char* serviceId, const char* actionName,
                   upnp_action* handler) {
  *handler = nullptr;
  if (udn == nullptr || serviceId == nullptr) return -1;
  std::lock_guard<std::mutex> lock(g_table_lock);
  for (int i = 0; i < DMR_SERVICE_SERVCOUNT; ++i) {
    const DmrService& s = tv_service_table[i];
    if (s.UDN[0] == '\0' || strcmp(udn, s.UDN) != 0 || strcmp(serviceId, s.ServiceId) != 0)
      continue;
    for (int a = 0; actionName != nullptr && a < DMR_MAXACTIONS && s.ActionNames[a] != nullptr;
         ++a) {
      if (strcmp(actionName, s.ActionNames[a]) == 0) {
        *handler = s.actions[a];
        break;
      }
    }
    return i;
  }
  return -1;
}

// Every subscriber gets one initial event with all values of the service; the
// table never sends later events.
int ORVADeviceHandleSubscriptionRequest(const UpnpSubscriptionRequest* request) {
  const char* udn = UpnpSubscriptionRequest_get_UDN_cstr(request);
  const char* serviceId = UpnpSubscriptionRequest_get_ServiceId_cstr(request);
  const char* sid = UpnpSubscriptionRequest_get_SID_cstr(request);
  std::lock_guard<std::mutex> lock(g_table_lock);
  for (int i = 0; i < DMR_SERVICE_SERVCOUNT; ++i) {
    DmrService& s = tv_service_table[i];
    if (s.UDN[0] == '\0' || strcmp(udn, s.UDN) != 0 || strcmp(serviceId, s.ServiceId) != 0)
      continue;
    // The library sends the initial event with all VariableCount values, then the sid is recorded
    // so the sweep can offer it again later. The cast only retypes the value array for the API.
    // The function returns 1 whether or not a record matched.
    UpnpAcceptSubscription(DmrDeviceHandle(), udn, serviceId, s.VariableName,
                           const_cast<const char**>(reinterpret_cast<const char* const*>(s.VariableStrVal)), s.VariableCount, sid);
    DmrSubscriptionsRecord(i, sid);
  }
  return 1;
}

// Returns -1 for a bad index, a null sid or an unfilled record, and otherwise the library's
// result.
int DmrDeviceOfferSubscription(int service, const char* sid) {
  if (service < 0 || service >= DMR_SERVICE_SERVCOUNT || sid == nullptr) return -1;
  std::lock_guard<std::mutex> lock(g_table_lock);
  DmrService& s = tv_service_table[service];
  if (s.UDN[0] == '\0') return -1;
  // The library's lookup drops the subscription when it has expired; for a
  // live one that has had its initial event it does nothing.
  return UpnpAcceptSubscription(
      DmrDeviceHandle(), s.UDN, s.ServiceId, s.VariableName,
      const_cast<const char**>(reinterpret_cast<const char* const*>(s.VariableStrVal)),
      s.VariableCount, sid);
}
