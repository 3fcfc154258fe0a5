/*
 * Keeps one process-wide settings record, filled with the built-in defaults during static
 * initialization. Callers can build a record from the defaults and environment variables, then
 * install it with ORVASetServiceSettings.
 */
#include "service/service_settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

ORVAServiceSettings make_defaults() {
  ORVAServiceSettings s;
  ORVAServiceSettingsDefaults(&s);
  return s;
}

ORVAServiceSettings g_settings = make_defaults();

// An unset variable keeps the field. A set one, even an empty one, replaces it, cut to the field
// size.
void from_env(const char* name, char* field, size_t size) {
  const char* value = getenv(name);
  if (value != nullptr) snprintf(field, size, "%s", value);
}

}  // namespace

void ORVAServiceSettingsDefaults(ORVAServiceSettings* s) {
  snprintf(s->appId, sizeof(s->appId), "%s", ORVA_DEFAULT_APP_ID);
  snprintf(s->cloudApiHost, sizeof(s->cloudApiHost), "%s", ORVA_DEFAULT_CLOUD_API_HOST);
  snprintf(s->connectionPageHost, sizeof(s->connectionPageHost), "%s", ORVA_DEFAULT_CONNECTION_PAGE_HOST);
  snprintf(s->makerWebSite, sizeof(s->makerWebSite), "%s", ORVA_DEFAULT_MAKER_WEB_SITE);
  snprintf(s->updateFolderUrl, sizeof(s->updateFolderUrl), "%s", ORVA_DEFAULT_UPDATE_FOLDER_URL);
  snprintf(s->bearerToken, sizeof(s->bearerToken), "%s", ORVA_DEFAULT_BEARER_TOKEN);
  s->lowLatency = ORVA_DEFAULT_LOW_LATENCY;
}

// Fills only the given record; the values take effect once it is passed to ORVASetServiceSettings.
void ORVAServiceSettingsFromEnvironment(ORVAServiceSettings* s) {
  from_env("LUMIVANE_APP_ID", s->appId, sizeof(s->appId));
  from_env("LUMIVANE_CLOUD_API_HOST", s->cloudApiHost, sizeof(s->cloudApiHost));
  from_env("LUMIVANE_CONNECTION_PAGE_HOST", s->connectionPageHost, sizeof(s->connectionPageHost));
  from_env("LUMIVANE_MAKER_WEB_SITE", s->makerWebSite, sizeof(s->makerWebSite));
  from_env("LUMIVANE_UPDATE_FOLDER_URL", s->updateFolderUrl, sizeof(s->updateFolderUrl));
  from_env("LUMIVANE_BEARER_TOKEN", s->bearerToken, sizeof(s->bearerToken));
  // Any value other than exactly "0", "false" included, turns low latency on.
  if (const char* value = getenv("LUMIVANE_LOW_LATENCY")) s->lowLatency = strcmp(value, "0") != 0;
}

// A null pointer restores the defaults.
void ORVASetServiceSettings(const ORVAServiceSettings* s) { g_settings = s ? *s : make_defaults(); }

// Returns the live record, so a later ORVASetServiceSettings changes what held references see.
const ORVAServiceSettings& ORVAGetServiceSettings() { return g_settings; }
