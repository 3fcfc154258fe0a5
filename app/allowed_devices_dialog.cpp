/*
 * Lists the devices the trust object remembers and removes the selected one on request. After
 * every removal the list is rebuilt from the trust object, so it never holds entries the trust
 * object has dropped.
 */
#include "app/allowed_devices_dialog.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/cast_trust.h"

AllowedDevicesDialog::AllowedDevicesDialog(CastTrust* trust, QWidget* parent) : QDialog(parent), trust(trust) {
  setWindowTitle(QString::fromUtf8("已允许的设备"));
  list = new QListWidget(this);
  forgetButton = new QPushButton(QString::fromUtf8("忘记(&F)"), this);
  closeButton = new QPushButton(QString::fromUtf8("关闭(&L)"), this);
  connect(forgetButton, &QPushButton::clicked, this, &AllowedDevicesDialog::slotForget);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(forgetButton);
  buttons->addWidget(closeButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list);
  layout->addLayout(buttons);
  // The list is filled once here and rebuilt only after a forget.
  refill();
}

void AllowedDevicesDialog::refill() {
  list->clear();
  for (const auto& device : trust->allowedDevices()) {
    // A named device shows its name with the address in brackets, and an unnamed one shows only
    // the address. The address is also stored under UserRole, so forgetting never depends on the
    // displayed text.
    const QString text =
        device.second.isEmpty() ? device.first : QString::fromUtf8("%1 (%2)").arg(device.second, device.first);
    auto* item = new QListWidgetItem(text, list);
    item->setData(Qt::UserRole, device.first);
  }
  if (list->count() == 0) {
    auto* item = new QListWidgetItem(QString::fromUtf8("暂无已允许的设备"), list);
    // The placeholder has no item flags, so it cannot be selected. It stays out of currentItem,
    // which keeps the forget button disabled.
    item->setFlags(Qt::NoItemFlags);
  } else {
    list->setCurrentRow(0);
  }
  forgetButton->setEnabled(list->currentItem() != nullptr);
}

void AllowedDevicesDialog::slotForget() {
  QListWidgetItem* item = list->currentItem();
  if (item == nullptr) return;
  const QString address = item->data(Qt::UserRole).toString();
  // An item with no stored address, such as the placeholder, is passed over, but the list is still
  // rebuilt.
  if (!address.isEmpty()) trust->forget(address);
  refill();
}
