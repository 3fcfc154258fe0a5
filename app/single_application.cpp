/*
 * Lets one copy of the program run per executable file name. The constructor connects to a local
 * channel named after that file. If a copy answers within 500 ms, it sends its last argument and
 * marks itself running. Otherwise it becomes the server, which raises, un-minimizes, activates and
 * shows w when another copy connects.
 */
#include "app/single_application.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTextStream>
#include <QWidget>

SingleApplication::SingleApplication(int& argc, char** argv) : QApplication(argc, argv) {
  serverName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  running = false;
  QLocalSocket socket;
  socket.connectToServer(serverName, QIODevice::ReadWrite);
  if (socket.waitForConnected(500)) {
    running = true;
    QTextStream stream(&socket);
    const QStringList args = QCoreApplication::arguments();
    stream << (args.size() >= 2 ? args.last() : QString());
    stream.flush();
    socket.waitForBytesWritten(30000);
    return;
  }
  createServer();
}

void SingleApplication::createServer() {
  localServer = new QLocalServer(this);
  connect(localServer, &QLocalServer::newConnection, this, &SingleApplication::newLocalConnection);
  // Only an address-in-use failure is retried; any other listen error leaves the server not
  // listening.
  if (!localServer->listen(serverName) && localServer->serverError() == QAbstractSocket::AddressInUseError) {
    // A crashed copy left its channel behind: clear it once and listen again.
    QLocalServer::removeServer(serverName);
    localServer->listen(serverName);
  }
}

void SingleApplication::newLocalConnection() {
  QLocalSocket* socket = localServer->nextPendingConnection();
  if (socket == nullptr) return;
  socket->waitForReadyRead(1000);
  // What the other copy sent (its file argument) is not used.
  QTextStream stream(socket);
  delete socket;
  if (w != nullptr) {
    w->raise();
    w->activateWindow();
    w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    w->show();
  }
}
