// An image button: normal, hovered and pressed pictures from the resources
// (name, name + "_hover", name + "_pressed"). clicked() comes only from a left
// press released inside the button.
#pragma once

#include <QPushButton>
#include <QString>

class PushButton : public QPushButton {
  Q_OBJECT

 public:
  explicit PushButton(QWidget* parent = nullptr);

  // Stores the name, sizes the button to the normal picture and repaints.
  void setPicName(const QString& name);
  QString picName() const { return picNameValue; }
  // 0 normal, 1 hovered, 2 pressed.
  int status() const { return statusValue; }

 protected:
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QString picNameValue;
  int statusValue = 0;
  bool mousePress = false;
};
