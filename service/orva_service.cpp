/*
 * Starts the service in a fixed order. It picks the local address facing the cloud host, installs
 * the action bridge, page writer and names, and starts the device. It then reads the port and
 * token, makes the QR image, registers with the cloud and launches the update check. All results
 * land in the shared service state, which the page writer, projection code and network name read
 * later; ORVAStopService removes the page and stops the device.
 */
#include "service/orva_service.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "service/action_bridge.h"
#include "service/cloud_client.h"
#include "service/connection_page.h"
#include "service/net_facts.h"
#include "service/service_log.h"
#include "service/service_settings.h"
#include "service/service_state.h"
#include "service/web_root.h"
#include "upnp/orvarender.h"

namespace {

// Read only inside ORVAStartService, so it must be set before the start.
ORVAUpdateCheck g_update_check = nullptr;

// Bounded copy that does not end in the middle of a UTF-8 sequence.
void copy_utf8(char* out, size_t size, const char* text) {
  // Requires size > 0 and a non-null text. When the text is cut, n backs off over continuation
  // bytes: "ab€" (€ is three bytes) into size 4 first lands on byte 3, a continuation byte, then
  // on byte 2, the lead byte, giving "ab".
  size_t n = strlen(text);
  if (n > size - 1) {
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
  }
  memcpy(out, text, n);
  out[n] = '\0';
}

// The URL is taken by value, so the detached thread owns its own copy of the setting.
void run_update_check(ORVAUpdateCheck check, std::string url) {
  int ret = check(url.c_str());
  orva_print("softwareUpdate.ret=%d", ret);
}

}  // namespace

void ORVASetUpdateCheck(ORVAUpdateCheck check) { g_update_check = check; }

int ORVAStartService(const char* appId, const char* deviceName) {
  orva_print("ORVAStartService.");
  if (appId == nullptr || appId[0] == '\0' || deviceName == nullptr || deviceName[0] == '\0') {
    return ORVA_SERVICE_E_ARGUMENT;
  }
  const ORVAServiceSettings& settings = ORVAGetServiceSettings();
  OrvaServiceState& state = orva_service_state();

  // A null result (no route and no fallback address) leaves localIp empty, and the start still
  // goes on.
  const char* ip = getExportIpAddress(settings.cloudApiHost);
  if (ip != nullptr) {
    snprintf(state.localIp, sizeof(state.localIp), "%s", ip);
    orva_print("Get Export IP address strLocalIp=%s!\n", state.localIp);
  } else {
    state.localIp[0] = '\0';
  }
  // exportIp is the copy that ORVAGetProjectionCode computes from.
  snprintf(state.exportIp, sizeof(state.exportIp), "%s", state.localIp);

  // The bridge, page writer and manufacturer URL are installed before the device start.
  ORVASetActionCallback(ORVARenderActionHandle, appId);
  snprintf(state.appId, sizeof(state.appId), "%s", appId);
  ORVASetPresentationPageWriter(ORVAWritePresentationPage);
  ORVASetManufacturerURL(settings.makerWebSite);

  // Names are UTF-8 throughout here, so the device's friendly name is the
  // name itself.
  copy_utf8(state.friendlyName, sizeof(state.friendlyName), deviceName);
  ORVASetFriendlyName(state.friendlyName);
  copy_utf8(state.deviceName, sizeof(state.deviceName), deviceName);

  int ret = ORVAMediaRenderStart(state.localIp, 0, nullptr, ORVAGetWebRoot());
  orva_print("ORVAMediaRenderStart return ret=%d.\n", ret);
  if (ret == -2) return ORVA_SERVICE_E_NETWORK;
  if (ret == -3) return ORVA_SERVICE_E_SERVER;
  if (ret != 0) return ORVA_SERVICE_E_DEVICE;
  state.started = true;

  // The port and token are read only after a successful start.
  state.serverPort = ORVAGetServerPort();
  orva_print("unLocalPort=%d.\n", state.serverPort);
  ORVAGetToken(state.token, sizeof(state.token));

  char url[256];
  orva_build_connection_url(url, sizeof(url), settings.connectionPageHost, state.localIp, state.serverPort,
                            state.token, state.deviceName, state.appId);
  // A QR failure returns 107 while the device runs and started is true, so ORVAStopService still
  // stops it.
  if (makeQRcode(url) != 0) return ORVA_SERVICE_E_QRCODE;

  // Its result does not matter: it settles the projection code either way.
  getCreateDevice(settings.cloudApiHost, 80, state.appId);

  if (g_update_check != nullptr) {
    // Detached: nothing waits for the check or its result.
    std::thread(run_update_check, g_update_check, std::string(settings.updateFolderUrl)).detach();
  }
  return ORVA_SERVICE_OK;
}

int ORVAStopService(void) {
  OrvaServiceState& state = orva_service_state();
  char name[16];
  // This is the same name ORVAWritePresentationPage used, built from the first five token
  // characters. The page is removed even if the device never started, and a failed remove is
  // ignored.
  snprintf(name, sizeof(name), "%.5s.html", state.token);
  char page[300];
  if (orva_web_path(name, page, sizeof(page))) remove(page);
  if (state.started) {
    ORVAMediaRenderStop();
    state.started = false;
  }
  return 0;
}

const char* ORVAServiceResultText(int code) {
  switch (code) {
    case ORVA_SERVICE_OK: return "";
    case ORVA_SERVICE_E_ARGUMENT: return "错误码:100\t参数错误!";
    case ORVA_SERVICE_E_NETWORK: return "错误码:104\t网络异常,请检查网络连接是否正常!";
    case ORVA_SERVICE_E_SERVER: return "错误码:105\t无法连接服务器,请检查网络是否正常!";
    case ORVA_SERVICE_E_DEVICE: return "错误码:106\t启动服务失败,请重启应用或检查网络设置!";
    case ORVA_SERVICE_E_QRCODE: return "错误码:107\t生成二维码失败,请重启应用!";
    // Any code not listed, such as -1, gets the generic text.
    default: return "未知错误,请尝试重启!";
  }
}
