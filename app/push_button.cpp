/*
 * Draws a picture button whose image follows a three-state status. Enter and leave switch between
 * resting and hovered, a left press sets pressed, and the release decides whether clicked() is
 * emitted. Each state change calls update(), and paintEvent loads the picture named by the stored
 * base name plus the suffix for the current status.
 */
#include "app/push_button.h"

#include <QMouseEvent>
#include <QPainter>

#include "app/app_style.h"

PushButton::PushButton(QWidget* parent) : QPushButton(parent) {}

void PushButton::setPicName(const QString& name) {
  picNameValue = name;
  const QPixmap pixmap = loadAppPixmap(name, devicePixelRatioF());
  // Dividing by the pixmap's ratio gives the size in device-independent pixels, so a 60x50 pixmap
  // with ratio 2 makes a 30x25 button; a missing picture leaves the size as it was.
  if (!pixmap.isNull()) setFixedSize(pixmap.size() / pixmap.devicePixelRatio());
  update();
}

void PushButton::enterEvent(QEvent*) {
  statusValue = 1;
  setCursor(Qt::ArrowCursor);
  update();
}

void PushButton::leaveEvent(QEvent*) {
  statusValue = 0;
  update();
}

void PushButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  mousePress = true;
  statusValue = 2;
  update();
}

void PushButton::mouseReleaseEvent(QMouseEvent* event) {
  if (mousePress && rect().contains(event->pos())) {
    mousePress = false;
    statusValue = 1;
    update();
    Q_EMIT clicked();
    return;
  }
  // Released outside: nothing is emitted, the button shows its resting state.
  mousePress = false;
  // Without a left press, the button shows hovered while the pointer is still over it and resting
  // otherwise.
  statusValue = rect().contains(event->pos()) ? 1 : 0;
  update();
}

void PushButton::paintEvent(QPaintEvent*) {
  QString name = picNameValue;
  if (statusValue == 1) name += QStringLiteral("_hover");
  if (statusValue == 2) name += QStringLiteral("_pressed");
  const QPixmap pixmap = loadAppPixmap(name, devicePixelRatioF());
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(rect(), pixmap);
}
