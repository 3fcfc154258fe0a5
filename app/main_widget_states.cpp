// Window states (maximized, full screen, pinned) and the menus.
#include <QAction>
#include <QMenu>
#include <QScreen>

#include "app/allowed_devices_dialog.h"
#include "app/cast_trust.h"
#include "app/about.h"
#include "app/center_widget.h"
#include "app/ctrl_widget.h"
#include "app/low_latency.h"
#include "app/main_widget.h"
#include "app/push_button.h"
#include "app/sdl_render_thread.h"
#include "app/title_widget.h"

namespace {
// Makes a menu action from UTF-8 text, setting the check state only for checkable actions; the
// part after a tab shows in the menu's shortcut column.
QAction* makeAction(QObject* parent, const char* text, bool checkable, bool checked = false) {
  auto* action = new QAction(QString::fromUtf8(text), parent);
  action->setCheckable(checkable);
  if (checkable) action->setChecked(checked);
  return action;
}
}  // namespace

void MainWidget::buildMenus() {
  actOpen = makeAction(this, "打开文件\tF3", false);
  actClose = makeAction(this, "关闭文件\tF4", false);
  // GDI and D3D start as opposite states of the gdi flag restored in the constructor, and
  // slotVideoGDI and slotVideoD3D keep them opposite.
  actGDI = makeAction(this, "GDI", true, gdi);
  actD3D = makeAction(this, "D3D", true, !gdi);
  actPlay = makeAction(this, "播放|暂停\t空格键", false);
  actPrevious = makeAction(this, "上一文件\tPgUp", false);
  actNext = makeAction(this, "下一文件\tPgDn", false);
  actForward = makeAction(this, "快进10秒\t→", false);
  actBackward = makeAction(this, "快退10秒\t←", false);
  // The speed and sync groups start with their normal or reset entry checked.
  actSpeedNormal = makeAction(this, "正常\tZ", true, true);
  actSpeedUp = makeAction(this, "加速+\tC", true);
  actSpeedDown = makeAction(this, "减速-\tX", true);
  actVolUp = makeAction(this, "音量+\t↑", false);
  actVolDown = makeAction(this, "音量-\t↓", false);
  actMute = makeAction(this, "静音\tM", true);
  actSyncAfter = makeAction(this, "滞后0.1秒\tShift+<", true);
  actSyncBefore = makeAction(this, "超前0.1秒\tShift+>", true);
  actSyncReset = makeAction(this, "复位\tShift+?", true, true);
  actFullScreen = makeAction(this, "全屏\tEnter", true);
  actFullScreenPlus = makeAction(this, "全屏+\tCtrl+Enter", true);
  // Starts checked, but the constructor overwrites this with the CastTrust setting right after
  // trust is made.
  actAskBeforeCast = makeAction(this, "新设备投屏前询问", true, true);
  actAllowedDevices = makeAction(this, "已允许的设备(&D)...", false);
  actAbout = makeAction(this, "关于\tF1", false);
  actStats = makeAction(this, "统计信息\tI", true);
  actExit = makeAction(this, "退出\tAlt+F4", false);

  connect(actOpen, &QAction::triggered, this, &MainWidget::slotOpen);
  connect(actClose, &QAction::triggered, this, &MainWidget::Stop);
  connect(actGDI, &QAction::triggered, this, &MainWidget::slotVideoGDI);
  connect(actD3D, &QAction::triggered, this, &MainWidget::slotVideoD3D);
  // qOverload picks the no-argument Play, which opens the file dialog.
  connect(actPlay, &QAction::triggered, this, qOverload<>(&MainWidget::Play));
  connect(actPrevious, &QAction::triggered, this, &MainWidget::Previous);
  connect(actNext, &QAction::triggered, this, &MainWidget::Next);
  connect(actForward, &QAction::triggered, this, &MainWidget::slotForward);
  connect(actBackward, &QAction::triggered, this, &MainWidget::slotBackward);
  connect(actSpeedNormal, &QAction::triggered, this, &MainWidget::slotSpeedNormal);
  connect(actSpeedUp, &QAction::triggered, this, &MainWidget::slotSpeedUp);
  connect(actSpeedDown, &QAction::triggered, this, &MainWidget::slotSpeedDown);
  connect(actVolUp, &QAction::triggered, this, &MainWidget::slotVolUp);
  connect(actVolDown, &QAction::triggered, this, &MainWidget::slotVolDown);
  connect(actMute, &QAction::triggered, this, &MainWidget::slotVol);
  connect(actSyncAfter, &QAction::triggered, this, &MainWidget::slotVolSyncAfter);
  connect(actSyncBefore, &QAction::triggered, this, &MainWidget::slotVolSyncBefore);
  connect(actSyncReset, &QAction::triggered, this, &MainWidget::slotVolSyncReset);
  connect(actFullScreen, &QAction::triggered, this, &MainWidget::slotFullScreen);
  // Both full-screen entries reach the same slot. QAction flips a checkable entry's state before
  // emitting triggered, so slotFullScreen sees the new check state.
  connect(actFullScreenPlus, &QAction::triggered, this, &MainWidget::slotFullScreen);
  connect(actAbout, &QAction::triggered, this, &MainWidget::slotAbout);
  // For the same reason, the check state has already flipped when slotStatsOverlay reads it.
  connect(actStats, &QAction::triggered, this, &MainWidget::slotStatsOverlay);
  connect(actAskBeforeCast, &QAction::triggered, this, &MainWidget::slotAskBeforeCast);
  connect(actAllowedDevices, &QAction::triggered, this, &MainWidget::slotAllowedDevices);
  connect(actExit, &QAction::triggered, this, &QWidget::close);

  // Built but never attached: their entries are reached only by keys.
  menuVideo = new QMenu(QString::fromUtf8("视频渲染模式"), this);
  menuVideo->addAction(actGDI);
  menuVideo->addAction(actD3D);
  // Parented to this window; no member keeps a pointer to it.
  menuVideo->addAction(makeLowLatencyAction(this));
  menuSeek = new QMenu(QString::fromUtf8("定位"), this);
  menuSeek->addAction(actForward);
  menuSeek->addAction(actBackward);
  menuSpeed = new QMenu(QString::fromUtf8("播放速度"), this);
  menuSpeed->addAction(actSpeedNormal);
  menuSpeed->addAction(actSpeedUp);
  menuSpeed->addAction(actSpeedDown);
  menuPlay = new QMenu(QString::fromUtf8("播放控制"), this);
  menuPlay->addAction(actPlay);
  menuPlay->addSeparator();
  menuPlay->addAction(actPrevious);
  menuPlay->addAction(actNext);
  menuPlay->addSeparator();
  menuPlay->addMenu(menuSeek);
  menuPlay->addMenu(menuSpeed);
  menuSync = new QMenu(QString::fromUtf8("声音同步"), this);
  menuSync->addAction(actSyncAfter);
  menuSync->addAction(actSyncBefore);
  menuSync->addAction(actSyncReset);
  menuSound = new QMenu(QString::fromUtf8("声音控制"), this);
  menuSound->addAction(actVolUp);
  menuSound->addAction(actVolDown);
  menuSound->addAction(actMute);
  menuSound->addMenu(menuSync);

  // Shown by slotMenu and by a right-click; it holds full screen, statistics, casting trust, about
  // and exit.
  menuMain = new QMenu(this);
  menuMain->addAction(actFullScreen);
  menuMain->addAction(actFullScreenPlus);
  menuMain->addAction(actStats);
  menuMain->addSeparator();
  menuMain->addAction(actAskBeforeCast);
  menuMain->addAction(actAllowedDevices);
  menuMain->addSeparator();
  menuMain->addAction(actAbout);
  menuMain->addAction(actExit);
}

// Records the normal geometry only when not in full screen, so maximising from full screen keeps
// the rect from before. It fills the screen's available area, not the whole screen, and clears
// both full-screen checks.
void MainWidget::slotMax() {
  title->maxButton->hide();
  title->restoreButton->show();
  if (!isFullScreen()) normalRect = geometry();
  QScreen* s = screen();
  if (s != nullptr) setGeometry(s->availableGeometry());
  title->show();
  ctrl->show();
  actFullScreen->setChecked(false);
  actFullScreenPlus->setChecked(false);
}

void MainWidget::slotRestoreMax() {
  title->restoreButton->hide();
  title->maxButton->show();
  setGeometry(normalRect);
  title->show();
  ctrl->show();
  actFullScreen->setChecked(false);
  actFullScreenPlus->setChecked(false);
}

// The shared exit path from full screen: restores the bar buttons and both bars, clears both
// checks (which also undoes the lock), then calls showNormal.
void MainWidget::leaveFullScreen() {
  title->fullRestoreButton->hide();
  title->fullButton->show();
  title->show();
  ctrl->show();
  actFullScreen->setChecked(false);
  actFullScreenPlus->setChecked(false);
  showNormal();
}

// Entering: if the plus entry is checked (by menu or Ctrl+Enter) actFullScreen is cleared,
// otherwise actFullScreen alone is checked. Leaving is refused while both are checked; for
// example, choosing the plus entry during plain full screen checks it too, so that call already
// stays.
void MainWidget::slotFullScreen() {
  if (isFullScreen()) {
    // Both entries checked is the "full screen plus" lock: stay.
    if (actFullScreen->isChecked() && actFullScreenPlus->isChecked()) return;
    leaveFullScreen();
    return;
  }
  if (actFullScreenPlus->isChecked()) {
    actFullScreen->setChecked(false);
  } else {
    actFullScreen->setChecked(true);
    actFullScreenPlus->setChecked(false);
  }
  title->fullButton->hide();
  title->fullRestoreButton->show();
  // Both bars are hidden; mouseMoveEvent shows them again near the screen edges.
  title->hide();
  ctrl->hide();
  showFullScreen();
}

void MainWidget::slotRestoreFullScreen() {
  // Applies the same lock as slotFullScreen; the render thread is held only for the length of the
  // state change.
  if (actFullScreen->isChecked() && actFullScreenPlus->isChecked()) return;
  SDLRenderThread& video = sdlRenderThread();
  video.setHold(true);
  leaveFullScreen();
  video.setHold(false);
}

void MainWidget::slotPin() {
  title->pinButton->hide();
  title->unpinButton->show();
  // setWindowFlags hides a visible window, so show is needed after changing the on-top hint.
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  show();
}

void MainWidget::slotUnPin() {
  title->unpinButton->hide();
  title->pinButton->show();
  setWindowFlags(windowFlags() & ~Qt::WindowStaysOnTopHint);
  show();
}

// Opens at the centre area's top-left corner in global coordinates.
void MainWidget::slotMenu() { menuMain->exec(center->mapToGlobal(QPoint(0, 0))); }

void MainWidget::slotAbout() { about->exec(); }

// Stores into an atomic member, so the render thread can read it without locking.
void MainWidget::slotStatsOverlay() { sdlRenderThread().overlayShown.store(actStats->isChecked()); }

void MainWidget::slotAskBeforeCast() {
  // Null-checked because trust is created only after buildMenus has run.
  if (trust != nullptr) trust->setAskBeforeCasting(actAskBeforeCast->isChecked());
}

void MainWidget::slotAllowedDevices() {
  if (trust == nullptr) return;
  // Modal: exec blocks until the dialog closes, and the dialog is destroyed on return.
  AllowedDevicesDialog dialog(trust, this);
  dialog.exec();
}

// Only the flag and the check marks change here; closeEvent stores gdi.
void MainWidget::slotVideoGDI() {
  gdi = true;
  actGDI->setChecked(true);
  actD3D->setChecked(false);
}

void MainWidget::slotVideoD3D() {
  gdi = false;
  actGDI->setChecked(false);
  actD3D->setChecked(true);
}

void MainWidget::slotSpeedNormal() {
  actSpeedNormal->setChecked(true);
  actSpeedUp->setChecked(false);
  actSpeedDown->setChecked(false);
}

// Sets each entry from its own comparison: 100 checks normal only, below 100 checks down, above
// 100 checks up; for example, 150 checks up only.
void MainWidget::slotSpeedChange(int speed) {
  actSpeedNormal->setChecked(speed == 100);
  actSpeedDown->setChecked(speed < 100);
  actSpeedUp->setChecked(speed > 100);
}

void MainWidget::slotSpeedUp() { slotSpeedChange(10); }
void MainWidget::slotSpeedDown() {}
void MainWidget::slotForward() {}
void MainWidget::slotBackward() {}
void MainWidget::slotVol() {}
void MainWidget::slotVolUp() {}
void MainWidget::slotVolDown() {}
void MainWidget::slotVolSeek(int) {}
void MainWidget::slotSeek() {}
void MainWidget::slotVolSync(int) {}
// Sync after and before pass -100 and +100, the same values handleKey uses for Shift+< and
// Shift+>.
void MainWidget::slotVolSyncAfter() { slotVolSync(-100); }
void MainWidget::slotVolSyncBefore() { slotVolSync(100); }
void MainWidget::slotVolSyncReset() {}
void MainWidget::Pause() {}
