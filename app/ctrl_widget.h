// The bottom bar: maker line, web site and the size grip. The playback
// signals are declared for the menus' sake and never emitted.
#pragma once

#include <QWidget>

class QLabel;
class PushButton;

class CtrlWidget : public QWidget {
  Q_OBJECT

 public:
  explicit CtrlWidget(QWidget* parent = nullptr);

  PushButton* sizeGrip;
  QLabel* makerLabel;
  QLabel* webSiteLabel;

 Q_SIGNALS:
  void sigBackward();
  void sigForward();
  void sigOpen();
  void sigStop();
  void sigPlay();
  void sigPause();
  void sigVol();
  void sigVolSeek(int value);
  void sigFullScreen();
  void sigRestoreFullScreen();
  void sigSeek();

 protected:
  bool event(QEvent* event) override;
};

// Host name of the maker's web site setting ("www.example.com").
QString makerWebSiteHost();
