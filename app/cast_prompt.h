// The question shown when a device that the user has not allowed wants to
// cast: its name (the sender's own words, shown as plain text) and address,
// and three answers. Closing the prompt or letting its time run out denies.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QTimer;

class CastPrompt : public QDialog {
  Q_OBJECT

 public:
  enum Choice { Deny = 0, AllowOnce = 1, AllowAlways = 2 };
  static const int kAnswerSeconds = 30;

  CastPrompt(const QString& address, const QString& name, quint64 request, QWidget* parent);

  // A newer request of the same device takes the place of the one shown.
  void setRequest(quint64 request) { currentRequest = request; }
  quint64 request() const { return currentRequest; }
  QPushButton* onceButton = nullptr;
  QPushButton* alwaysButton = nullptr;
  QPushButton* denyButton = nullptr;

 Q_SIGNALS:
  // Emitted once, whichever way the prompt ends.
  void sigAnswered(quint64 request, int choice);

 private Q_SLOTS:
  void slotTick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void answer(int choice);

  quint64 currentRequest = 0;
  int secondsLeft = kAnswerSeconds;
  bool done = false;
  QLabel* countdown = nullptr;
  QTimer* timer = nullptr;
};
