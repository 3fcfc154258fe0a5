// The application object with the single-instance channel: the first copy
// listens on a local socket named after the executable; a later copy hands
// over its last argument there and ends, and the first copy brings its
// window to the front.
#pragma once

#include <QApplication>
#include <QString>

class QLocalServer;
class QWidget;

class SingleApplication : public QApplication {
  Q_OBJECT

 public:
  SingleApplication(int& argc, char** argv);

  bool isRunning() const { return running; }
  QString channelName() const { return serverName; }

  QWidget* w = nullptr;

 private Q_SLOTS:
  void newLocalConnection();

 private:
  void createServer();

  bool running = false;
  QLocalServer* localServer = nullptr;
  QString serverName;
};
