/*
 * Builds the main area's idle screen on a dark palette background: a centred logo, a large status
 * label, a network row, and the QR picture with the tutorial label at the bottom left. A stretch
 * above the central group and another below it keep the group centred while the QR stays at the
 * bottom. paintEvent draws nothing, so video drawn into this widget's window is not painted over.
 */
#include "app/center_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/app_style.h"

CenterWidget::CenterWidget(QWidget* parent) : QWidget(parent, Qt::CustomizeWindowHint | Qt::FramelessWindowHint) {
  const qreal dpr = devicePixelRatioF();
  logoLabel = new QLabel(this);
  logoLabel->setPixmap(loadAppPixmap(QStringLiteral(":/player/player"), dpr));

  statusLabel = new QLabel(this);
  statusLabel->setStyleSheet(QStringLiteral("color:white;"));
  statusLabel->setFont(appFont(40));
  // Without wrapping, a long status text stays on one line and widens the label instead.
  statusLabel->setWordWrap(false);

  netIconLabel = new QLabel(this);
  netIconLabel->setPixmap(loadAppPixmap(QStringLiteral(":/player/networkicon"), dpr));

  netNameLabel = new QLabel(this);
  netNameLabel->setStyleSheet(QStringLiteral("color:white;"));
  netNameLabel->setFont(appFont(25));

  qrLabel = new QLabel(this);
  QPixmap qr(QStringLiteral(":/player/lumivaneqr"));
  // The QR target is 100x100 logical pixels, or 200x200 device pixels at ratio 2. Setting the
  // ratio afterwards keeps its layout size at 100x100.
  const QSize qrSize = QSize(100, 100) * dpr;
  QPixmap scaled = qr.scaled(qrSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  scaled.setDevicePixelRatio(dpr);
  qrLabel->setPixmap(scaled);

  tutorialLabel = new QLabel(QString::fromUtf8("投屏教程"), this);
  tutorialLabel->setStyleSheet(QStringLiteral("color:white;"));
  tutorialLabel->setFont(appFont(8));
  tutorialLabel->setContentsMargins(20, 0, 0, 0);

  auto* netRow = new QHBoxLayout();
  netRow->addStretch();
  netRow->addWidget(netIconLabel);
  netRow->addSpacing(5);
  netRow->addWidget(netNameLabel);
  netRow->addStretch();

  auto* layout = new QVBoxLayout(this);
  layout->addStretch();
  layout->addWidget(logoLabel, 0, Qt::AlignHCenter);
  layout->addSpacing(50);
  layout->addWidget(statusLabel, 0, Qt::AlignHCenter);
  layout->addSpacing(40);
  layout->addLayout(netRow);
  // This second stretch pushes the QR picture and the tutorial label to the bottom edge.
  layout->addStretch();
  layout->addWidget(qrLabel, 0, Qt::AlignLeft);
  layout->addWidget(tutorialLabel, 0, Qt::AlignLeft);

  // The background comes from the palette's auto-fill rather than from paintEvent, so it still
  // appears even though paintEvent is empty.
  setDarkBackground(this, QColor(33, 34, 40));
  // Mouse tracking delivers move events even when no button is held.
  setAttribute(Qt::WA_MouseTracking);
}

void CenterWidget::paintEvent(QPaintEvent*) {
  // Nothing: the background fill and the labels are all there is, and the
  // video drawn into this native window must not be painted over.
}
