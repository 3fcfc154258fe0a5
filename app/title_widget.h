// The title bar: menu button, title, and the window buttons (pin/unpin,
// minimize, maximize/restore, full screen/leave, close), each emitting its
// signal when clicked. Which of a pair shows is the main window's business.
#pragma once

#include <QWidget>

class QLabel;
class PushButton;

class TitleWidget : public QWidget {
  Q_OBJECT

 public:
  explicit TitleWidget(QWidget* parent = nullptr);

  PushButton* menuButton;
  QLabel* titleLabel;
  PushButton* pinButton;
  PushButton* unpinButton;
  PushButton* minButton;
  PushButton* maxButton;
  PushButton* restoreButton;
  PushButton* fullButton;
  PushButton* fullRestoreButton;
  PushButton* closeButton;

 Q_SIGNALS:
  void sigMenu();
  void sigPin();
  void sigUnPin();
  void sigMin();
  void sigMax();
  void sigRestoreMax();
  void sigFull();
  void sigRestoreFull();
  void sigClose();
};
