/*
 * Holds the service entry points the window calls, which can be replaced as a whole, and builds
 * the service settings in layers. applyServiceSettings starts from the compiled-in defaults,
 * overwrites the fields present in the user's settings file, then lets the environment overwrite
 * those. It then hands the result to the service and switches low-latency video to match. Each
 * later layer wins over an earlier one, so the order of these steps matters.
 */
#include "app/service_start.h"

#include <QSettings>
#include <QString>

#include <cstdio>

#include "service/net_facts.h"
#include "service/orva_service.h"
#include "service/projection_code.h"
#include "service/service_settings.h"
#include "app/low_latency.h"

const char* const kServiceDeviceName = "Lumivane";

namespace {
ServiceStartOps g_ops = defaultServiceStartOps();

void overrideField(QSettings& settings, const char* key, char* field, size_t size) {
  const QVariant value = settings.value(QString::fromLatin1(key));
  if (!value.isValid()) return;
  const QByteArray text = value.toString().toUtf8();
  // snprintf cuts an over-long value to the field's size and ends it with a terminator, and an
  // absent key keeps the default.
  snprintf(field, size, "%s", text.constData());
}
}  // namespace

ServiceStartOps defaultServiceStartOps() {
  return ServiceStartOps{ORVAStartService, ORVAStopService, ORVAGetProjectionCode, getNetName};
}

void setServiceStartOps(const ServiceStartOps& ops) { g_ops = ops; }

const ServiceStartOps& serviceStartOps() { return g_ops; }

void applyServiceSettings() {
  ORVAServiceSettings s;
  ORVAServiceSettingsDefaults(&s);
  QSettings settings(QStringLiteral("Quenmoor"), QStringLiteral("Lumivane"));
  settings.beginGroup(QStringLiteral("service"));
  overrideField(settings, "appId", s.appId, sizeof(s.appId));
  overrideField(settings, "cloudApiHost", s.cloudApiHost, sizeof(s.cloudApiHost));
  overrideField(settings, "connectionPageHost", s.connectionPageHost, sizeof(s.connectionPageHost));
  overrideField(settings, "makerWebSite", s.makerWebSite, sizeof(s.makerWebSite));
  overrideField(settings, "updateFolderUrl", s.updateFolderUrl, sizeof(s.updateFolderUrl));
  const QVariant lowLatency = settings.value(QStringLiteral("lowLatency"));
  if (lowLatency.isValid()) s.lowLatency = lowLatency.toBool() ? 1 : 0;
  // The cloud's bearer token is a secret: it is not taken from this plain-text
  // file, only from the environment.
  settings.endGroup();
  ORVAServiceSettingsFromEnvironment(&s);
  ORVASetServiceSettings(&s);
  setLowLatencyVideo(s.lowLatency != 0);
}
