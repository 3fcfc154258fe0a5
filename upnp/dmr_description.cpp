// The device description document, one line, as control points read it at
// "/description.xml".
#include <string>

#include "upnp/dmr_device.h"

namespace {

// One entry per service, listed in the same order as the DMR_SERVICE_* indexes because the array
// is sized by DMR_SERVICE_SERVCOUNT.
struct ServiceEntry {
  const char* name;  // e.g. "AVTransport"
};
const ServiceEntry kServices[DMR_SERVICE_SERVCOUNT] = {
    {"AVTransport"}, {"ConnectionManager"}, {"RenderingControl"}, {"GeneralControl"}};

// The friendly name and the maker's URL are settings; escaping keeps the
// document well-formed whatever they hold.
std::string xml_escape(const char* text) {
  std::string out;
  // A null text is read as an empty string, so the result is then "".
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // Every other byte is copied unchanged, one char at a time, so multibyte UTF-8 sequences
      // pass through intact.
      default: out += *p; break;
    }
  }
  return out;
}

}  // namespace

std::string DmrBuildDescription(const char* friendlyName, const char* manufacturerUrl,
                                const char* uuid, const char* token) {
  // Escaped once and reused for both manufacturerURL and modelURL.
  const std::string url = xml_escape(manufacturerUrl);
  std::string page(token != nullptr ? token : "");
  // The presentation page name is the token cut to its first five characters: a token of
  // "0123456789abc" gives "/01234.html" in presentationURL.
  if (page.size() > 5) page.resize(5);
  std::string d;
  d += "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  d += " <root xmlns=\"urn:schemas-upnp-org:device-1-0\">";
  d += " <specVersion> <major>1</major> <minor>0</minor> </specVersion>";
  d += " <device>";
  d += " <deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>";
  d += " <friendlyName>" + xml_escape(friendlyName) + "</friendlyName>";
  d += " <manufacturer>seabrook</manufacturer>";
  d += " <manufacturerURL>" + url + "</manufacturerURL>";
  d += " <modelDescription>Media Renderer device</modelDescription>";
  d += " <modelName>Orva Media Renderer</modelName>";
  d += " <modelURL>" + url + "</modelURL>";
  // The uuid is not escaped, and a null uuid leaves just "uuid:".
  d += " <UDN>uuid:" + std::string(uuid != nullptr ? uuid : "") + "</UDN>";
  d += " <serviceList>";
  // Each service name becomes its serviceType, serviceId and three URLs; for example,
  // "AVTransport" gives the SCPD path "/AVTransport_scpd.xml".
  for (const ServiceEntry& s : kServices) {
    const std::string n = s.name;
    d += " <service>";
    d += " <serviceType>urn:schemas-upnp-org:service:" + n + ":1</serviceType>";
    d += " <serviceId>urn:upnp-org:serviceId:" + n + "</serviceId>";
    d += " <SCPDURL>/" + n + "_scpd.xml</SCPDURL>";
    d += " <controlURL>_urn:schemas-upnp-org:service:" + n + "_control</controlURL>";
    d += " <eventSubURL>_urn:schemas-upnp-org:service:" + n + "_event</eventSubURL>";
    d += " </service>";
  }
  d += " </serviceList>";
  d += " <presentationURL>/" + page + ".html</presentationURL>";
  d += " </device>";
  d += " </root>";
  return d;
}
