// The sender's UPnP control point over libupnp: SSDP search for media
// renderers, reading a renderer's description, and the actions a cast needs
// (pairing, the transport URI, Stop).
//
// Threads: every call from one thread; the library's discovery callbacks run
// on its own threads and only touch the search results under their lock.
#pragma once

#include <upnp/upnp.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct RendererInfo {
  std::string location;       // description URL
  std::string host;           // dotted IPv4 of the description URL
  uint16_t port = 0;          // its port
  std::string friendly_name;
  std::string udn;
  std::string avt_control;    // absolute control URLs
  std::string cms_control;
};

extern const char* const kAvTransportType;        // "urn:schemas-upnp-org:service:AVTransport:1"
extern const char* const kConnectionManagerType;  // "urn:schemas-upnp-org:service:ConnectionManager:1"
// The metadata of a mirroring request; the receiver looks for its class.
extern const char* const kMirrorMetadata;

// Host and port of an http:// URL with a dotted IPv4 host (port 80 when
// absent). False for anything else.
bool parse_http_ipv4_url(const std::string& url, std::string* host, uint16_t* port);

// Extracts what a cast needs from a description document fetched from
// `location`. False with a message when it is not a renderer with both services.
bool parse_renderer_description(const std::string& location, const std::string& xml, RendererInfo* info,
                                std::string* error);

class RendererControl {
 public:
  RendererControl() = default;
  ~RendererControl();
  RendererControl(const RendererControl&) = delete;
  RendererControl& operator=(const RendererControl&) = delete;

  // Library start on `address`, else on the interface's IPv4 address (empty:
  // the first interface up), and the control point registration.
  bool start(const std::string& interface_name, const std::string& address, std::string* error);
  void stop();

  // Description URLs of the media renderers that answered within `seconds`.
  std::vector<std::string> search(int32_t seconds);

  bool describe(const std::string& location, RendererInfo* info, std::string* error);
  // GetAuthorization, then SetAuthorization with that token and Enable "1".
  bool pair(const RendererInfo& r, std::string* token, std::string* error);
  bool set_transport_uri(const RendererInfo& r, const std::string& uri, std::string* error);
  bool stop_cast(const RendererInfo& r, std::string* error);

 private:
  static int on_event(Upnp_EventType type, const void* event, void* cookie);
  // One action; on success the answer's value of `out_name` (when given).
  bool action(const std::string& control, const char* service, const char* name,
              const std::vector<std::pair<std::string, std::string>>& args, const char* out_name,
              std::string* out_value, std::string* error);

  bool initialized_ = false;
  bool registered_ = false;
  UpnpClient_Handle handle_ = -1;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> found_;
  bool search_done_ = false;
};
