#include "app/app_style.h"

#include <QFile>
#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

const char* const kAppFontFamily = "微软雅黑";

// Outside any namespace, as rcc's initialiser is a global function.
static void initResources() { Q_INIT_RESOURCE(lumivane); }

void appStyleInit() {
  static bool done = false;
  if (done) return;
  done = true;
  initResources();
  // The design's face exists only on Windows; the CJK faces of Noto carry the
  // same Chinese texts here.
  QFont::insertSubstitutions(QString::fromUtf8(kAppFontFamily),
                             {QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans CJK JP"),
                              QStringLiteral("Noto Sans")});
}

QFont appFont(int pointSize) {
  QFont font(QString::fromUtf8(kAppFontFamily));
  if (pointSize > 0) font.setPointSize(pointSize);
  font.setWeight(75);
  return font;
}

void setDarkBackground(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setBrush(QPalette::All, QPalette::Window, colour);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

QPixmap loadAppPixmap(const QString& name, qreal devicePixelRatio) {
  if (devicePixelRatio > 1.0) {
    const QString hi = name + QStringLiteral("@2x");
    if (QFile::exists(hi)) {
      QPixmap pixmap(hi);
      pixmap.setDevicePixelRatio(2.0);
      return pixmap;
    }
  }
  return QPixmap(name);
}
