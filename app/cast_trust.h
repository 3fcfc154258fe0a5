// Who may cast to this screen. With "ask before a new device casts" on (the
// default), a mirroring request from an address the user has not always
// allowed waits for the user's answer in a prompt: allow once, always allow
// (kept in the settings) or deny; no answer within the prompt's time is a
// denial. Nothing plays before an answer allows it.
//
// Settings (organisation "Quenmoor", application "Lumivane"):
//   askBeforeCast     bool, default true
//   allowedDevices    array of {address, name}
//
// Threads: askToCast() runs on the UPnP library's threads and only reads the
// switch and the list under a lock; everything else is GUI-thread code.
#pragma once

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

class CastPrompt;
class QWidget;

class CastTrust : public QObject {
  Q_OBJECT

 public:
  explicit CastTrust(QWidget* window);
  ~CastTrust() override;

  // UPnP thread: the bridge's consent hook (ORVA_CAST_ALLOWED / _ASKED).
  int askToCast(unsigned long long request, const QString& address, const QString& name);

  bool askBeforeCasting() const;
  void setAskBeforeCasting(bool on);
  // (address, name) in the order they were allowed.
  QList<QPair<QString, QString>> allowedDevices() const;
  void forget(const QString& address);
  // The prompt open for `address`, if any (tests drive it).
  CastPrompt* promptFor(const QString& address) const;

 Q_SIGNALS:
  void sigAsk(quint64 request, QString address, QString name);
  void sigPromptShown(QString address);

 private Q_SLOTS:
  void slotAsk(quint64 request, QString address, QString name);

 private:
  void load();
  void save() const;

  QWidget* window = nullptr;
  mutable QMutex lock;  // askOn and allowed are read by the UPnP threads
  bool askOn = true;
  QList<QPair<QString, QString>> allowed;
  QMap<QString, QPointer<CastPrompt>> prompts;  // GUI thread
};

// The process's cast trust (null before the main window made it).
CastTrust* appCastTrust();
