/*
 * Acts as a UPnP control point over libupnp for media renderers. start brings the library up on
 * one IPv4 address and registers on_event, which collects discovery locations into found_ under
 * lock_ and signals changed_. search starts a discovery and waits on changed_ for those results.
 * describe fetches a device description, and parse_renderer_description pulls out its control
 * URLs. pair, set_transport_uri and stop_cast send SOAP actions through action, which needs the
 * handle that only a successful start provides. stop undoes start and also runs from the
 * destructor.
 */
#include "tools/sender/renderer_control.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <upnp/ixml.h>
#include <upnp/upnptools.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

const char* const kAvTransportType = "urn:schemas-upnp-org:service:AVTransport:1";
const char* const kConnectionManagerType = "urn:schemas-upnp-org:service:ConnectionManager:1";
// DIDL-Lite item sent as CurrentURIMetaData with SetAVTransportURI, so the renderer is told the
// URI is a peer-to-peer stream rather than a file.
const char* const kMirrorMetadata =
    "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\"><item id=\"0\" parentID=\"-1\" restricted=\"1\">"
    "<upnp:class>object.item.webrtcp2p</upnp:class>"
    "<dc:title xmlns:dc=\"http://purl.org/dc/elements/1.1/\">lumivane-send</dc:title></item></DIDL-Lite>";

namespace {

constexpr const char* kRendererType = "urn:schemas-upnp-org:device:MediaRenderer:1";

// Returns the text of the first descendant element named tag in document order, taken from that
// element's first child node. The result is empty when parent is null, nothing matches, or the
// first child has no value.
std::string text_of(IXML_Node* parent, const char* tag) {
  if (!parent) return std::string();
  IXML_NodeList* list = ixmlElement_getElementsByTagName(reinterpret_cast<IXML_Element*>(parent), tag);
  std::string out;
  if (list && ixmlNodeList_length(list) > 0) {
    IXML_Node* child = ixmlNode_getFirstChild(ixmlNodeList_item(list, 0));
    const char* v = child ? ixmlNode_getNodeValue(child) : nullptr;
    if (v) out = v;
  }
  if (list) ixmlNodeList_free(list);
  return out;
}

// Same lookup across a whole document. A null document, such as a failed SOAP call with no answer,
// gives empty text.
std::string doc_text(IXML_Document* doc, const char* tag) {
  if (!doc) return std::string();
  IXML_NodeList* list = ixmlDocument_getElementsByTagName(doc, tag);
  std::string out;
  if (list && ixmlNodeList_length(list) > 0) {
    IXML_Node* child = ixmlNode_getFirstChild(ixmlNodeList_item(list, 0));
    const char* v = child ? ixmlNode_getNodeValue(child) : nullptr;
    if (v) out = v;
  }
  if (list) ixmlNodeList_free(list);
  return out;
}

// Keeps absolute http URLs as they are and joins anything else onto base. The buffer is sized for
// both strings plus a separator. An empty result on failure leaves the control URL empty, so
// parse_renderer_description refuses the device.
std::string resolve(const std::string& base, const std::string& relative) {
  if (relative.compare(0, 7, "http://") == 0) return relative;
  std::vector<char> out(base.size() + relative.size() + 8, 0);
  if (UpnpResolveURL(base.c_str(), relative.c_str(), out.data()) != UPNP_E_SUCCESS) return std::string();
  return std::string(out.data());
}

// Falls back to the bare number when the library has no text for the code.
std::string upnp_message(int rc) {
  const char* m = UpnpGetErrorMessage(rc);
  return m ? std::string(m) : std::to_string(rc);
}

}  // namespace

// Accepts only a literal dotted IPv4 host, which ends at the first ':' or '/', with port 80 when
// none is given. For example, a port text of "8080/d.xml" stops at the slash and yields 8080,
// while "80x", an empty port or 70000 is refused.
bool parse_http_ipv4_url(const std::string& url, std::string* host, uint16_t* port) {
  if (url.compare(0, 7, "http://") != 0) return false;
  const size_t start = 7;
  size_t end = url.find_first_of(":/", start);
  std::string h = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  in_addr a;
  if (h.empty() || inet_pton(AF_INET, h.c_str(), &a) != 1) return false;
  long p = 80;
  if (end != std::string::npos && url[end] == ':') {
    char* stop = nullptr;
    p = strtol(url.c_str() + end + 1, &stop, 10);
    if (stop == url.c_str() + end + 1 || (*stop != '\0' && *stop != '/') || p <= 0 || p > 65535) return false;
  }
  *host = h;
  *port = static_cast<uint16_t>(p);
  return true;
}

// Uses the first device whose deviceType contains MediaRenderer, and within it the first
// AVTransport and the first ConnectionManager service. Relative control URLs resolve against
// URLBase, or against the location when that is absent. The result is built in a local copy, so
// *info is written only on success.
bool parse_renderer_description(const std::string& location, const std::string& xml, RendererInfo* info,
                                std::string* error) {
  IXML_Document* doc = nullptr;
  if (ixmlParseBufferEx(xml.c_str(), &doc) != IXML_SUCCESS || !doc) {
    *error = "the description at " + location + " is not XML";
    return false;
  }
  RendererInfo r;
  r.location = location;
  if (!parse_http_ipv4_url(location, &r.host, &r.port)) {
    ixmlDocument_free(doc);
    *error = "the description URL " + location + " is not http://IPv4[:port]/...";
    return false;
  }
  std::string base = doc_text(doc, "URLBase");
  if (base.empty()) base = location;
  IXML_NodeList* devices = ixmlDocument_getElementsByTagName(doc, "device");
  for (unsigned long i = 0; devices && i < ixmlNodeList_length(devices); ++i) {
    IXML_Node* device = ixmlNodeList_item(devices, i);
    // Only the first matching device is examined (see the break below). If it lacks a service, the
    // description is refused even when a later renderer device would have both.
    if (text_of(device, "deviceType").find("MediaRenderer") == std::string::npos) continue;
    r.friendly_name = text_of(device, "friendlyName");
    r.udn = text_of(device, "UDN");
    IXML_NodeList* services = ixmlElement_getElementsByTagName(reinterpret_cast<IXML_Element*>(device), "service");
    for (unsigned long k = 0; services && k < ixmlNodeList_length(services); ++k) {
      IXML_Node* service = ixmlNodeList_item(services, k);
      const std::string type = text_of(service, "serviceType");
      const std::string control = text_of(service, "controlURL");
      if (type.find(":service:AVTransport:") != std::string::npos && r.avt_control.empty()) {
        r.avt_control = resolve(base, control);
      } else if (type.find(":service:ConnectionManager:") != std::string::npos && r.cms_control.empty()) {
        r.cms_control = resolve(base, control);
      }
    }
    if (services) ixmlNodeList_free(services);
    break;
  }
  if (devices) ixmlNodeList_free(devices);
  ixmlDocument_free(doc);
  // Both control URLs are required, because pair uses ConnectionManager and casting uses
  // AVTransport.
  if (r.avt_control.empty() || r.cms_control.empty()) {
    *error = "the device at " + location + " is not a media renderer with AVTransport and ConnectionManager";
    return false;
  }
  *info = r;
  return true;
}

RendererControl::~RendererControl() { stop(); }

// The IPv4 address of the named interface, or of the first interface that is
// up and not loopback.
static std::string interface_ipv4(const std::string& name) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::string();
  std::string out;
  // The out.empty() condition stops the scan at the first matching interface.
  for (ifaddrs* i = list; i && out.empty(); i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
    // With no name given, loopback interfaces are skipped. With a name, every other interface is
    // skipped.
    if (name.empty() ? (i->ifa_flags & IFF_LOOPBACK) != 0 : name != i->ifa_name) continue;
    char text[INET_ADDRSTRLEN] = {0};
    if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof(text))) out = text;
  }
  freeifaddrs(list);
  return out;
}

bool RendererControl::start(const std::string& interface_name, const std::string& address, std::string* error) {
  // IPv4 only, on one address: a dual-stack start fails while a fresh
  // interface's IPv6 link-local address is still tentative.
  std::string ip = address.empty() ? interface_ipv4(interface_name) : address;
  if (ip.empty()) {
    *error = interface_name.empty() ? "no network interface with an IPv4 address"
                                    : "no IPv4 address on interface " + interface_name;
    return false;
  }
  int rc = UpnpInit(ip.c_str(), 0);
  if (rc != UPNP_E_SUCCESS) {
    UpnpFinish();
    *error = "cannot start UPnP on " + ip + ": " + upnp_message(rc);
    return false;
  }
  // Set before registering so that a failed registration still has its library init finished by
  // stop, which the destructor calls.
  initialized_ = true;
  rc = UpnpRegisterClient(&RendererControl::on_event, this, &handle_);
  if (rc != UPNP_E_SUCCESS) {
    *error = "cannot register the UPnP control point: " + upnp_message(rc);
    return false;
  }
  registered_ = true;
  return true;
}

// The flags make stop safe to call repeatedly. Unregistering must come before UpnpFinish, since
// the handle belongs to the running library.
void RendererControl::stop() {
  if (registered_) UpnpUnRegisterClient(handle_);
  registered_ = false;
  if (initialized_) UpnpFinish();
  initialized_ = false;
}

// Called on library threads with the cookie set to this object at registration. Search results
// with an error or an empty location are ignored, and a repeated location is kept once. Each new
// location and the search timeout wake a waiting search. Every other event type is ignored.
int RendererControl::on_event(Upnp_EventType type, const void* event, void* cookie) {
  RendererControl* self = static_cast<RendererControl*>(cookie);
  if (type == UPNP_DISCOVERY_SEARCH_RESULT) {
    const UpnpDiscovery* d = static_cast<const UpnpDiscovery*>(event);
    if (UpnpDiscovery_get_ErrCode(d) != UPNP_E_SUCCESS) return 0;
    const char* location = UpnpDiscovery_get_Location_cstr(d);
    if (!location || !*location) return 0;
    std::lock_guard<std::mutex> lock(self->lock_);
    for (const std::string& l : self->found_)
      if (l == location) return 0;
    self->found_.push_back(location);
    self->changed_.notify_all();
  } else if (type == UPNP_DISCOVERY_SEARCH_TIMEOUT) {
    std::lock_guard<std::mutex> lock(self->lock_);
    self->search_done_ = true;
    self->changed_.notify_all();
  }
  return 0;
}

// State is reset before the registration check, so results from an earlier search never leak into
// this one. The result is empty when the control point is not registered or the search cannot
// start. Otherwise it holds whatever locations arrived before the timeout event or the bound.
std::vector<std::string> RendererControl::search(int32_t seconds) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    found_.clear();
    search_done_ = false;
  }
  if (!registered_) return {};
  if (UpnpSearchAsync(handle_, seconds, kRendererType, this) != UPNP_E_SUCCESS) return {};
  std::unique_lock<std::mutex> lock(lock_);
  // The library reports the end of the search window; the bound covers a
  // library that does not.
  changed_.wait_for(lock, std::chrono::seconds(seconds + 2), [&] { return search_done_; });
  return found_;
}

bool RendererControl::describe(const std::string& location, RendererInfo* info, std::string* error) {
  std::string host;
  uint16_t port = 0;
  if (!parse_http_ipv4_url(location, &host, &port)) {
    *error = "the description URL " + location + " is not http://IPv4[:port]/...";
    return false;
  }
  IXML_Document* doc = nullptr;
  int rc = UpnpDownloadXmlDoc(location.c_str(), &doc);
  if (rc != UPNP_E_SUCCESS || !doc) {
    *error = "no receiver at " + location + ": " + upnp_message(rc);
    return false;
  }
  // The downloaded document is printed back to text so that fetched and directly given
  // descriptions go through the same parser.
  DOMString text = ixmlPrintDocument(doc);
  ixmlDocument_free(doc);
  std::string xml = text ? text : "";
  if (text) ixmlFreeDOMString(text);
  return parse_renderer_description(location, xml, info, error);
}

// Sends one SOAP action with args added in order and frees the request once it is sent. A positive
// rc is a UPnP error code from the receiver, reported with its errorDescription when one is
// present. A negative rc is a library or transport failure. The out_value is written only when
// both out_name and out_value are given, and it is empty if the answer lacks that element.
bool RendererControl::action(const std::string& control, const char* service, const char* name,
                             const std::vector<std::pair<std::string, std::string>>& args, const char* out_name,
                             std::string* out_value, std::string* error) {
  IXML_Document* request = UpnpMakeAction(name, service, 0, nullptr);
  for (const auto& a : args) UpnpAddToAction(&request, name, service, a.first.c_str(), a.second.c_str());
  IXML_Document* answer = nullptr;
  int rc = UpnpSendAction(handle_, control.c_str(), service, nullptr, request, &answer);
  ixmlDocument_free(request);
  if (rc != UPNP_E_SUCCESS) {
    std::string description = doc_text(answer, "errorDescription");
    if (answer) ixmlDocument_free(answer);
    if (rc > 0) {
      *error = std::string(name) + " refused by the receiver: UPnP error " + std::to_string(rc) +
               (description.empty() ? std::string() : " (" + description + ")");
    } else {
      *error = std::string(name) + " failed: " + upnp_message(rc);
    }
    return false;
  }
  if (out_name && out_value) *out_value = doc_text(answer, out_name);
  if (answer) ixmlDocument_free(answer);
  return true;
}

// Pairing takes two ConnectionManager calls in order. GetAuthorization must return a non-empty
// token, and that token is then passed to SetAuthorization with Enable set to 1. A failed second
// step keeps the library's message behind a "pairing refused" prefix.
bool RendererControl::pair(const RendererInfo& r, std::string* token, std::string* error) {
  if (!action(r.cms_control, kConnectionManagerType, "GetAuthorization", {}, "Token", token, error)) return false;
  if (token->empty()) {
    *error = "pairing refused: the receiver answered no token";
    return false;
  }
  std::string uuid;
  if (!action(r.cms_control, kConnectionManagerType, "SetAuthorization", {{"Token", *token}, {"Enable", "1"}},
              "Uuid", &uuid, error)) {
    *error = "pairing refused: " + *error;
    return false;
  }
  return true;
}

bool RendererControl::set_transport_uri(const RendererInfo& r, const std::string& uri, std::string* error) {
  // Instance 0 is the only transport instance used. The URI goes out with the fixed mirror
  // metadata.
  return action(r.avt_control, kAvTransportType, "SetAVTransportURI",
                {{"InstanceID", "0"}, {"CurrentURI", uri}, {"CurrentURIMetaData", kMirrorMetadata}}, nullptr,
                nullptr, error);
}

bool RendererControl::stop_cast(const RendererInfo& r, std::string* error) {
  // Stops transport instance 0, the same instance set_transport_uri sets.
  return action(r.avt_control, kAvTransportType, "Stop", {{"InstanceID", "0"}}, nullptr, nullptr, error);
}
