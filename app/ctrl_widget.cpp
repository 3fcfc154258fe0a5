/*
 * Builds the fixed-height bottom bar on a dark background: the maker line and the web-site host
 * centred above a disabled size-grip button at the bottom right. The event override consumes two
 * custom event types before normal handling.
 */
#include "app/ctrl_widget.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "app/app_style.h"
#include "app/push_button.h"
#include "service/service_settings.h"

// Takes the host part of the configured site. A value written without a scheme parses as a path
// with no host, so the raw setting is shown instead.
QString makerWebSiteHost() {
  const QString site = QString::fromUtf8(ORVAGetServiceSettings().makerWebSite);
  const QString host = QUrl(site).host();
  return host.isEmpty() ? site : host;
}

CtrlWidget::CtrlWidget(QWidget* parent) : QWidget(parent, Qt::CustomizeWindowHint | Qt::FramelessWindowHint) {
  sizeGrip = new PushButton(this);
  sizeGrip->setPicName(QStringLiteral(":/ctrl/sizebox"));
  // Disabled, the grip shows its image but ignores clicks.
  sizeGrip->setEnabled(false);

  makerLabel = new QLabel(QStringLiteral("Seabrook"), this);
  makerLabel->setStyleSheet(QStringLiteral("color:white;"));
  makerLabel->setFont(appFont(8));
  makerLabel->setContentsMargins(0, 10, 0, 0);

  webSiteLabel = new QLabel(makerWebSiteHost(), this);
  webSiteLabel->setStyleSheet(QStringLiteral("color:white;"));
  webSiteLabel->setFont(appFont(8));

  auto* gripRow = new QHBoxLayout();
  gripRow->addWidget(sizeGrip, 0, Qt::AlignRight | Qt::AlignBottom);
  gripRow->setContentsMargins(0, 0, 0, 0);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(makerLabel, 0, Qt::AlignHCenter);
  layout->addWidget(webSiteLabel, 0, Qt::AlignHCenter);
  layout->addLayout(gripRow);
  layout->setContentsMargins(0, 0, 0, 0);

  setFixedHeight(75);
  setDarkBackground(this, QColor(56, 58, 72));
  setAttribute(Qt::WA_MouseTracking);
}

bool CtrlWidget::event(QEvent* event) {
  const int type = static_cast<int>(event->type());
  // Events of types 1001 and 1002 are reported as handled and never reach QWidget::event.
  if (type == 1001 || type == 1002) return true;
  return QWidget::event(event);
}
