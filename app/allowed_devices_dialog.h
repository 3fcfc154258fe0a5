// The devices the user always allows to cast, with a way to forget them.
#pragma once

#include <QDialog>

class CastTrust;
class QListWidget;
class QPushButton;

class AllowedDevicesDialog : public QDialog {
  Q_OBJECT

 public:
  AllowedDevicesDialog(CastTrust* trust, QWidget* parent);

  QListWidget* list = nullptr;
  QPushButton* forgetButton = nullptr;
  QPushButton* closeButton = nullptr;

 private Q_SLOTS:
  void slotForget();

 private:
  void refill();

  CastTrust* trust = nullptr;
};
