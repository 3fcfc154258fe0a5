// The update agent's question and its request to close, brought to the GUI
// thread: the agent calls both hooks on its own thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

class QWidget;

class UpdateConsent : public QObject {
  Q_OBJECT

 public:
  // Lives on the GUI thread; `window` is closed when the agent asks to exit.
  explicit UpdateConsent(QWidget* window, QObject* parent = nullptr);

  // Any thread: shows the question modally on the GUI thread and waits for
  // the answer. 1 yes, 0 no.
  int32_t askFromAnyThread(const QString& title, const QString& text);
  // Any thread: closes the window on the GUI thread, which ends the program.
  void requestExit();

  // Installs both hooks into the update agent's configuration, and the agent
  // as the service's update step.
  void install();

 public Q_SLOTS:
  int ask(const QString& title, const QString& text);

 private:
  QPointer<QWidget> window;
};
