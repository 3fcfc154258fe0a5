/*
 * Keeps the "ask before casting" switch and the always-allowed devices, loading them from
 * QSettings at construction and saving after each change. askToCast may run on a library thread.
 * Under the lock, it either allows the cast at once or emits sigAsk. A queued connection delivers
 * sigAsk to slotAsk on the GUI thread, which keeps at most one prompt per address. The prompt's
 * answer updates the list when needed and is reported through ORVAAnswerCast. The constructor
 * registers the object as the instance returned by appCastTrust.
 */
#include "app/cast_trust.h"

#include <QMutexLocker>
#include <QSettings>
#include <QWidget>

#include "app/cast_prompt.h"
#include "service/action_bridge.h"

namespace {
CastTrust* g_castTrust = nullptr;

// Each call makes a fresh settings object on the same organisation and application, so load and
// save use one store.
QSettings trustSettings() { return QSettings(QStringLiteral("Quenmoor"), QStringLiteral("Lumivane")); }
}  // namespace

CastTrust* appCastTrust() { return g_castTrust; }

CastTrust::CastTrust(QWidget* window) : QObject(window), window(window) {
  load();
  // The question is asked on the GUI thread, whichever thread brought it.
  connect(this, &CastTrust::sigAsk, this, &CastTrust::slotAsk, Qt::QueuedConnection);
  g_castTrust = this;
}

CastTrust::~CastTrust() {
  // The global is cleared only while it still points here, so a newer instance stays registered.
  if (g_castTrust == this) g_castTrust = nullptr;
}

void CastTrust::load() {
  QSettings settings = trustSettings();
  QMutexLocker hold(&lock);
  // A missing key reads as true, so asking is on by default.
  askOn = settings.value(QStringLiteral("askBeforeCast"), true).toBool();
  allowed.clear();
  const int n = settings.beginReadArray(QStringLiteral("allowedDevices"));
  for (int i = 0; i < n; ++i) {
    settings.setArrayIndex(i);
    const QString address = settings.value(QStringLiteral("address")).toString();
    // Entries with an empty address are dropped while loading, and duplicates are kept as stored.
    if (!address.isEmpty()) allowed.append({address, settings.value(QStringLiteral("name")).toString()});
  }
  settings.endArray();
}

void CastTrust::save() const {
  QSettings settings = trustSettings();
  QMutexLocker hold(&lock);
  settings.setValue(QStringLiteral("askBeforeCast"), askOn);
  // The old array is removed first, so a longer earlier list leaves no stale entries past the new
  // size.
  settings.remove(QStringLiteral("allowedDevices"));
  settings.beginWriteArray(QStringLiteral("allowedDevices"), allowed.size());
  for (int i = 0; i < allowed.size(); ++i) {
    settings.setArrayIndex(i);
    settings.setValue(QStringLiteral("address"), allowed[i].first);
    settings.setValue(QStringLiteral("name"), allowed[i].second);
  }
  settings.endArray();
}

int CastTrust::askToCast(unsigned long long request, const QString& address, const QString& name) {
  {
    QMutexLocker hold(&lock);
    // The answer ASKED, returned below, means the verdict comes later through ORVAAnswerCast. The
    // scoped lock is released before the signal goes out.
    if (!askOn) return ORVA_CAST_ALLOWED;
    for (const auto& device : allowed)
      if (device.first == address) return ORVA_CAST_ALLOWED;
  }
  Q_EMIT sigAsk(request, address, name);
  return ORVA_CAST_ASKED;
}

void CastTrust::slotAsk(quint64 request, QString address, QString name) {
  // A prompt already open for this address is reused with only its request id replaced. The
  // eventual answer then goes to the newest request, and the replaced one receives none.
  if (CastPrompt* open = prompts.value(address)) {
    open->setRequest(request);
    return;
  }
  auto* prompt = new CastPrompt(address, name, request, window);
  prompts.insert(address, prompt);
  // The map entry is removed as soon as an answer arrives, so a later request from the same
  // address opens a new prompt.
  connect(prompt, &CastPrompt::sigAnswered, this, [this, address, name](quint64 answeredRequest, int choice) {
    prompts.remove(address);
    if (choice == CastPrompt::AllowAlways) {
      {
        QMutexLocker hold(&lock);
        bool known = false;
        // A device already in the list is not added a second time.
        for (const auto& device : allowed) known = known || device.first == address;
        if (!known) allowed.append({address, name});
      }
      // save() is called only after the scope above has released the lock, because save() takes
      // the same mutex itself.
      save();
    }
    // Both allow answers report 1 and a denial reports 0.
    ORVAAnswerCast(answeredRequest, choice != CastPrompt::Deny ? 1 : 0);
  });
  prompt->show();
  prompt->raise();
  prompt->activateWindow();
  Q_EMIT sigPromptShown(address);
}

bool CastTrust::askBeforeCasting() const {
  QMutexLocker hold(&lock);
  return askOn;
}

void CastTrust::setAskBeforeCasting(bool on) {
  {
    QMutexLocker hold(&lock);
    askOn = on;
  }
  save();
}

QList<QPair<QString, QString>> CastTrust::allowedDevices() const {
  QMutexLocker hold(&lock);
  return allowed;
}

void CastTrust::forget(const QString& address) {
  {
    QMutexLocker hold(&lock);
    // The loop walks backwards so that removeAt does not skip the next entry. Every entry with the
    // address is removed.
    for (int i = allowed.size() - 1; i >= 0; --i)
      if (allowed[i].first == address) allowed.removeAt(i);
  }
  save();
}

CastPrompt* CastTrust::promptFor(const QString& address) const { return prompts.value(address); }
