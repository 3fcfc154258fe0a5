// The program's entry point for the whole-program checks. By default the
// service start is steered: it returns LUMIVANE_TEST_START_CODE (default 0)
// without touching the network; LUMIVANE_TEST_REAL_SERVICE=1 keeps the real
// one. The window reports on standard output:
//   "shown"                  once it is shown
//   "state=<n> active=<0|1>" on every change of window state or activation
//   "status=<text>" and "net=<text>" when the center area's texts change
// LUMIVANE_TEST_MINIMIZE=1 minimizes it right after it is shown. Standard
// input takes "minimize" and "close" lines.
#include <QEvent>
#include <QLabel>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "app/app_main.h"
#include "app/center_widget.h"
#include "app/main_widget.h"
#include "app/service_start.h"

namespace {

int start(const char*, const char*) {
  const char* code = getenv("LUMIVANE_TEST_START_CODE");
  return code != nullptr ? atoi(code) : 0;
}
int stop() { return 0; }
int32_t code(char* buf, size_t size) {
  snprintf(buf, size, "%s", "shellcode");
  return 0;
}
int32_t net(char* buf, size_t size) {
  snprintf(buf, size, "%s", "test network");
  return 0;
}

class StateReporter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowStateChange || event->type() == QEvent::ActivationChange) {
      auto* w = static_cast<QWidget*>(watched);
      printf("state=%d active=%d\n", static_cast<int>(w->windowState()), w->isActiveWindow() ? 1 : 0);
      fflush(stdout);
    }
    return false;
  }
};

void shown(MainWidget* window) {
  window->installEventFilter(new StateReporter());
  printf("shown\n");
  fflush(stdout);
  auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, window);
  QObject::connect(input, &QSocketNotifier::activated, window, [window, input] {
    char buf[64];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof(buf));
    if (n <= 0) {
      input->setEnabled(false);
      return;
    }
    if (QByteArray(buf, static_cast<int>(n)).startsWith("close")) {
      window->close();
    } else {
      window->showMinimized();
    }
  });
  auto* poll = new QTimer(window);
  auto* last = new QStringList{QString(), QString()};
  auto report = [window, last] {
    const QString status = window->centerWidget()->statusLabel->text();
    const QString net = window->centerWidget()->netNameLabel->text();
    if (status != (*last)[0]) printf("status=%s\n", status.toUtf8().constData());
    if (net != (*last)[1]) printf("net=%s\n", net.toUtf8().constData());
    *last = QStringList{status, net};
    fflush(stdout);
  };
  // Once now, before the event loop can deliver the start's result.
  report();
  QObject::connect(poll, &QTimer::timeout, window, report);
  poll->start(20);
  const char* minimize = getenv("LUMIVANE_TEST_MINIMIZE");
  if (minimize != nullptr && minimize[0] == '1') {
    QTimer::singleShot(0, window, [window] { window->showMinimized(); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* real = getenv("LUMIVANE_TEST_REAL_SERVICE");
  if (real == nullptr || real[0] != '1') setServiceStartOps(ServiceStartOps{start, stop, code, net});
  lumivane_window_shown_hook = shown;
  return lumivane_main(argc, argv);
}
