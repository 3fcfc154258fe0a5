// Settings of the build that the renderer service needs, as plain values (the
// service stays free of Qt). Compiled-in defaults name reserved example hosts;
// the application overrides them at run time before the start.
#pragma once

#include <cstddef>

// Compiled-in defaults; a build may replace them with -D definitions.
#ifndef ORVA_DEFAULT_APP_ID
#define ORVA_DEFAULT_APP_ID "6c1f0e9a4b7d42e8a35c9d10f2b8e471"
#endif
#ifndef ORVA_DEFAULT_CLOUD_API_HOST
#define ORVA_DEFAULT_CLOUD_API_HOST "cloud.example.com"
#endif
#ifndef ORVA_DEFAULT_CONNECTION_PAGE_HOST
#define ORVA_DEFAULT_CONNECTION_PAGE_HOST "cast.example.com"
#endif
#ifndef ORVA_DEFAULT_MAKER_WEB_SITE
#define ORVA_DEFAULT_MAKER_WEB_SITE "http://www.example.com"
#endif
#ifndef ORVA_DEFAULT_UPDATE_FOLDER_URL
#define ORVA_DEFAULT_UPDATE_FOLDER_URL "http://update.example.net/lumivane/"
#endif
// The cloud's bearer token is a setting like the others; the default is none,
// with which the cloud refuses the record and the local projection code is
// used. It is sent in the registration request and never written anywhere.
#ifndef ORVA_DEFAULT_BEARER_TOKEN
#define ORVA_DEFAULT_BEARER_TOKEN ""
#endif
#ifndef ORVA_DEFAULT_LOW_LATENCY
#define ORVA_DEFAULT_LOW_LATENCY 1
#endif

struct ORVAServiceSettings {
  char appId[40];               // 32 hexadecimal characters
  char cloudApiHost[128];       // host name of the cloud API (HTTP, port 80)
  char connectionPageHost[128]; // host of the connection URL
  char makerWebSite[256];       // manufacturerURL / modelURL of the description
  char updateFolderUrl[256];    // folder of the update files
  char bearerToken[1024];       // authorizes the cloud registration
  // Mirrored pictures are shown as soon as they are decoded, audio dropping
  // what falls behind them, rather than paced to the stream's timeline.
  int lowLatency;
};

// Fills s with the compiled-in defaults.
void ORVAServiceSettingsDefaults(ORVAServiceSettings* s);
// Replaces a field of s by the environment variable of that name when it is
// set: LUMIVANE_APP_ID, LUMIVANE_CLOUD_API_HOST, LUMIVANE_CONNECTION_PAGE_HOST,
// LUMIVANE_MAKER_WEB_SITE, LUMIVANE_UPDATE_FOLDER_URL, LUMIVANE_BEARER_TOKEN;
// LUMIVANE_LOW_LATENCY ("0" off, anything else on).
void ORVAServiceSettingsFromEnvironment(ORVAServiceSettings* s);

// The service's current settings (the defaults until set). Set them before
// ORVAStartService; the start thread reads them.
void ORVASetServiceSettings(const ORVAServiceSettings* s);
const ORVAServiceSettings& ORVAGetServiceSettings();

