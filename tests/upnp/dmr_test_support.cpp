/*
 * Drives the device's dispatcher in process the way libupnp hands requests over. LoadDeviceTable
 * must run first: it sets the token from this process's UUID, builds the description with that
 * token, and parses it into the service table. RunAction builds an ixml action request, wraps it
 * in an UpnpActionRequest carrying an IPv4 caller address, calls ORVADeviceCallbackEventHandler,
 * and flattens the result into an ActionOutcome. CallbackRecorder is one shared instance; its
 * static callback, once installed with ORVASetActionCallback, decodes the variadic name/value
 * pairs into RecordedCall entries under a mutex and, for the general-action code only, returns the
 * text set by reset.
 */
#include "tests/upnp/dmr_test_support.h"

#include <arpa/inet.h>
#include <upnptools.h>

#include <cstdarg>
#include <cstring>

#include "upnp/dmr_device.h"
#include "upnp/upnp_ext.h"

// This is indexed by the service number passed to RunAction, so the order must follow that
// numbering.
const char* const kServiceId[4] = {
    "urn:upnp-org:serviceId:AVTransport", "urn:upnp-org:serviceId:ConnectionManager",
    "urn:upnp-org:serviceId:RenderingControl", "urn:upnp-org:serviceId:GeneralControl"};

// The first pair with the name wins. "<absent>" separates a missing name from an empty value.
std::string RecordedCall::value(const std::string& name) const {
  for (const auto& p : pairs)
    if (p.first == name) return p.second;
  return "<absent>";
}

// A function-local static gives one recorder per process, initialised on first use even when
// threads race to it.
CallbackRecorder& CallbackRecorder::instance() {
  static CallbackRecorder r;
  return r;
}

// Only the pointer is kept, so the caller's string must outlive every callback that returns it.
void CallbackRecorder::reset(const char* generalAnswer) {
  std::lock_guard<std::mutex> lock(lock_);
  calls_.clear();
  answer_ = generalAnswer;
}

std::vector<RecordedCall> CallbackRecorder::calls() {
  std::lock_guard<std::mutex> lock(lock_);
  return calls_;
}

// count is the number of pairs. The two length names are followed by an int and every other name
// by a const char*; reading the wrong type from va_arg is undefined, so these names must match
// what the caller sends. A null value is recorded as "<null>".
const char* CallbackRecorder::callback(int code, int count, ...) {
  RecordedCall call;
  call.code = code;
  va_list ap;
  va_start(ap, count);
  for (int i = 0; i < count; ++i) {
    const char* name = va_arg(ap, const char*);
    std::string n = name != nullptr ? name : "";
    if (n == "CurrentURILength" || n == "CurrentURIMetaDataLength") {
      call.pairs.emplace_back(n, std::to_string(va_arg(ap, int)));
    } else {
      const char* v = va_arg(ap, const char*);
      call.pairs.emplace_back(n, v != nullptr ? v : "<null>");
    }
  }
  va_end(ap);
  // Decoding happens before locking, so the lock is held only for the push.
  CallbackRecorder& r = instance();
  std::lock_guard<std::mutex> lock(r.lock_);
  r.calls_.push_back(call);
  // Only SetGeneralAction gets an answer; every other code gets null.
  return code == DMR_ACTION_GC_SETGENERALACTION ? r.answer_ : nullptr;
}

std::string DeviceUdn() {
  char uuid[44];
  UpnpGetUuid(uuid, sizeof uuid);
  // The "uuid:" prefix makes this match the DevUDN that requests and the description carry.
  return std::string("uuid:") + uuid;
}

std::string DeviceToken() {
  char token[40];
  ORVAGetToken(token, sizeof token);
  return token;
}

void LoadDeviceTable(const char* friendlyName) {
  char uuid[44];
  UpnpGetUuid(uuid, sizeof uuid);
  // The token must be derived before DeviceToken reads it into the description on the next line.
  DmrDeviceSetTokenFromUuid();
  const std::string text =
      DmrBuildDescription(friendlyName, "http://www.example.com", uuid, DeviceToken().c_str());
  IXML_Document* doc = ixmlParseBuffer(text.c_str());
  ORVADeviceStateTableInitFromDoc(doc, "http://192.0.2.1:49152/description.xml");
  ixmlDocument_free(doc);
}

ActionOutcome RunAction(int service, const std::string& action,
                        const std::vector<std::pair<std::string, std::string>>& args,
                        const std::string& callerIp, const std::string& serviceId) {
  IXML_Document* request = nullptr;
  // The first call, with a null name, creates the action element; each later call appends one
  // argument to it.
  UpnpAddToAction(&request, action.c_str(), DmrServiceType[service], nullptr, nullptr);
  for (const auto& a : args)
    UpnpAddToAction(&request, action.c_str(), DmrServiceType[service], a.first.c_str(),
                    a.second.c_str());

  UpnpActionRequest* req = UpnpActionRequest_new();
  UpnpActionRequest_strcpy_ActionName(req, action.c_str());
  UpnpActionRequest_strcpy_DevUDN(req, DeviceUdn().c_str());
  UpnpActionRequest_strcpy_ServiceID(
      req, serviceId.empty() ? kServiceId[service] : serviceId.c_str());
  UpnpActionRequest_set_ActionRequest(req, request);
  // Only IPv4 is filled in; if inet_pton cannot parse callerIp, the address stays all zero.
  sockaddr_storage ss{};
  sockaddr_in* in4 = reinterpret_cast<sockaddr_in*>(&ss);
  in4->sin_family = AF_INET;
  inet_pton(AF_INET, callerIp.c_str(), &in4->sin_addr);
  UpnpActionRequest_set_CtrlPtIPAddr(req, &ss);

  ORVADeviceCallbackEventHandler(UPNP_CONTROL_ACTION_REQUEST, req, nullptr);

  ActionOutcome out;
  out.errCode = UpnpActionRequest_get_ErrCode(req);
  out.errStr = UpnpActionRequest_get_ErrStr_cstr(req);
  // The answer document comes back to this function, which frees it after copying what it needs.
  IXML_Document* answer = UpnpActionRequest_get_ActionResult(req);
  if (answer != nullptr) {
    out.hasAnswer = true;
    IXML_Node* top = ixmlNode_getFirstChild(reinterpret_cast<IXML_Node*>(answer));
    if (top != nullptr) {
      const char* local = ixmlNode_getLocalName(top);
      out.answerName = local != nullptr ? local : "";
      const char* ns = ixmlNode_getNamespaceURI(top);
      // "@ns" cannot clash with an argument, since XML element names never start with '@'.
      out.values["@ns"] = ns != nullptr ? ns : "";
      for (IXML_Node* c = ixmlNode_getFirstChild(top); c != nullptr;
           c = ixmlNode_getNextSibling(c)) {
        // The value is the element's first child text; an empty element yields "".
        IXML_Node* t = ixmlNode_getFirstChild(c);
        const char* v = t != nullptr ? ixmlNode_getNodeValue(t) : nullptr;
        out.values[ixmlNode_getNodeName(c)] = v != nullptr ? v : "";
      }
    }
    ixmlDocument_free(answer);
  }
  // The request document was lent to the wrapper and is freed separately, then the wrapper itself.
  ixmlDocument_free(request);
  UpnpActionRequest_delete(req);
  return out;
}
