// Device life: module settings, start (library, description, registration,
// advertisement), stop, and the library callback that routes requests.
#include <upnp.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "upnp/dmr_device.h"
#include "upnp/dmr_subscriptions.h"
#include "upnp/http_front.h"
#include "upnp/upnp_ext.h"

namespace {

// Written before the start by the service thread, read afterwards by the
// library's threads; the lock keeps the copies whole.
std::mutex g_settings_lock;
// Filled by DmrDeviceSetTokenFromUuid with the first 13 characters of the device UUID, and empty
// until then.
char g_token[40];
// This default stays until ORVASetFriendlyName runs, and that setter restores it when it is given
// null.
char g_friendly_name[128] = "ORVAPlayer-000";
char g_app_id[40];
char g_manufacturer_url[256] = "http://www.example.com";
// These atomics are stored by the setters and loaded without the settings lock.
std::atomic<DmrActionCallback> g_callback{nullptr};
std::atomic<ORVAPresentationPageWriter> g_page_writer{nullptr};
// -1 means no registered root device; it is set only after UpnpRegisterRootDevice succeeds and
// swapped back to -1 by stop or by a failed advertisement.
std::atomic<UpnpDevice_Handle> g_device_handle{-1};
// True from a successful UpnpInit until stop or a failed later start step, and it gates the port
// and address getters.
std::atomic<bool> g_started{false};

// Returns -1 for a null buf and 0 otherwise; size 0 writes nothing. snprintf keeps at most size-1
// characters, so size 8 with "ORVAPlayer-000" gives "ORVAPla".
int copy_out(const char* value, char* buf, size_t size) {
  if (buf == nullptr) return -1;
  if (size == 0) return 0;
  std::lock_guard<std::mutex> lock(g_settings_lock);
  snprintf(buf, size, "%s", value);
  return 0;
}

// Writes the description document; an unwritable web root is not fatal.
void write_description(const std::string& path, const char* uuid) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(g_settings_lock);
    // The document is built under the lock so that name, URL and token are read as one consistent
    // set, while the file is written outside it.
    text = DmrBuildDescription(g_friendly_name, g_manufacturer_url, uuid, g_token);
  }
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) {
    printf("ORVAMediaRenderStart: cannot write %s.\n", path.c_str());
    return;
  }
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// Event subscriptions the library keeps per service, and the longest time one
// lives without renewal: a few phones need a few each, and a flood of
// SUBSCRIBE requests is refused past the cap instead of growing the list.
// Control points renew well before the limit (GUPnP asks for 300 s).
const int kMaxSubscriptions = 32;
const int kMaxSubscriptionSeconds = 1800;
// How often expired subscriptions are looked up so that the library drops
// them (see dmr_subscriptions.h).
const int kSubscriptionSweepMs = 2000;

// Logs the step and the code, then shuts down the subscription sweep, the HTTP front and the
// library before mapping the library error with UpnpMapStartError.
int fail_start(const char* step, int ret) {
  printf("ORVAMediaRenderStart: %s failed (%d).\n", step, ret);
  DmrSubscriptionsStop();
  DmrFrontStop();
  UpnpFinish();
  return UpnpMapStartError(ret);
}

}  // namespace

int ORVASetActionCallback(DmrActionCallback callback, const char* appId) {
  g_callback.store(callback);
  // The library gets the id first, then a copy is kept for ORVAGetAppID; a null id is stored as
  // empty.
  UpnpSetAppID(appId != nullptr ? appId : "");
  std::lock_guard<std::mutex> lock(g_settings_lock);
  snprintf(g_app_id, sizeof g_app_id, "%s", appId != nullptr ? appId : "");
  return 0;
}

DmrActionCallback ORVAGetActionCallback(void) { return g_callback.load(); }

int ORVAGetAppID(char* buf, size_t size) { return copy_out(g_app_id, buf, size); }

void ORVASetFriendlyName(const char* name) {
  std::lock_guard<std::mutex> lock(g_settings_lock);
  snprintf(g_friendly_name, sizeof g_friendly_name, "%s",
           name != nullptr ? name : "ORVAPlayer-000");
}

int ORVAGetFriendlyName(char* buf, size_t size) { return copy_out(g_friendly_name, buf, size); }

int ORVAGetToken(char* buf, size_t size) { return copy_out(g_token, buf, size); }

void ORVASetManufacturerURL(const char* url) {
  std::lock_guard<std::mutex> lock(g_settings_lock);
  snprintf(g_manufacturer_url, sizeof g_manufacturer_url, "%s", url != nullptr ? url : "");
}

void ORVASetPresentationPageWriter(ORVAPresentationPageWriter writer) {
  g_page_writer.store(writer);
}

// Answers 0 before a successful UpnpInit and after stop, so the library is only queried while it
// runs.
unsigned short ORVAGetServerPort(void) { return g_started.load() ? UpnpGetServerPort() : 0; }

const char* ORVAGetServerIpAddress(void) {
  if (!g_started.load()) return "";
  const char* ip = UpnpGetServerIpAddress();
  return ip != nullptr ? ip : "";
}

void DmrDeviceSetTokenFromUuid(void) {
  char uuid[44] = {0};
  UpnpGetUuid(uuid, sizeof uuid);
  std::lock_guard<std::mutex> lock(g_settings_lock);
  // All 40 bytes are cleared before 13 are copied, so the token is always terminated; the zeroed
  // local uuid pads a shorter UUID with zeros.
  memset(g_token, 0, sizeof g_token);
  memcpy(g_token, uuid, 13);
}

UpnpDevice_Handle DmrDeviceHandle(void) { return g_device_handle.load(); }

int ORVAMediaRenderStart(const char* ip, unsigned short port, const char* descName,
                         const char* webRoot) {
  if (descName == nullptr) descName = ORVA_DESCRIPTION_NAME;
  if (webRoot == nullptr) webRoot = ORVA_WEB_ROOT;
  // Emptied first so that no request matches a record from an earlier run while the device starts.
  ORVADeviceStateTableClear();

  // A null or empty ip lets the library choose the interface.
  const bool pickInterface = ip == nullptr || ip[0] == '\0';
  int ret = UpnpInit(pickInterface ? nullptr : ip, port);
  if (ret != UPNP_E_SUCCESS) {
    ret = fail_start("UpnpInit", ret);
    // When the library chose the interface and none is usable, the result is
    // UPNP_START_E_NO_NETWORK instead of the mapped library error.
    return pickInterface && UpnpHasUsableInterface() == 0 ? UPNP_START_E_NO_NETWORK : ret;
  }
  // Set this early so that ORVAGetServerIpAddress returns the real address when descUrl is built
  // below; every later failure path clears it again.
  g_started.store(true);
  // Before anything announces the port: from here on the front owns it.
  ret = DmrFrontStart(UpnpGetServerPort(), UpnpGetServerPort6());
  if (ret != 0) {
    g_started.store(false);
    return fail_start("DmrFrontStart", UPNP_E_SOCKET_BIND);
  }

  char uuid[44] = {0};
  UpnpGetUuid(uuid, sizeof uuid);
  DmrDeviceSetTokenFromUuid();
  // The writer runs after the token is set, so it can read it through ORVAGetToken and produce the
  // page that presentationURL names.
  ORVAPresentationPageWriter writer = g_page_writer.load();
  if (writer != nullptr) writer();

  // The file must exist before registration, because both the library and the state table read it
  // back through descUrl.
  write_description(std::string(webRoot) + "/" + descName, uuid);

  // A URL longer than 199 characters is truncated by snprintf.
  char descUrl[200];
  snprintf(descUrl, sizeof descUrl, "http://%s:%d/%s", ORVAGetServerIpAddress(),
           static_cast<int>(UpnpGetServerPort()), descName);
  printf("ORVAMediaRenderStart: description %s.\n", descUrl);

  ret = UpnpSetWebServerRootDir(webRoot);
  if (ret != UPNP_E_SUCCESS) {
    g_started.store(false);
    return fail_start("UpnpSetWebServerRootDir", ret);
  }
  UpnpDevice_Handle handle = -1;
  ret = UpnpRegisterRootDevice(descUrl, ORVADeviceCallbackEventHandler, &tv_service_table,
                               &handle);
  if (ret != UPNP_E_SUCCESS) {
    g_started.store(false);
    return fail_start("UpnpRegisterRootDevice", ret);
  }
  // Published before the subscription limits and the sweep, since subscription handling takes the
  // handle from DmrDeviceHandle.
  g_device_handle.store(handle);
  UpnpSetMaxSubscriptions(handle, kMaxSubscriptions);
  UpnpSetMaxSubscriptionTimeOut(handle, kMaxSubscriptionSeconds);
  DmrSubscriptionsStart(kSubscriptionSweepMs);
  // Fills the state table by downloading the description from the device's own server; until this
  // runs, requests match no record.
  ORVADeviceStateTableInit(descUrl);

  // The second argument is the advertisement expiry in seconds.
  ret = UpnpSendAdvertisement(handle, 100);
  if (ret != UPNP_E_SUCCESS) {
    g_started.store(false);
    g_device_handle.store(-1);
    return fail_start("UpnpSendAdvertisement", ret);
  }
  return 0;
}

int ORVAMediaRenderStop(void) {
  // The exchanges make a second call skip unregistering and library shutdown, because the handle
  // is already -1 and g_started is already false.
  DmrSubscriptionsStop();
  UpnpDevice_Handle handle = g_device_handle.exchange(-1);
  if (handle != -1) UpnpUnRegisterRootDevice(handle);
  if (g_started.exchange(false)) {
    DmrFrontStop();
    UpnpFinish();
  }
  ORVADeviceStateTableClear();
  UpnpResetAuthorization();
  return 0;
}

// The library passes a const event, so constness is cast away for the action and variable
// handlers, which write their answers into it. Every other event type is ignored.
int ORVADeviceCallbackEventHandler(Upnp_EventType eventType, const void* event, void* cookie) {
  (void)cookie;
  switch (eventType) {
    case UPNP_CONTROL_ACTION_REQUEST:
      ORVADeviceHandleActionRequest(static_cast<UpnpActionRequest*>(const_cast<void*>(event)));
      break;
    case UPNP_CONTROL_GET_VAR_REQUEST:
      ORVADeviceHandleGetVarRequest(static_cast<UpnpStateVarRequest*>(const_cast<void*>(event)));
      break;
    case UPNP_EVENT_SUBSCRIPTION_REQUEST:
      ORVADeviceHandleSubscriptionRequest(static_cast<const UpnpSubscriptionRequest*>(event));
      break;
    default:
      break;
  }
  return 0;
}
