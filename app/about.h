// The About dialog: name, slogan, version, maker, two notices and the QR
// picture of the maker's web site. Frameless; dragged by any point.
#pragma once

#include <QDialog>
#include <QPoint>

class QLabel;
class QPushButton;
class PushButton;

class About : public QDialog {
  Q_OBJECT

 public:
  explicit About(QWidget* parent = nullptr);

  QLabel* titleLabel;
  QLabel* iconLabel;
  QLabel* nameLabel;
  PushButton* closeButton;
  QLabel* sloganLabel;
  QLabel* versionLabel;
  QLabel* makerLabel;
  QLabel* noticeLabel1;
  QLabel* noticeLabel2;
  QLabel* qrLabel;
  QPushButton* okButton;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPoint dragOffset;
  bool pressed = false;
};
