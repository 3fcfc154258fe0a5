/*
 * Builds a fixed 25-pixel title bar as one horizontal row: menu button and title on the left, a
 * stretch, then the window buttons and close on the right. Each button's click is forwarded
 * unchanged to one signal of the widget, so the owner connects only to the signals and decides
 * which button of each pair is visible.
 */
#include "app/title_widget.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/app_style.h"
#include "app/push_button.h"

namespace {
// Buttons take no keyboard focus, so clicking one leaves focus where it was in the window.
PushButton* makeButton(QWidget* parent, const char* image, const char* tip) {
  auto* button = new PushButton(parent);
  button->setPicName(QString::fromLatin1(image));
  button->setToolTip(QString::fromUtf8(tip));
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}
}  // namespace

TitleWidget::TitleWidget(QWidget* parent) : QWidget(parent, Qt::CustomizeWindowHint | Qt::FramelessWindowHint) {
  menuButton = makeButton(this, ":/title/menu", "菜单");
  titleLabel = new QLabel(this);
  pinButton = makeButton(this, ":/title/pin", "总在最前");
  unpinButton = makeButton(this, ":/title/unpin", "取消最前");
  minButton = makeButton(this, ":/title/min", "最小化");
  maxButton = makeButton(this, ":/title/max", "最大化");
  restoreButton = makeButton(this, ":/title/restore", "恢复尺寸");
  fullButton = makeButton(this, ":/title/full", "全屏");
  fullRestoreButton = makeButton(this, ":/title/full_restore", "退出全屏");
  closeButton = makeButton(this, ":/title/close", "关闭");
  titleLabel->setStyleSheet(QStringLiteral("color:white;"));
  titleLabel->setFont(appFont(0));

  connect(menuButton, &PushButton::clicked, this, &TitleWidget::sigMenu);
  connect(pinButton, &PushButton::clicked, this, &TitleWidget::sigPin);
  connect(unpinButton, &PushButton::clicked, this, &TitleWidget::sigUnPin);
  connect(minButton, &PushButton::clicked, this, &TitleWidget::sigMin);
  connect(maxButton, &PushButton::clicked, this, &TitleWidget::sigMax);
  connect(restoreButton, &PushButton::clicked, this, &TitleWidget::sigRestoreMax);
  connect(fullButton, &PushButton::clicked, this, &TitleWidget::sigFull);
  connect(fullRestoreButton, &PushButton::clicked, this, &TitleWidget::sigRestoreFull);
  connect(closeButton, &PushButton::clicked, this, &TitleWidget::sigClose);

  auto* layout = new QHBoxLayout(this);
  layout->addWidget(menuButton);
  layout->addSpacing(5);
  layout->addWidget(titleLabel, 0, Qt::AlignLeft);
  layout->addStretch();
  layout->addWidget(pinButton);
  layout->addWidget(unpinButton);
  layout->addWidget(minButton);
  layout->addSpacing(5);
  layout->addWidget(maxButton);
  layout->addWidget(restoreButton);
  layout->addWidget(fullButton);
  layout->addWidget(fullRestoreButton);
  layout->addSpacing(5);
  layout->addWidget(closeButton);
  // With zero spacing between widgets, the gaps of 5 added above are the only space between button
  // groups.
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 3, 0);
  // Maximise and full screen start visible while their restore partners are hidden, and both pin
  // buttons stay hidden until the owner shows one.
  pinButton->hide();
  unpinButton->hide();
  restoreButton->hide();
  fullRestoreButton->hide();

  setFixedHeight(25);
  setDarkBackground(this, QColor(56, 58, 72));
  // Mouse tracking delivers move events even when no button is pressed.
  setAttribute(Qt::WA_MouseTracking);
}
