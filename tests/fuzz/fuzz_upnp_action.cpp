// Control requests with arbitrary arguments through the renderer's dispatcher.
// The first byte picks the service and action; the rest, split at NUL bytes,
// gives argument names and values in turn. The document is built with ixml as
// the library hands it over after its own parsing (which is not ours to fuzz).
#include <arpa/inet.h>
#include <upnp.h>
#include <upnptools.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "upnp/dmr_device.h"
#include "upnp/upnp_ext.h"

namespace {

struct Target {
  int service;
  const char* action;
};
const Target kTargets[] = {
    {DMR_SERVICE_AVT, "SetAVTransportURI"}, {DMR_SERVICE_AVT, "Seek"},
    {DMR_SERVICE_AVT, "GetMediaInfo"},      {DMR_SERVICE_AVT, "Play"},
    {DMR_SERVICE_CMS, "SetAuthorization"},  {DMR_SERVICE_CMS, "SetDeviceAuthorization"},
    {DMR_SERVICE_CMS, "GetAuthorization"},  {DMR_SERVICE_RCS, "SetVolume"},
    {DMR_SERVICE_RCS, "SetMute"},           {DMR_SERVICE_GC, "SetGeneralAction"},
};
const char* const kServiceId[4] = {
    "urn:upnp-org:serviceId:AVTransport", "urn:upnp-org:serviceId:ConnectionManager",
    "urn:upnp-org:serviceId:RenderingControl", "urn:upnp-org:serviceId:GeneralControl"};

const char* app_callback(int, int, ...) { return "ok"; }

std::string setup() {
  char uuid[44];
  UpnpGetUuid(uuid, sizeof uuid);
  DmrDeviceSetTokenFromUuid();
  const std::string desc = DmrBuildDescription("fuzz", "http://www.example.com", uuid, "abcde");
  IXML_Document* doc = ixmlParseBuffer(desc.c_str());
  ORVADeviceStateTableInitFromDoc(doc, "http://192.0.2.1:1/description.xml");
  ixmlDocument_free(doc);
  ORVASetActionCallback(app_callback, "fuzz");
  UpnpSetAuthorizationToken("192.168.1.20", 1);
  return std::string("uuid:") + uuid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string udn = setup();
  if (size < 1) return 0;
  const Target& t = kTargets[data[0] % (sizeof kTargets / sizeof kTargets[0])];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  IXML_Document* request = nullptr;
  const char* type = DmrServiceType[t.service];
  UpnpAddToAction(&request, t.action, type, nullptr, nullptr);
  std::string name;
  bool haveName = false;
  size_t start = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i < rest.size() && rest[i] != '\0') continue;
    std::string part = rest.substr(start, i - start);
    start = i + 1;
    if (!haveName) {
      name = part;
      haveName = true;
    } else {
      if (!name.empty()) UpnpAddToAction(&request, t.action, type, name.c_str(), part.c_str());
      haveName = false;
    }
  }
  if (request == nullptr) return 0;

  UpnpActionRequest* req = UpnpActionRequest_new();
  UpnpActionRequest_strcpy_ActionName(req, t.action);
  UpnpActionRequest_strcpy_DevUDN(req, udn.c_str());
  UpnpActionRequest_strcpy_ServiceID(req, kServiceId[t.service]);
  UpnpActionRequest_set_ActionRequest(req, request);
  sockaddr_storage ss{};
  sockaddr_in* in4 = reinterpret_cast<sockaddr_in*>(&ss);
  in4->sin_family = AF_INET;
  inet_pton(AF_INET, "192.168.1.20", &in4->sin_addr);
  UpnpActionRequest_set_CtrlPtIPAddr(req, &ss);
  ORVADeviceCallbackEventHandler(UPNP_CONTROL_ACTION_REQUEST, req, nullptr);
  IXML_Document* answer = UpnpActionRequest_get_ActionResult(req);
  if (answer != nullptr) ixmlDocument_free(answer);
  ixmlDocument_free(request);
  UpnpActionRequest_delete(req);
  // Keep the pairing for the next input whatever this one did.
  UpnpSetAuthorizationToken("192.168.1.20", 1);
  return 0;
}
