/*
 * Provides the GUI suites' main and helpers. main starts a private Xvfb before the QApplication
 * exists, so Qt connects to that server. It runs every test inside an inner scope, so the
 * application is gone before the server stops. Afterwards it removes the scratch folder, ignoring
 * any error.
 */
#include "gui_test_support.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSettings>

#include <filesystem>

#include <gtest/gtest.h>

#include "xvfb_server.h"

QImage grabScreen(const QRect& rect) {
  QScreen* screen = QGuiApplication::primaryScreen();
  // Window 0 is the root window, so whatever the server shows in that rectangle is captured, SDL
  // output included.
  return screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
}

void saveScreenshot(const QImage& image, const QString& name) {
  QDir().mkpath(QStringLiteral("screenshots"));
  image.save(QStringLiteral("screenshots/") + name + QStringLiteral(".png"));
}

int inkPixels(const QImage& image) {
  // A null image has no top-left pixel to sample, so it counts as having no ink.
  if (image.isNull()) return 0;
  const QRgb background = image.pixel(0, 0);
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) != background;
  }
  return n;
}

int differingPixels(const QImage& a, const QImage& b) {
  // Images of different sizes count as wholly different, using the first image's area.
  if (a.size() != b.size()) return a.width() * a.height();
  int n = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
  }
  return n;
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const std::string scratch = useScratchEnvironment("gui");
  XvfbServer x;
  // Width by height by depth: a 1600 x 1000 screen at 24 bits.
  if (!x.start("1600x1000x24")) {
    fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  int result = 1;
  {
    QApplication app(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);
    result = RUN_ALL_TESTS();
  }
  x.stop();
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return result;
}

void allowCasting(const QStringList& addresses) {
  QSettings settings(QStringLiteral("Quenmoor"), QStringLiteral("Lumivane"));
  // Asking stays on only when addresses are listed; an empty list switches it off, so no prompt
  // can appear.
  settings.setValue(QStringLiteral("askBeforeCast"), !addresses.isEmpty());
  settings.beginWriteArray(QStringLiteral("allowedDevices"), addresses.size());
  for (int i = 0; i < addresses.size(); ++i) {
    settings.setArrayIndex(i);
    settings.setValue(QStringLiteral("address"), addresses[i]);
  }
  settings.endArray();
}
