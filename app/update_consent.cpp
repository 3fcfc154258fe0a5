/*
 * Hands the update agent's consent question and exit request to the GUI thread. install() puts two
 * plain function hooks into the agent's configuration, with this object as their user pointer.
 * consentHook blocks in askFromAnyThread until the user answers, and exitHook queues a close of
 * the window.
 */
#include "app/update_consent.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>
#include <QWidget>

#include "service/orva_service.h"
#include "update/update_agent.h"

namespace {

int32_t consentHook(const char* title, const char* text, void* user) {
  auto* self = static_cast<UpdateConsent*>(user);
  return self->askFromAnyThread(QString::fromUtf8(title), QString::fromUtf8(text));
}

void exitHook(void* user) { static_cast<UpdateConsent*>(user)->requestExit(); }

int updateCheck(const char* folderUrl) { return CheckForUpdate(folderUrl); }

}  // namespace

UpdateConsent::UpdateConsent(QWidget* w, QObject* parent) : QObject(parent), window(w) {}

int UpdateConsent::ask(const QString& title, const QString& text) {
  // Modal to no window of ours but on top of every other, as the question
  // comes unasked while the user may be elsewhere.
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No);
  box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
  box.setObjectName(QStringLiteral("updateConsent"));
  return box.exec() == QMessageBox::Yes ? 1 : 0;
}

int32_t UpdateConsent::askFromAnyThread(const QString& title, const QString& text) {
  // On its own thread a blocking queued call would wait on itself forever, so the dialog runs
  // directly.
  if (QThread::currentThread() == thread()) return ask(title, text);
  int answer = 0;
  // The call by name works because ask is a slot; answer stays 0 if the call cannot be made.
  QMetaObject::invokeMethod(this, "ask", Qt::BlockingQueuedConnection, Q_RETURN_ARG(int, answer),
                            Q_ARG(QString, title), Q_ARG(QString, text));
  return answer;
}

void UpdateConsent::requestExit() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The guarded pointer becomes null once the window is gone, and then the application is
        // told to quit instead.
        if (window) {
          window->close();
        } else {
          QCoreApplication::quit();
        }
      },
      Qt::QueuedConnection);
}

void UpdateConsent::install() {
  ZephUpdateConfig config = zeph_update_get_config();
  config.consent = consentHook;
  config.consent_user = this;
  config.exit_requested = exitHook;
  config.exit_user = this;
  zeph_update_set_config(config);
  ORVASetUpdateCheck(updateCheck);
}
