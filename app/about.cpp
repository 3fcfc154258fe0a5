/*
 * Builds a fixed-size, frameless About dialog with three parts: a header row with an icon, a title
 * and a close button, then a text column beside a QR picture, then a bottom close button. Both
 * buttons hide the dialog rather than destroy it. Because there is no window frame, the three
 * mouse handlers let a left-button drag on any point move the dialog. Press records the cursor's
 * offset from the window, move applies that offset while the flag is set, and release clears the
 * flag.
 */
#include "app/about.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_style.h"
#include "app/push_button.h"

namespace {
// Makes a label owned by the given parent, with UTF-8 text in white so it stands out on the dark
// background the dialog sets.
QLabel* whiteLabel(const char* text, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setStyleSheet(QStringLiteral("color:white;"));
  return label;
}
}  // namespace

About::About(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setFixedSize(520, 290);
  setDarkBackground(this, QColor(56, 58, 72));
  // The screen's pixel ratio is read once and used for both the icon and the QR picture, so they
  // stay sharp on high-density screens.
  const qreal dpr = devicePixelRatioF();

  iconLabel = new QLabel(this);
  iconLabel->setPixmap(loadAppPixmap(QStringLiteral(":/ico/player"), dpr));
  iconLabel->setFixedSize(16, 16);
  // Scaling the contents squeezes a double-size "@2x" image from loadAppPixmap into the fixed
  // 16x16 box.
  iconLabel->setScaledContents(true);
  titleLabel = whiteLabel("关于Lumivane", this);
  titleLabel->setFixedHeight(19);
  closeButton = new PushButton(this);
  closeButton->setPicName(QStringLiteral(":/title/close"));
  closeButton->setToolTip(QString::fromUtf8("关闭"));

  auto* header = new QHBoxLayout();
  header->addWidget(iconLabel, 0, Qt::AlignVCenter);
  header->addWidget(titleLabel, 0, Qt::AlignVCenter);
  header->addStretch();
  header->addWidget(closeButton, 0, Qt::AlignTop);
  header->setSpacing(5);
  header->setContentsMargins(5, 0, 0, 0);

  nameLabel = whiteLabel("Lumivane", this);
  nameLabel->setFont(appFont(14));
  sloganLabel = whiteLabel("扫码认证 安全投屏", this);
  sloganLabel->setFont(appFont(0));
  sloganLabel->setContentsMargins(0, 0, 0, 40);
  versionLabel = whiteLabel("版本：v1.7.4.1", this);
  makerLabel = whiteLabel("Seabrook", this);
  noticeLabel1 = new QLabel(QString::fromUtf8("画面与声音只在局域网内传输。"), this);
  noticeLabel1->setStyleSheet(QStringLiteral("color:gray;"));
  noticeLabel2 = new QLabel(QString::fromUtf8("扫码访问官网，获取帮助与更新。"), this);
  noticeLabel2->setStyleSheet(QStringLiteral("color:gray;"));

  auto* info = new QVBoxLayout();
  info->addWidget(nameLabel);
  info->addWidget(sloganLabel);
  info->addWidget(versionLabel);
  info->addWidget(makerLabel);
  info->addWidget(noticeLabel1);
  info->addWidget(noticeLabel2);
  info->addStretch();
  info->setSpacing(5);
  info->setContentsMargins(0, 15, 0, 0);

  qrLabel = new QLabel(this);
  // The image is scaled to 125x125 times the ratio (250x250 at ratio 2) and then tagged with that
  // ratio. It therefore takes 125x125 logical pixels in the layout but keeps full detail.
  QPixmap qr = QPixmap(QStringLiteral(":/player/lumivaneqr2"))
                   .scaled(QSize(125, 125) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  qr.setDevicePixelRatio(dpr);
  qrLabel->setPixmap(qr);

  auto* middle = new QHBoxLayout();
  middle->addLayout(info);
  middle->addWidget(qrLabel);
  middle->setSpacing(0);
  middle->setContentsMargins(40, 0, 40, 0);

  okButton = new QPushButton(QString::fromUtf8("关闭"), this);
  okButton->setFixedSize(75, 25);
  okButton->setStyleSheet(QStringLiteral(
      "QPushButton{border:1px solid lightgray;background:rgb(230,230,230);}"
      "QPushButton:hover{border-color:green;background:transparent;}"));
  auto* bottom = new QHBoxLayout();
  bottom->addStretch();
  bottom->addWidget(okButton);
  bottom->setContentsMargins(0, 0, 30, 20);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(header);
  layout->addStretch();
  layout->addLayout(middle);
  layout->addLayout(bottom);
  layout->setSpacing(0);
  layout->setContentsMargins(5, 5, 5, 5);

  // Both buttons only hide the dialog, so the same object can be shown again with its widgets
  // intact.
  connect(closeButton, &PushButton::clicked, this, &QWidget::hide);
  connect(okButton, &QPushButton::clicked, this, &QWidget::hide);
}

void About::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // The offset is the cursor's global position minus the window's top-left corner. With the
    // window at (100,100) and a click at (130,110) it is (30,10), and keeping it fixed keeps the
    // grabbed point under the cursor.
    dragOffset = event->globalPos() - pos();
    pressed = true;
  }
  QDialog::mousePressEvent(event);
}

void About::mouseMoveEvent(QMouseEvent* event) {
  // Only a left press sets the flag, so moving with any other button held does not drag.
  if (pressed) move(event->globalPos() - dragOffset);
  QDialog::mouseMoveEvent(event);
}

void About::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing any button ends the drag, even one that did not start it.
  pressed = false;
  QDialog::mouseReleaseEvent(event);
}
