/*
 * Runs the whole update check once, in a fixed order. It opens a session, checks connectivity,
 * fetches the published version text and the information text, and derives the local version from
 * the compiled-in string. Only when the published version compares as newer does it download the
 * installer, verify it against the detached signature, make it executable, ask for consent, start
 * it and call the exit hook. A SessionGuard closes the HTTP session on every return path. Each
 * early exit returns one ZephUpdateResult value, and softwareUpdate wraps the whole run as a
 * thread entry that also prints the result.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/http_session.h"
#include "platform/process_path.h"
#include "platform/signature_verify.h"
#include "base/log.h"
#include "update/installer_download.h"
#include "update/update_agent.h"

namespace {

constexpr const char* kUserAgent = "AutoUpdateAgent";
constexpr const char* kVersionFile = "lumivanewindowsversion.ini";
constexpr const char* kInfoFile = "lumivanewindowsupdateinfo.txt";
constexpr const char* kInstallerFile = "lumivane_setup.exe";
constexpr const char* kSignatureSuffix = ".sig";
constexpr const char* kQuestionTitle = "Lumivane-发现新版本";
// Only the first read of each remote text counts; the rest is ignored.
constexpr int32_t kTextReadBytes = 4096;
// Size of the buffer that receives the canonical form of a URL.
constexpr int32_t kUrlChars = 1024;
constexpr int32_t kPathChars = 4096;

// The agent's diagnostics are plain lines on standard output, like the
// service's.
void say(const char* format, ...) ZEPH_PRINTF(1, 2);
// Each call prints one line with a trailing newline and flushes, so lines appear at once even when
// stdout is a pipe.
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Owns the session for the length of CheckForUpdate, so each return closes it without any explicit
// cleanup.
struct SessionGuard {
  ZephHttpSession* session = nullptr;
  ~SessionGuard() { zeph_http_session_close(session); }
};

// URLs are canonicalized before opening. A canonical form that does not fit kUrlChars fails here
// with -1.
int32_t open_url(ZephHttpSession* session, const std::string& url, ZephHttpRequest** request) {
  char canonical[kUrlChars];
  if (zeph_http_canonicalize_url(url.c_str(), canonical, kUrlChars) != 0) return -1;
  return zeph_http_open_url(session, canonical, request);
}

// Reads the first kTextReadBytes of a remote text into text (terminated).
// 0, or ZEPH_UPDATE_OPEN_FAILED / ZEPH_UPDATE_EMPTY_FILE.
int32_t fetch_text(ZephHttpSession* session, const std::string& url, char (&text)[kTextReadBytes + 1],
                   int32_t* length) {
  // Starts out empty, so callers never read stale text after a failure.
  text[0] = '\0';
  *length = 0;
  ZephHttpRequest* request = nullptr;
  if (open_url(session, url, &request) != 0)
    return zeph_error(ZEPH_UPDATE_OPEN_FAILED, "CheckForUpdate: cannot open %s", url.c_str());
  int32_t got = 0;
  int32_t rc = zeph_http_read(request, reinterpret_cast<uint8_t*>(text), kTextReadBytes, &got);
  // The request is closed before the result is judged, so every path releases it.
  zeph_http_request_close(request);
  if (rc != 0 || got <= 0) return zeph_error(ZEPH_UPDATE_EMPTY_FILE, "CheckForUpdate: nothing read from %s", url.c_str());
  // The buffer holds kTextReadBytes + 1 bytes, so a full read of 4096 bytes still has room for its
  // terminator at text[4096].
  text[got] = '\0';
  *length = got;
  return 0;
}

// Fetches installer_url + ".sig" and checks the downloaded file against it.
bool installer_verified(ZephHttpSession* session, const std::string& installer_url, const char* path,
                        const std::string& public_key_pem) {
  // The signature file is passed on as the raw bytes read, together with their exact length, not
  // as a C string.
  char signature[kTextReadBytes + 1];
  int32_t length = 0;
  if (fetch_text(session, installer_url + kSignatureSuffix, signature, &length) != 0) return false;
  return zeph_signature_verify_file(path, reinterpret_cast<const uint8_t*>(signature), length,
                                    public_key_pem.c_str()) == 0;
}

}  // namespace

int32_t CheckForUpdate(const ZephUpdateConfig* config) {
  if (config == nullptr) return zeph_error(ZEPH_UPDATE_NO_CONNECTION, "CheckForUpdate: no configuration");
  SessionGuard guard;
  // A connected hook overrides the platform's connection state. Because of the ||, a session that
  // fails to open is reported before connectivity matters.
  int32_t connected = config->connected != nullptr ? config->connected(config->connected_user)
                                                   : zeph_http_connected_state();
  if (zeph_http_session_open(kUserAgent, &guard.session) != 0 || !connected)
    return zeph_error(ZEPH_UPDATE_NO_CONNECTION, "CheckForUpdate: no session or no connection");

  char update_version[kTextReadBytes + 1];
  int32_t length = 0;
  // The version text is used as fetched. CompareVersions parses each part with strtol, so a
  // trailing newline in "1.7.5\n" still yields the parts 1, 7 and 5.
  int32_t rc = fetch_text(guard.session, config->base_url + kVersionFile, update_version, &length);
  if (rc != 0) return rc;
  char update_info[kTextReadBytes + 1];
  // An explicit info_url wins. Otherwise the information file is looked up next to the version
  // file.
  std::string info_url = config->info_url.empty() ? config->base_url + kInfoFile : config->info_url;
  rc = fetch_text(guard.session, info_url, update_info, &length);
  if (rc != 0) return rc;

  char file_version[64];
  GetFileVersionString(config->compiled_version.c_str(), file_version, sizeof(file_version));
  if (file_version[0] == '\0') return zeph_error(ZEPH_UPDATE_NO_LOCAL_VERSION, "CheckForUpdate: no local version");

  say("CheckForUpdate.updateVersion[%s],fileVersion[%s]", update_version, file_version);
  // Any result other than 1 stops the check: equal, older, or a malformed version (-21 or -22).
  if (CompareVersions(update_version, file_version) != 1) {
    say("CheckForUpdate...UpdateNotRequired");
    return ZEPH_UPDATE_NOT_REQUIRED;
  }

  char folder[kPathChars];
  if (!config->install_dir.empty()) {
    std::snprintf(folder, sizeof(folder), "%s", config->install_dir.c_str());
  } else if (zeph_process_executable_dir(folder, sizeof(folder)) != 0) {
    return zeph_error(ZEPH_UPDATE_BAD_INSTALLER, "CheckForUpdate: no folder for the installer");
  }
  char installer_path[kPathChars];
  // n is the length snprintf needed, so a value of sizeof(installer_path) or more means the path
  // was cut short and is refused.
  int n = std::snprintf(installer_path, sizeof(installer_path), "%s/%s", folder, kInstallerFile);
  if (n < 0 || n >= static_cast<int>(sizeof(installer_path)))
    return zeph_error(ZEPH_UPDATE_BAD_INSTALLER, "CheckForUpdate: installer path too long");

  std::string installer_url = config->base_url + kInstallerFile;
  ZephHttpRequest* request = nullptr;
  if (open_url(guard.session, installer_url, &request) != 0)
    return zeph_error(ZEPH_UPDATE_OPEN_FAILED, "CheckForUpdate: cannot open %s", installer_url.c_str());
  bool written = DownloadToFile(request, installer_path);
  // The request is closed whether or not the download succeeded.
  zeph_http_request_close(request);
  if (!written) return zeph_error(ZEPH_UPDATE_BAD_INSTALLER, "CheckForUpdate: installer not written");
  // Nothing that fails the signature check stays on disk or is ever started.
  if (!installer_verified(guard.session, installer_url, installer_path, config->public_key_pem)) {
    unlink(installer_path);
    return zeph_error(ZEPH_UPDATE_BAD_INSTALLER, "CheckForUpdate: installer signature not valid, removed");
  }
  // The file stays 0600 until the signature check passes, and only then becomes executable for its
  // owner.
  if (chmod(installer_path, 0700) != 0) {
    unlink(installer_path);
    return zeph_error(ZEPH_UPDATE_BAD_INSTALLER, "CheckForUpdate: installer cannot be made executable");
  }

  std::string question = "Lumivane有新的版本，是否进行升级？\r\nLumivane Windows版 v";
  question += update_version;
  question += "\r\n\r\n更新内容如下：\r\n";
  question += update_info;
  // With no consent hook the answer is no, and the verified installer is left on disk without
  // being started.
  int32_t yes = config->consent != nullptr ? config->consent(kQuestionTitle, question.c_str(), config->consent_user) : 0;
  if (!yes) return ZEPH_UPDATE_DECLINED;

  // Closing the application only makes sense once the installer really runs.
  if (RunInstaller(installer_path) != 0)
    return zeph_error(ZEPH_UPDATE_START_FAILED, "CheckForUpdate: installer could not be started");
  // The exit hook runs only after the installer has started; without a hook the application keeps
  // running.
  if (config->exit_requested != nullptr) config->exit_requested(config->exit_user);
  return ZEPH_UPDATE_STARTED;
}

// The argument must point to a ZephUpdateConfig. A null pointer yields ZEPH_UPDATE_NO_CONNECTION,
// because CheckForUpdate checks for it first.
uint32_t softwareUpdate(void* config) {
  int32_t ret = CheckForUpdate(static_cast<const ZephUpdateConfig*>(config));
  say("softwareUpdate.ret=%d", ret);
  return static_cast<uint32_t>(ret);
}
