/*
 * Keeps one process-wide update configuration, built from the build's settings on first use and
 * guarded by a mutex. Readers and writers copy it whole, so a caller's copy is never changed
 * behind its back. CheckForUpdate(base_url) changes base_url only on its own copy.
 */
#include <mutex>

#include "update/update_agent.h"
#include "update_settings.h"

ZephUpdateConfig zeph_update_default_config() {
  ZephUpdateConfig config;
  config.base_url = LUMIVANE_UPDATE_BASE_URL;
  config.info_url = LUMIVANE_UPDATE_INFO_URL;
#ifdef LUMIVANE_VERSION
  config.compiled_version = LUMIVANE_VERSION;
#endif
  config.public_key_pem = kLumivaneUpdatePublicKeyPem;
  return config;
}

namespace {

std::mutex& config_mutex() {
  static std::mutex mutex;
  return mutex;
}

ZephUpdateConfig& installed_config() {
  // Built on the first call; C++ runs this initialization once, even when threads race.
  static ZephUpdateConfig config = zeph_update_default_config();
  return config;
}

}  // namespace

void zeph_update_set_config(const ZephUpdateConfig& config) {
  std::lock_guard<std::mutex> lock(config_mutex());
  installed_config() = config;
}

ZephUpdateConfig zeph_update_get_config() {
  std::lock_guard<std::mutex> lock(config_mutex());
  return installed_config();
}

int32_t CheckForUpdate(const char* base_url) {
  ZephUpdateConfig config = zeph_update_get_config();
  if (base_url != nullptr) config.base_url = base_url;
  return CheckForUpdate(&config);
}
