// The chrome's shared look: bold "微软雅黑" (Noto Sans CJK where that face is
// missing), dark backgrounds through the palette, and the images of the
// compiled-in resources.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QString>

class QWidget;

// Registers the font fallback and the compiled-in images; once per process,
// after the application object exists.
void appStyleInit();

// The family the texts are set in, as the design names it.
extern const char* const kAppFontFamily;
// Bold text of that family at the given point size (0 keeps the default size).
QFont appFont(int pointSize);

// Fills the widget's background with a colour for all colour groups.
void setDarkBackground(QWidget* widget, const QColor& colour);

// Loads a resource image, taking its "@2x" variant on high-density screens.
QPixmap loadAppPixmap(const QString& name, qreal devicePixelRatio);
