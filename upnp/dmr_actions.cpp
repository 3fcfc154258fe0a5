// Control requests: the dispatcher (which service, may this caller control the
// renderer, which handler) and the handlers of the four services.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <upnp.h>
#include <upnptools.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "upnp/dmr_device.h"
#include "upnp/http_front.h"
#include "upnp/sample_util.h"
#include "upnp/upnp_ext.h"

namespace {

const char kAvt[] = "urn:schemas-upnp-org:service:AVTransport:1";
const char kCms[] = "urn:schemas-upnp-org:service:ConnectionManager:1";
const char kRcs[] = "urn:schemas-upnp-org:service:RenderingControl:1";

// In the dispatcher, kMissingArgument turns into UPnP error 402, and any other non-zero handler
// result into 501.
const int kMissingArgument = -101;
const int kInternalError = -911;
const int kRefused = 401;

// Frees the argument texts a handler read, whatever way it leaves.
struct Args {
  // Up to three argument texts. The destructor frees each with free, so only malloc'd pointers or
  // nulls may be stored.
  char* v[3] = {nullptr, nullptr, nullptr};
  ~Args() {
    for (char* p : v) free(p);
  }
};

// Reads the named arguments in order; on the first missing one points
// *errorString at its error text and returns false.
bool read_args(IXML_Document* request, Args* args, const char* const* names,
               const char* const* errors, int count, const char** errorString) {
  // count must not exceed 3, the size of Args::v. Arguments read before a missing one stay in args
  // and are freed with it.
  for (int i = 0; i < count; ++i) {
    args->v[i] = SampleUtil_GetFirstDocumentItem(request, names[i]);
    if (args->v[i] == nullptr) {
      *errorString = errors[i];
      return false;
    }
  }
  return true;
}

std::string table_value(int service, int variable) {
  // The result is the text in buf up to its first null byte.
  char buf[DMR_MAX_VAL_LEN];
  DmrDeviceGetServiceTableVar(service, variable, buf, sizeof buf);
  return buf;
}

int empty_answer(const char* action, const char* type, IXML_Document** answer,
                 const char** errorString) {
  // Builds a response element with no arguments. On failure a partly built document is freed and
  // *answer is set to null, so nothing half-made is sent.
  if (UpnpAddToActionResponse(answer, action, type, nullptr, nullptr) != UPNP_E_SUCCESS) {
    if (*answer != nullptr) ixmlDocument_free(*answer);
    *answer = nullptr;
    *errorString = "Internal Error";
    return kInternalError;
  }
  return 0;
}

// *answer takes the document; a null document, meaning a failed UpnpMakeActionResponse, becomes an
// internal error.
int made_answer(IXML_Document* doc, IXML_Document** answer, const char** errorString) {
  *answer = doc;
  if (doc == nullptr) {
    *errorString = "Internal Error";
    return kInternalError;
  }
  return 0;
}

// ---- AVTransport ----------------------------------------------------------

// Actions the renderer accepts without state to report.
int no_answer(IXML_Document*, IXML_Document**, const char**, char*) { return 0; }

int get_media_info(IXML_Document*, IXML_Document** answer, const char** errorString, char*) {
  const std::string v[9] = {
      table_value(DMR_SERVICE_AVT, DMR_AVT_NUMBER_OF_TRACKS),
      table_value(DMR_SERVICE_AVT, DMR_AVT_CURRENT_MEDIA_DURATION),
      table_value(DMR_SERVICE_AVT, DMR_AVT_URI),
      table_value(DMR_SERVICE_AVT, DMR_AVT_URI_METADATA),
      table_value(DMR_SERVICE_AVT, DMR_AVT_NEXT_URI),
      table_value(DMR_SERVICE_AVT, DMR_AVT_NEXT_URI_METADATA),
      table_value(DMR_SERVICE_AVT, DMR_AVT_PLAYBACK_STORAGE_MEDIUM),
      table_value(DMR_SERVICE_AVT, DMR_AVT_RECORD_STORAGE_MEDIUM),
      table_value(DMR_SERVICE_AVT, DMR_AVT_RECORD_MEDIUM_WRITE_STATUS)};
  // 9 is the number of name/value pairs that follow, and v must stay in the same order as the
  // names.
  return made_answer(
      UpnpMakeActionResponse("GetMediaInfo", kAvt, 9, "NrTracks", v[0].c_str(), "MediaDuration",
                             v[1].c_str(), "CurrentURI", v[2].c_str(), "CurrentURIMetaData",
                             v[3].c_str(), "NextURI", v[4].c_str(), "NextURIMetaData",
                             v[5].c_str(), "PlayMedium", v[6].c_str(), "RecordMedium",
                             v[7].c_str(), "WriteStatus", v[8].c_str()),
      answer, errorString);
}

int get_position_info(IXML_Document*, IXML_Document** answer, const char** errorString, char*) {
  const std::string v[8] = {table_value(DMR_SERVICE_AVT, DMR_AVT_CURRENT_TRACK),
                            table_value(DMR_SERVICE_AVT, DMR_AVT_CURRENT_TRACK_DURATION),
                            table_value(DMR_SERVICE_AVT, DMR_AVT_CURRENT_TRACK_METADATA),
                            table_value(DMR_SERVICE_AVT, DMR_AVT_URI),
                            table_value(DMR_SERVICE_AVT, DMR_AVT_RELATIVE_TIME_POSITION),
                            table_value(DMR_SERVICE_AVT, DMR_AVT_ABSOLUTE_TIME_POSITION),
                            table_value(DMR_SERVICE_AVT, DMR_AVT_RELATIVE_COUNTER_POSITION),
                            table_value(DMR_SERVICE_AVT, DMR_AVT_ABSOLUTE_COUNTER_POSITION)};
  return made_answer(
      UpnpMakeActionResponse("GetPositionInfo", kAvt, 8, "Track", v[0].c_str(), "TrackDuration",
                             v[1].c_str(), "TrackMetaData", v[2].c_str(), "TrackURI",
                             v[3].c_str(), "RelTime", v[4].c_str(), "AbsTime", v[5].c_str(),
                             "RelCount", v[6].c_str(), "AbsCount", v[7].c_str()),
      answer, errorString);
}

int get_transport_info(IXML_Document*, IXML_Document** answer, const char** errorString, char*) {
  const std::string state = table_value(DMR_SERVICE_AVT, DMR_AVT_TRANSPORT_STATE);
  const std::string status = table_value(DMR_SERVICE_AVT, DMR_AVT_TRANSPORT_STATUS);
  // CurrentSpeed is always answered as "1".
  return made_answer(UpnpMakeActionResponse("GetTransportInfo", kAvt, 3, "CurrentTransportState",
                                            state.c_str(), "CurrentTransportStatus",
                                            status.c_str(), "CurrentSpeed", "1"),
                     answer, errorString);
}

int pause_action(IXML_Document*, IXML_Document** answer, const char** errorString,
                 char* callerIp) {
  // The application hears of the action only when a callback is installed; the response is sent
  // either way. The 1 counts the name/value pairs after it.
  if (DmrActionCallback cb = ORVAGetActionCallback()) cb(DMR_ACTION_AVT_PAUSE, 1, "dmcip", callerIp);
  return empty_answer("Pause", kAvt, answer, errorString);
}

int play_action(IXML_Document*, IXML_Document** answer, const char** errorString,
                char* callerIp) {
  if (DmrActionCallback cb = ORVAGetActionCallback()) cb(DMR_ACTION_AVT_PLAY, 1, "dmcip", callerIp);
  return empty_answer("Play", kAvt, answer, errorString);
}

int seek_action(IXML_Document* request, IXML_Document** answer, const char** errorString,
                char* callerIp) {
  static const char* const names[] = {"Unit", "Target"};
  static const char* const errors[] = {"Invalid Unit", "Invalid Target"};
  Args a;
  // Unit and Target are handed to the application as received, without checks.
  if (!read_args(request, &a, names, errors, 2, errorString)) return kMissingArgument;
  if (DmrActionCallback cb = ORVAGetActionCallback())
    cb(DMR_ACTION_AVT_SEEK, 3, "dmcip", callerIp, "Unit", a.v[0], "Target", a.v[1]);
  return empty_answer("Seek", kAvt, answer, errorString);
}

// The application learns the sender's address from the URI: adbMirror
// metadata puts it in front, and a URI naming the sender as "http://127.0.0.1"
// gets the real address instead. Returns the length written, 0 when there is
// nothing to hand over (empty URI), -1 when the result does not fit.
int rewrite_uri(const char* uri, const char* metadata, const char* callerIp, char* out,
                size_t size) {
  static const char kLoopback[] = "http://127.0.0.1";
  int n = 0;
  const char* loop = nullptr;
  if (strstr(metadata, "object.item.adbMirror") != nullptr &&
      strstr(metadata, "object.item.adbMirror;clientip=true") == nullptr) {
    n = snprintf(out, size, "%s;%s", callerIp, uri);
  } else if ((loop = strstr(uri, kLoopback)) != nullptr) {
    n = snprintf(out, size, "http://%s%s", callerIp, loop + sizeof kLoopback - 1);
  } else if (uri[0] != '\0') {
    n = snprintf(out, size, "%s", uri);
  } else {
    out[0] = '\0';
    return 0;
  }
  // snprintf returns the length it wanted, so a value of size or more means out was cut short.
  return n >= 0 && static_cast<size_t>(n) < size ? n : -1;
}

int set_av_transport_uri(IXML_Document* request, IXML_Document** answer,
                         const char** errorString, char* callerIp) {
  static const char* const names[] = {"CurrentURI", "CurrentURIMetaData"};
  static const char* const errors[] = {"Invalid CurrentURI", "Invalid CurrentURIMetaData"};
  Args a;
  if (!read_args(request, &a, names, errors, 2, errorString)) return kMissingArgument;
  const char* uri = a.v[0];
  const char* metadata = a.v[1];
  // A URI the table cannot keep, or whose rewritten form would be cut short,
  // is refused before the application acts on it.
  char rewritten[DMR_MAX_VAL_LEN];
  // An over-long URI is refused before rewriting, so both the table copy and the rewritten copy
  // fit DMR_MAX_VAL_LEN.
  int length = strlen(uri) < DMR_MAX_VAL_LEN
                   ? rewrite_uri(uri, metadata, callerIp, rewritten, sizeof rewritten)
                   : -1;
  if (length < 0) {
    printf("SetAVTransportURI: URI of %zu characters refused.\n", strlen(uri));
    *errorString = "Internal Error";
    return kInternalError;
  }
  // An empty URI is not passed to the application, but it still clears the stored URI below.
  if (uri[0] != '\0') {
    if (DmrActionCallback cb = ORVAGetActionCallback())
      cb(DMR_ACTION_AVT_SETAVTRANSPORTURI, 7, "dmcip", callerIp, "CurrentURI", rewritten,
         "CurrentURIMetaData", metadata, "CurrentURILength", length, "CurrentURIMetaDataLength",
         static_cast<int>(strlen(metadata)), "instanceid", "", "Position", "");
  }
  // The table keeps the URI as received. Only the application sees the rewritten form. The
  // application has already been told by the time this write can fail.
  if (DmrDeviceSetServiceTableVar(DMR_SERVICE_AVT, DMR_AVT_URI, uri) != 1) {
    *errorString = "Internal Error";
    return kInternalError;
  }
  // The same metadata goes into both variables, and their results are not checked.
  DmrDeviceSetServiceTableVar(DMR_SERVICE_AVT, DMR_AVT_CURRENT_TRACK_METADATA, metadata);
  DmrDeviceSetServiceTableVar(DMR_SERVICE_AVT, DMR_AVT_URI_METADATA, metadata);
  return empty_answer("SetAVTransportURI", kAvt, answer, errorString);
}

int stop_action(IXML_Document*, IXML_Document** answer, const char** errorString,
                char* callerIp) {
  if (DmrActionCallback cb = ORVAGetActionCallback())
    cb(DMR_ACTION_AVT_STOP, 3, "dmcip", callerIp, "Type", "1", "instanceid", "");
  return empty_answer("Stop", kAvt, answer, errorString);
}

// ---- ConnectionManager ----------------------------------------------------

int get_protocol_info(IXML_Document*, IXML_Document** answer, const char** errorString, char*) {
  // The Source list is always empty; only the Sink list comes from DmrSinkProtocolInfo.
  return made_answer(UpnpMakeActionResponse("GetProtocolInfo", kCms, 2, "Source", "", "Sink",
                                            DmrSinkProtocolInfo()),
                     answer, errorString);
}

// Enable is decimal text: non-zero enables, zero withdraws. Text that is not
// a number counts as 0; a number past the int range keeps its sign.
int enable_value(const char* text) {
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  // Examples: "abc" gives 0, "-5" gives -5, and a value past INT_MAX is clamped to INT_MAX, so it
  // still enables.
  if (end == text) return 0;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool token_matches(const char* token) {
  char own[40];
  ORVAGetToken(own, sizeof own);
  // An empty own token never matches, so while no token is set, neither authorization action can
  // change anything.
  return own[0] != '\0' && strcmp(token, own) == 0;
}

int uuid_answer(const char* action, IXML_Document** answer, const char** errorString) {
  char uuid[44] = {0};
  UpnpGetUuid(uuid, sizeof uuid);
  char value[64];
  // The answer reads "uuid:" followed by the device's id.
  snprintf(value, sizeof value, "uuid:%s", uuid);
  return made_answer(UpnpMakeActionResponse(action, kCms, 1, "Uuid", value), answer,
                     errorString);
}

int set_authorization(IXML_Document* request, IXML_Document** answer, const char** errorString,
                      char* callerIp) {
  static const char* const names[] = {"Token", "Enable"};
  static const char* const errors[] = {"Invalid Token", "Invalid Enable"};
  Args a;
  if (!read_args(request, &a, names, errors, 2, errorString)) return kMissingArgument;
  // The token is checked before any authorization changes.
  if (!token_matches(a.v[0])) {
    *errorString = "Invalid Token";
    return kRefused;
  }
  // Applies to the caller's own address, which the dispatcher passes only to the two authorization
  // actions.
  if (UpnpSetAuthorizationToken(callerIp, enable_value(a.v[1])) != 1) {
    *errorString = "Invalid Action";
    return kRefused;
  }
  if (DmrActionCallback cb = ORVAGetActionCallback())
    cb(DMR_ACTION_CMS_SETAUTHORIZATION, 1, "dmcip", callerIp);
  // callerIp is emptied once the application has been told.
  callerIp[0] = '\0';
  return uuid_answer("SetAuthorization", answer, errorString);
}

int set_device_authorization(IXML_Document* request, IXML_Document** answer,
                             const char** errorString, char* callerIp) {
  static const char* const names[] = {"DeviceIP", "Token", "Enable"};
  static const char* const errors[] = {"Invalid DeviceIP", "Invalid Token", "Invalid Enable"};
  Args a;
  if (!read_args(request, &a, names, errors, 3, errorString)) return kMissingArgument;
  if (!token_matches(a.v[1])) {
    *errorString = "Invalid Token";
    return kRefused;
  }
  // DeviceIP names the address to change, not the caller. The application is not told, and
  // callerIp is emptied whatever the outcome.
  int accepted = UpnpSetAuthorizationToken(a.v[0], enable_value(a.v[2]));
  callerIp[0] = '\0';
  if (accepted != 1) {
    *errorString = "Invalid Action";
    return kRefused;
  }
  return uuid_answer("SetDeviceAuthorization", answer, errorString);
}

int get_authorization(IXML_Document*, IXML_Document** answer, const char** errorString, char*) {
  char token[40];
  ORVAGetToken(token, sizeof token);
  return made_answer(UpnpMakeActionResponse("GetAuthorization", kCms, 1, "Token", token), answer,
                     errorString);
}

// ---- RenderingControl -------------------------------------------------------

int get_mute(IXML_Document*, IXML_Document** answer, const char** errorString, char* callerIp) {
  // The application is told before the table is read, so a value the callback writes to the table
  // is the one answered.
  if (DmrActionCallback cb = ORVAGetActionCallback()) cb(DMR_ACTION_RCS_GETMUTE, 1, "dmcip", callerIp);
  const std::string mute = table_value(DMR_SERVICE_RCS, DMR_RCS_MUTE);
  return made_answer(UpnpMakeActionResponse("GetMute", kRcs, 1, "CurrentMute", mute.c_str()),
                     answer, errorString);
}

int set_mute(IXML_Document* request, IXML_Document** answer, const char** errorString,
             char* callerIp) {
  static const char* const names[] = {"DesiredMute"};
  static const char* const errors[] = {"Invalid DesiredMute"};
  Args a;
  if (!read_args(request, &a, names, errors, 1, errorString)) return kMissingArgument;
  if (DmrActionCallback cb = ORVAGetActionCallback())
    cb(DMR_ACTION_RCS_SETMUTE, 2, "dmcip", callerIp, "DesiredMute", a.v[0]);
  return empty_answer("SetMute", kRcs, answer, errorString);
}

int get_volume(IXML_Document*, IXML_Document** answer, const char** errorString,
               char* callerIp) {
  if (DmrActionCallback cb = ORVAGetActionCallback()) cb(DMR_ACTION_RCS_GETVOLUME, 1, "dmcip", callerIp);
  const std::string volume = table_value(DMR_SERVICE_RCS, DMR_RCS_VOLUME);
  return made_answer(
      UpnpMakeActionResponse("GetVolume", kRcs, 1, "CurrentVolume", volume.c_str()), answer,
      errorString);
}

int set_volume(IXML_Document* request, IXML_Document** answer, const char** errorString,
               char* callerIp) {
  static const char* const names[] = {"DesiredVolume"};
  static const char* const errors[] = {"Invalid DesiredVolume"};
  Args a;
  if (!read_args(request, &a, names, errors, 1, errorString)) return kMissingArgument;
  if (DmrActionCallback cb = ORVAGetActionCallback())
    cb(DMR_ACTION_RCS_SETVOLUME, 2, "dmcip", callerIp, "DesiredVolume", a.v[0]);
  return empty_answer("SetVolume", kRcs, answer, errorString);
}

// ---- GeneralControl ---------------------------------------------------------

int set_general_action(IXML_Document* request, IXML_Document** answer,
                       const char** errorString, char* callerIp) {
  static const char* const names[] = {"Action", "Parameter"};
  static const char* const errors[] = {"Invalid Parameter Action",
                                       "Invalid Parameter Parameter"};
  Args a;
  if (!read_args(request, &a, names, errors, 2, errorString)) return kMissingArgument;
  const char* result = nullptr;
  if (DmrActionCallback cb = ORVAGetActionCallback())
    result = cb(DMR_ACTION_GC_SETGENERALACTION, 3, "dmcip", callerIp, "Action", a.v[0],
                "Parameter", a.v[1]);
  char value[256];
  // The callback's text is copied and cut to 255 characters; no callback or a null result answers
  // "unknown".
  snprintf(value, sizeof value, "%s", result != nullptr ? result : "unknown");
  return made_answer(UpnpMakeActionResponse("SetGeneralAction", kCms, 1, "Parameter", value),
                     answer, errorString);
}

struct ActionEntry {
  const char* name;
  upnp_action handler;
};

// Each table ends in {nullptr, nullptr}, where DmrFillActionTable stops.
const ActionEntry kAvtActions[] = {
    {"GetCurrentTransportActions", no_answer}, {"GetDeviceCapabilities", no_answer},
    {"GetMediaInfo", get_media_info},          {"GetPositionInfo", get_position_info},
    {"GetTransportInfo", get_transport_info},  {"GetTransportSettings", no_answer},
    {"Next", no_answer},                       {"Pause", pause_action},
    {"Play", play_action},                     {"Previous", no_answer},
    {"Seek", seek_action},                     {"SetAVTransportURI", set_av_transport_uri},
    {"SetPlayMode", no_answer},                {"Stop", stop_action},
    {nullptr, nullptr}};
const ActionEntry kCmsActions[] = {{"GetCurrentConnectionIDs", no_answer},
                                   {"GetCurrentConnectionInfo", no_answer},
                                   {"GetProtocolInfo", get_protocol_info},
                                   {"SetAuthorization", set_authorization},
                                   {"SetDeviceAuthorization", set_device_authorization},
                                   {"GetAuthorization", get_authorization},
                                   {nullptr, nullptr}};
const ActionEntry kRcsActions[] = {{"GetMute", get_mute},
                                   {"SetMute", set_mute},
                                   {"GetVolume", get_volume},
                                   {"SetVolume", set_volume},
                                   {nullptr, nullptr}};
const ActionEntry kGcActions[] = {{"SetGeneralAction", set_general_action}, {nullptr, nullptr}};
// A table's position here is its service number, as used by DmrFillActionTable and compared in the
// dispatcher.
const ActionEntry* const kActions[DMR_SERVICE_SERVCOUNT] = {kAvtActions, kCmsActions,
                                                            kRcsActions, kGcActions};

// The control point's address as dotted IPv4 text; an IPv4-mapped IPv6 peer
// is shown as its IPv4 address. Requests reach libupnp through the HTTP
// front, so the peer libupnp saw is the front's loopback end: the front
// names the client behind it.
void caller_address(const UpnpActionRequest* request, char* out, size_t size) {
  // The result stays empty when there is no address or the family is neither IPv4 nor IPv6.
  out[0] = '\0';
  const sockaddr_storage* ss = UpnpActionRequest_get_CtrlPtIPAddr(request);
  if (ss == nullptr) return;
  sockaddr_storage client{};
  // A result of 1 means the front named the client behind the connection, and that client's
  // address replaces the loopback peer.
  if (DmrFrontCallerAddress(ss, &client) == 1) ss = &client;
  if (ss->ss_family == AF_INET) {
    const sockaddr_in* in4 = reinterpret_cast<const sockaddr_in*>(ss);
    inet_ntop(AF_INET, &in4->sin_addr, out, static_cast<socklen_t>(size));
  } else if (ss->ss_family == AF_INET6) {
    const sockaddr_in6* in6 = reinterpret_cast<const sockaddr_in6*>(ss);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      inet_ntop(AF_INET, in6->sin6_addr.s6_addr + 12, out, static_cast<socklen_t>(size));
    } else {
      inet_ntop(AF_INET6, &in6->sin6_addr, out, static_cast<socklen_t>(size));
    }
  }
}

// Sets the error code and text that go back to the control point.
void refuse(UpnpActionRequest* request, int code, const char* text) {
  UpnpActionRequest_set_ErrCode(request, code);
  UpnpActionRequest_strcpy_ErrStr(request, text);
}

}  // namespace

void DmrFillActionTable(int service, DmrService* record) {
  // Every slot is cleared first, so an unknown service or a short table leaves nulls behind.
  for (int i = 0; i < DMR_MAXACTIONS; ++i) {
    record->ActionNames[i] = nullptr;
    record->actions[i] = nullptr;
  }
  if (service < 0 || service >= DMR_SERVICE_SERVCOUNT) return;
  const ActionEntry* e = kActions[service];
  // At most DMR_MAXACTIONS entries are copied; the rest of a longer table is ignored.
  for (int i = 0; i < DMR_MAXACTIONS && e[i].name != nullptr; ++i) {
    record->ActionNames[i] = e[i].name;
    record->actions[i] = e[i].handler;
  }
}

int ORVADeviceHandleActionRequest(UpnpActionRequest* request) {
  // The request starts as a success with no result, so each return path below sets only what
  // differs.
  UpnpActionRequest_set_ErrCode(request, UPNP_E_SUCCESS);
  UpnpActionRequest_set_ActionResult(request, nullptr);
  const char* udn = UpnpActionRequest_get_DevUDN_cstr(request);
  const char* serviceId = UpnpActionRequest_get_ServiceID_cstr(request);
  const char* actionName = UpnpActionRequest_get_ActionName_cstr(request);

  upnp_action handler = nullptr;
  // A negative result means the device, service or action is unknown.
  const int service = DmrFindService(udn, serviceId, actionName, &handler);
  if (service < 0) {
    refuse(request, 401, "Invalid Action");
    return 401;
  }

  // The caller of this very request: concurrent requests from different
  // control points each keep their own.
  char callerIp[DMR_CALLER_IP_SIZE] = {0};
  char address[INET6_ADDRSTRLEN] = {0};
  caller_address(request, address, sizeof address);
  // ConnectionManager actions skip UpnpCheckAuthorization, so a control point can authorize itself
  // first. Only the two authorization actions get the caller's address; other ConnectionManager
  // handlers get an empty string.
  if (service == DMR_SERVICE_CMS) {
    if (strcmp(actionName, "SetAuthorization") == 0 ||
        strcmp(actionName, "SetDeviceAuthorization") == 0) {
      snprintf(callerIp, sizeof callerIp, "%s", address);
    }
  } else {
    // Actions of every other service need the caller's address to be authorized already.
    if (UpnpCheckAuthorization(address) != 1) {
      refuse(request, 401, "Invalid Action");
      return 401;
    }
    snprintf(callerIp, sizeof callerIp, "%s", address);
  }

  // This check comes after the authorization check, so an unauthorized caller gets the same
  // refusal whether or not the action has a handler.
  if (handler == nullptr) {
    refuse(request, 401, "Invalid Action");
    return 401;
  }

  IXML_Document* answer = nullptr;
  const char* errorString = nullptr;
  // The handler receives the request's XML body and this request's own caller buffer, which it may
  // change.
  int ret = handler(UpnpActionRequest_get_ActionRequest(request), &answer, &errorString,
                    callerIp);
  if (ret == 0) {
    // Stock libupnp cannot send a success without a body; actions with
    // nothing to report answer an empty response element.
    if (answer == nullptr &&
        UpnpAddToActionResponse(&answer, actionName, DmrServiceType[service], nullptr, nullptr) !=
            UPNP_E_SUCCESS) {
      if (answer != nullptr) ixmlDocument_free(answer);
      refuse(request, 501, "Internal Error");
      return 501;
    }
    // The request takes the answer document, so it is not freed here.
    UpnpActionRequest_set_ActionResult(request, answer);
    return 0;
  }
  // On failure, any document the handler built is freed instead of being sent.
  if (answer != nullptr) ixmlDocument_free(answer);
  int code = ret == kMissingArgument ? 402 : 501;
  refuse(request, code, errorString != nullptr ? errorString : "Internal Error");
  return code;
}
