// What the GUI suites share: the suite's main starts a private Xvfb and the
// application object; helpers read the screen back and keep screenshots in
// the test's working directory (screenshots/) for a person to look at.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

// Pixels of that screen rectangle as the X server has them (what SDL drew
// included).
QImage grabScreen(const QRect& rect);
// Saves into screenshots/<name>.png.
void saveScreenshot(const QImage& image, const QString& name);
// Pixels that differ from the image's top-left pixel (the background).
int inkPixels(const QImage& image);
// Pixels that differ between two images of the same size.
int differingPixels(const QImage& a, const QImage& b);

// For suites that cast through the action bridge with a window up: the window
// asks the user before a device it does not know casts, and nobody answers a
// prompt in a test. Call before the window is made. Lists `addresses` as
// always allowed (settings array "allowedDevices"), or, with none, switches
// asking off ("askBeforeCast" = false). Whole-system runs of the program
// write the same keys into $XDG_CONFIG_HOME/Quenmoor/Lumivane.conf instead.
void allowCasting(const QStringList& addresses = QStringList());
