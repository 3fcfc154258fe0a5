// The center area: logo, status line (waiting text, projection code or error
// text), network name, and the fixed QR picture beside the tutorial label.
// The video output draws into this widget's native window, so it paints
// nothing of its own over the background.
#pragma once

#include <QWidget>

class QLabel;

class CenterWidget : public QWidget {
  Q_OBJECT

 public:
  explicit CenterWidget(QWidget* parent = nullptr);

  QLabel* logoLabel;
  QLabel* statusLabel;
  QLabel* netIconLabel;
  QLabel* netNameLabel;
  QLabel* qrLabel;
  QLabel* tutorialLabel;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
