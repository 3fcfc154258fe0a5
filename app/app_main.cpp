/*
 * Runs the program. It answers --help or --version without starting Qt, adjusts the environment
 * before the application object exists, and shows the main window only in the first running copy.
 */
#include "app/app_main.h"

#include <QCoreApplication>
#include <QTextCodec>
#include <cstdio>

#include "app/command_line.h"
#include "app/desktop_session.h"
#include "app/main_widget.h"
#include "app/single_application.h"

void (*lumivane_window_shown_hook)(MainWidget* window) = nullptr;

int lumivane_main(int argc, char** argv) {
  const int answered = lumivane_answer_command_line(argc, argv, stdout);
  // A non-negative result means an option was answered, so the program exits with it before any
  // display is opened.
  if (answered >= 0) return answered;
  // These run before the application object is made, because Qt reads the platform variable and
  // plugin paths when it starts up.
  lumivane_prefer_x11_video();
  lumivane_add_program_plugin_path();
  // Our 8-bit texts are UTF-8 here, which is what "System" gives on Linux.
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("System"));
  int code = 0;
  {
    // The inner scope destroys the application object before returning. The window, declared
    // inside the if, is destroyed before the application.
    SingleApplication app(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);
    if (!app.isRunning()) {
      lumivane_use_desktop_locations();
      MainWidget window;
      // The application's pointer to the window and its event filter are set only while the event
      // loop runs. Both are undone before the window goes out of scope.
      app.w = &window;
      app.installEventFilter(&window);
      window.show();
      if (lumivane_window_shown_hook != nullptr) lumivane_window_shown_hook(&window);
      code = QApplication::exec();
      app.removeEventFilter(&window);
      app.w = nullptr;
    }
  }
  return code;
}
