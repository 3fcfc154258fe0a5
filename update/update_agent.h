// The update agent: once per run, on a background thread, compare the version
// published on the update server with the one compiled in; when it is newer,
// download the installer next to the executable, check its signature, ask the
// user and, on consent, start it and ask the application to close.
// No Qt here: the question goes out through a hook that the shell answers.
#pragma once

#include <cstdint>
#include <string>

// Results of CheckForUpdate, written as "softwareUpdate.ret=%d".
enum ZephUpdateResult : int32_t {
  ZEPH_UPDATE_STARTED = 0,          // installer downloaded, user agreed, installer started
  ZEPH_UPDATE_NO_CONNECTION = 1,    // no HTTP session or no network connection
  ZEPH_UPDATE_OPEN_FAILED = 2,      // version file, information file or installer not opened
  ZEPH_UPDATE_EMPTY_FILE = 3,       // version file or information file empty
  ZEPH_UPDATE_BAD_INSTALLER = 4,    // installer not written to disk, or its signature failed
  ZEPH_UPDATE_NO_LOCAL_VERSION = 5, // local version unknown
  ZEPH_UPDATE_NOT_REQUIRED = 6,     // published version not newer
  ZEPH_UPDATE_DECLINED = 7,         // user said no
  ZEPH_UPDATE_START_FAILED = 8,     // user agreed but the verified installer could not be started
};

// Asks the user whether to upgrade; 1 for yes, 0 for no. Called on the update
// thread: a GUI must marshal it to its own thread and block until answered.
// title and text are UTF-8.
typedef int32_t (*ZephUpdateConsentHook)(const char* title, const char* text, void* user);
// Called on the update thread after the installer has started, so the
// application can close itself and let the installer replace its files.
typedef void (*ZephUpdateExitHook)(void* user);
// 1 when the machine has a network connection.
typedef int32_t (*ZephUpdateConnectedHook)(void* user);

struct ZephUpdateConfig {
  // Folder URL of the update server, ending in "/".
  std::string base_url;
  // Update information file; empty means base_url + "lumivanewindowsupdateinfo.txt".
  std::string info_url;
  // The running program's version as compiled in ("1.7.4.1").
  std::string compiled_version;
  // Folder that receives the installer; empty means the executable's folder.
  std::string install_dir;
  // Ed25519 public key (PEM) that installers are signed with.
  std::string public_key_pem;
  ZephUpdateConsentHook consent = nullptr;  // none: the answer is no
  void* consent_user = nullptr;
  ZephUpdateExitHook exit_requested = nullptr;
  void* exit_user = nullptr;
  ZephUpdateConnectedHook connected = nullptr;  // none: zeph_http_connected_state
  void* connected_user = nullptr;
};

// The build's settings: update folder URL, information file URL, compiled-in
// version and signing key (all set through CMake); no hooks.
ZephUpdateConfig zeph_update_default_config();

// The configuration that CheckForUpdate(base_url) uses; starts as
// zeph_update_default_config(). The application installs its hooks here
// before the service starts the update thread. Thread-safe.
void zeph_update_set_config(const ZephUpdateConfig& config);
ZephUpdateConfig zeph_update_get_config();

// The service's update step (it matches ORVAUpdateCheck): CheckForUpdate with
// the installed configuration and base_url as the update folder.
int32_t CheckForUpdate(const char* base_url);

// Thread entry: runs CheckForUpdate with the configuration (a
// ZephUpdateConfig*, which must outlive the call) and writes
// "softwareUpdate.ret=%d". Returns the result.
uint32_t softwareUpdate(void* config);

// The whole check, download, question and start; returns a ZephUpdateResult.
int32_t CheckForUpdate(const ZephUpdateConfig* config);

// 1 when update is newer than local, 0 when equal, -1 when older; -21 when
// update has no component or more than four, -22 likewise for local.
int32_t CompareVersions(const char* update, const char* local);

// The version text of the running program as its fixed file information would
// give it: "a.b.c.d" when the last two parts are not both 0, "a.b" when only
// the first two are set, "" when nothing is set or compiled_version is not
// one to four numbers of 0..65535 separated by dots.
void GetFileVersionString(const char* compiled_version, char* out, int32_t out_size);
