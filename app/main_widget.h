// The one top-level window: frameless, with its own title bar, center area and
// bottom bar. It starts the renderer service on a worker thread, shows the
// waiting text, then the projection code and network name or an error text;
// it owns the player context and handle and hands the center area's native
// window to the video output thread. Everything here runs on the GUI thread
// except the service start thread, which talks back only through the two
// queued signals.
#pragma once

#include <QPoint>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <thread>

#include "player/sys_message.h"

class CastTrust;
class About;
class CenterWidget;
class CtrlWidget;
class QAction;
class QMenu;
class TitleWidget;
class UpdateConsent;

class MainWidget : public QWidget, public ZephSysMessageI, public ZephSysMessageHandleI {
  Q_OBJECT

 public:
  explicit MainWidget(QWidget* parent = nullptr);
  ~MainWidget() override;

  // The player's connection outcome is not acted on.
  void success() override {}
  void failure(int32_t) override {}
  void handleMessage(int32_t, const char*) override {}

  TitleWidget* titleWidget() const { return title; }
  CenterWidget* centerWidget() const { return center; }
  CtrlWidget* ctrlWidget() const { return ctrl; }
  About* aboutDialog() const { return about; }
  QMenu* mainMenu() const { return menuMain; }
  QAction* fullScreenAction() const { return actFullScreen; }
  QAction* fullScreenPlusAction() const { return actFullScreenPlus; }
  QAction* gdiAction() const { return actGDI; }
  QAction* d3dAction() const { return actD3D; }
  QRect normalGeometry() const { return normalRect; }
  bool gdiFlag() const { return gdi; }
  const QStringList& playList() const { return list; }
  int currentIndex() const { return index; }

 Q_SIGNALS:
  void sigStartServiceSuccess(int errcode);
  void sigStartServiceFailure(int errcode);

 public Q_SLOTS:
  void startServiceSuccess(int errcode);
  void startServiceFailure(int errcode);
  void slotMenu();
  void slotPin();
  void slotUnPin();
  void slotMax();
  void slotRestoreMax();
  void slotFullScreen();
  void slotRestoreFullScreen();
  void slotSpeedNormal();
  void slotSpeedUp();
  void slotSpeedDown();
  void slotSpeedChange(int speed);
  void slotForward();
  void slotBackward();
  void slotOpen();
  void Play(const QString& strFilePath);
  void Play();
  void Pause();
  void Stop();
  void Previous();
  void Next();
  void slotVol();
  void slotVolUp();
  void slotVolDown();
  void slotVolSyncAfter();
  void slotVolSyncBefore();
  void slotVolSyncReset();
  void slotVolSync(int value);
  void slotVolSeek(int val);
  void slotSeek();
  void slotAbout();
  // Shows or hides the statistics overlay on the picture (key I, menu).
  void slotStatsOverlay();
  void slotAskBeforeCast();
  void slotAllowedDevices();
  void slotVideoGDI();
  void slotVideoD3D();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void buildMenus();
  void leaveFullScreen();
  void startServiceThread();
  int regionAt(const QPoint& global) const;
  void setRegionCursor(int region);
  void resizeFromEdge(const QPoint& global);
  bool handleKey(QKeyEvent* key);
  void playCurrent();

  TitleWidget* title = nullptr;
  CenterWidget* center = nullptr;
  CtrlWidget* ctrl = nullptr;
  About* about = nullptr;
  QMenu* menuMain = nullptr;
  QMenu* menuVideo = nullptr;
  QMenu* menuPlay = nullptr;
  QMenu* menuSound = nullptr;
  QMenu* menuSeek = nullptr;
  QMenu* menuSpeed = nullptr;
  QMenu* menuSync = nullptr;
  QAction* actOpen = nullptr;
  QAction* actClose = nullptr;
  QAction* actGDI = nullptr;
  QAction* actD3D = nullptr;
  QAction* actPlay = nullptr;
  QAction* actPrevious = nullptr;
  QAction* actNext = nullptr;
  QAction* actForward = nullptr;
  QAction* actBackward = nullptr;
  QAction* actSpeedNormal = nullptr;
  QAction* actSpeedUp = nullptr;
  QAction* actSpeedDown = nullptr;
  QAction* actVolUp = nullptr;
  QAction* actVolDown = nullptr;
  QAction* actMute = nullptr;
  QAction* actSyncAfter = nullptr;
  QAction* actSyncBefore = nullptr;
  QAction* actSyncReset = nullptr;
  QAction* actFullScreen = nullptr;
  QAction* actFullScreenPlus = nullptr;
  QAction* actAbout = nullptr;
  QAction* actStats = nullptr;
  QAction* actAskBeforeCast = nullptr;
  QAction* actAllowedDevices = nullptr;
  CastTrust* trust = nullptr;
  QAction* actExit = nullptr;

  QRect normalRect;
  QPoint dragOffset;
  int region = 8;
  bool pressed = false;
  int index = 0;
  QStringList list;
  bool gdi = true;

  std::thread startThread;
  UpdateConsent* consent = nullptr;
};

// The process's main window, or null.
MainWidget* appMainWidget();

// Text the status label shows for a failed start code.
QString serviceFailureText(int code);
