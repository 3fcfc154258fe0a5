// The main window under a private X server, with a steered service start:
// start states, window states, keys from any child, title-bar buttons and
// menus, edge resizing, settings across two windows and the update question.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "app/about.h"
#include "app/allowed_devices_dialog.h"
#include "app/cast_prompt.h"
#include "app/cast_trust.h"
#include "app/bridge_target.h"
#include "app/center_widget.h"
#include "app/ctrl_widget.h"
#include "app/main_widget.h"
#include "app/push_button.h"
#include "app/sdl_render_thread.h"
#include "app/title_widget.h"
#include "fake_service.h"
#include "gui_test_support.h"
#include "player/context.h"
#include "player/player_handle.h"
#include "service/action_bridge.h"
#include "service/service_settings.h"
#include "upnp/orvarender.h"
#include "update/update_agent.h"

namespace {

// Upper bound for each wait on the GUI, the start thread or the video output; waits end as soon as
// their condition holds.
constexpr int kWaitMs = 5000;

// Same settings names as allowCasting in gui_test_support, so both read and write the same stored
// keys.
QSettings userSettings() { return QSettings(QStringLiteral("Quenmoor"), QStringLiteral("Lumivane")); }

class MainWindowTest : public ::testing::Test {
 protected:
  // Each test starts from empty user settings, so a saved position, GDI choice or allowed device
  // from an earlier test cannot leak in.
  void SetUp() override { userSettings().clear(); }

  void TearDown() override {
    // Undoes open() in reverse: the filter comes off the application before the window it points
    // at is destroyed.
    if (window) {
      qApp->removeEventFilter(window.get());
      window.reset();
    }
    // Lets a gated start that a test left waiting return, instead of sitting until its 30-second
    // deadline.
    fake_service::release();
  }

  // A window as the entry point makes it: the application's key filter,
  // shown, and the service start steered.
  MainWidget* open(int code, bool gated) {
    // The result code is stored before the ops are set, so start reads the right value once it is
    // released.
    fake_service::resultCode.store(code);
    setServiceStartOps(fake_service::ops(gated));
    window = std::make_unique<MainWidget>();
    // Installed on the application rather than the window, so key presses sent to any child reach
    // the window's filter.
    qApp->installEventFilter(window.get());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window.get();
  }

  QString status() const { return window->centerWidget()->statusLabel->text(); }

  QImage statusShot(const QString& name) {
    QLabel* label = window->centerWidget()->statusLabel;
    const QRect r(label->mapToGlobal(QPoint(0, 0)), label->size());
    // The whole row of the label, so that a longer text shows too.
    const QImage shot = grabScreen(QRect(window->x(), r.y(), window->width(), r.height()));
    saveScreenshot(shot, name);
    return shot;
  }

  // Sends a mouse event to the window as the window system would.
  void mouse(QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons) {
    // The local position is derived from the global one, so tests can give points in screen
    // coordinates.
    QMouseEvent event(type, window->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &event);
  }

  // Runs `act`, which may open a popup menu or a modal dialog; what is open
  // then is recorded and closed.
  QWidget* openedBy(const std::function<void()>& act, int* actions = nullptr) {
    // A QPointer reads back null if the recorded widget is deleted when it closes, instead of
    // dangling.
    QPointer<QWidget> seen;
    int count = -1;
    QTimer closer;
    closer.setInterval(20);
    // Polled every 20 ms. act() may run its own modal loop, so the timer fires inside that loop
    // and closes what opened, which lets act() return.
    QObject::connect(&closer, &QTimer::timeout, [&] {
      QWidget* popup = QApplication::activePopupWidget();
      QWidget* modal = QApplication::activeModalWidget();
      QWidget* open = popup != nullptr ? popup : modal;
      if (open == nullptr) return;
      seen = open;
      // Only a menu reports an action count; a dialog leaves the count at -1.
      if (auto* menu = qobject_cast<QMenu*>(open)) count = menu->actions().size();
      saveScreenshot(open->grab().toImage(), QStringLiteral("opened_") + open->metaObject()->className());
      open->close();
    });
    closer.start();
    act();
    QTest::qWait(100);  // a menu that was wrongly opened would show by now
    closer.stop();
    if (actions != nullptr) *actions = count;
    // Null when nothing opened during act() or the following 100 ms.
    return seen.data();
  }

  std::unique_ptr<MainWidget> window;
};

TEST_F(MainWindowTest, StartsMaximizedWithWaitingTextThenShowsCodeAndNetwork) {
  // Gated, so the window stays in its waiting state while the maximized layout and the waiting
  // text are checked.
  MainWidget* w = open(0, /*gated=*/true);
  const QRect area = w->screen()->availableGeometry();
  EXPECT_EQ(w->geometry(), area);
  EXPECT_TRUE(w->titleWidget()->restoreButton->isVisible());
  EXPECT_FALSE(w->titleWidget()->maxButton->isVisible());
  EXPECT_EQ(status(), QString::fromUtf8("服务启动中,请稍等..."));
  // No player exists while the service is still starting.
  EXPECT_EQ(appPlayerHandle(), nullptr);
  const QImage waiting = statusShot("status_waiting");

  fake_service::release();
  // The status leaves the waiting text only after the start thread has reported back.
  ASSERT_TRUE(QTest::qWaitFor([&] { return status() != QString::fromUtf8("服务启动中,请稍等..."); }, kWaitMs));
  EXPECT_EQ(status(), QString::fromUtf8("投屏码: ") + fake_service::kCode);
  EXPECT_EQ(w->centerWidget()->netNameLabel->text(), QString::fromUtf8(fake_service::kNetwork));
  QTest::qWait(50);
  const QImage running = statusShot("status_running");
  saveScreenshot(grabScreen(w->geometry()), "window_running");
  // More than 500 pixels each way shows that text really was drawn, and that the running text
  // looks different from the waiting text.
  EXPECT_GT(inkPixels(waiting), 500);
  EXPECT_GT(inkPixels(running), 500);
  EXPECT_GT(differingPixels(waiting, running), 500);

  // The player side is made once the service runs.
  ASSERT_NE(appPlayerHandle(), nullptr);
  ZephContext* context = appContext();
  ASSERT_NE(context, nullptr);
  EXPECT_NE(context->synBuffer(), nullptr);
  // Only the range 10000 to 24999 is checked, not a fixed port.
  EXPECT_GE(context->settings.system.localRtcPort, 10000);
  EXPECT_LE(context->settings.system.localRtcPort, 24999);
  EXPECT_EQ(context->settings.system.signalingMode, 0);
  EXPECT_EQ(context->settings.rtc.dataChannelEnabled, 0);

  // Restoring gives 900 x 600 at the saved point (none saved: the origin).
  w->slotRestoreMax();
  EXPECT_EQ(w->geometry(), QRect(0, 0, 900, 600));
  EXPECT_TRUE(w->titleWidget()->maxButton->isVisible());
  // Maximizing again fills the screen's available area, as at start-up.
  w->slotMax();
  EXPECT_EQ(w->geometry(), area);

  // Destroying the window takes both the player handle and the context with it.
  window.reset();
  EXPECT_EQ(appPlayerHandle(), nullptr);
  EXPECT_EQ(appContext(), nullptr);
}

TEST_F(MainWindowTest, ActionBridgeDrivesPlayerAndVideoOutput) {
  // The loopback sender is allowed in advance, so no cast prompt holds back the request.
  allowCasting({QStringLiteral("127.0.0.1")});
  open(0, /*gated=*/true);
  SDLRenderThread& video = sdlRenderThread();
  const char* meta = "<upnp:class>object.item.webrtcp2p</upnp:class>";
  // Before the service has started there is no player: the video output is
  // started and stopped again.
  ORVARenderActionHandle(DMR_ACTION_AVT_SETAVTRANSPORTURI, 3, "dmcip", "127.0.0.1", "CurrentURI", "127.0.0.1:9",
                         "CurrentURIMetaData", meta);
  // playing stays 0 because no player exists yet.
  EXPECT_EQ(video.playing.load(), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !video.isRunning(); }, kWaitMs));

  fake_service::release();
  // Waiting for the handle means the start thread has reported success and the player side exists.
  ASSERT_TRUE(QTest::qWaitFor([&] { return appPlayerHandle() != nullptr; }, kWaitMs));
  ZephContext* context = appContext();

  // A mirroring request towards a loopback port where nobody listens: the
  // pipeline is built, the connection fails later in the background.
  ORVARenderActionHandle(DMR_ACTION_AVT_SETAVTRANSPORTURI, 3, "dmcip", "127.0.0.1", "CurrentURI", "127.0.0.1:9",
                         "CurrentURIMetaData", meta);
  // Checked without waiting: the video output is already running when the handle call returns.
  EXPECT_TRUE(video.isRunning());
  EXPECT_EQ(video.playing.load(), 1);
  // The video output reads from the same buffer object that the player context holds.
  EXPECT_EQ(video.synBuffer.load(), context->synBuffer());
  // Mirroring starts in low-latency mode unless the user turned it off.
  EXPECT_TRUE(context->synBuffer()->isLowLatency());

  ORVARenderActionHandle(DMR_ACTION_AVT_STOP, 1, "dmcip", "127.0.0.1");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !video.isRunning(); }, kWaitMs));
  // The handle outlives the stop; only its pipeline is gone.
  EXPECT_EQ(appPlayerHandle()->videoBuffer(), nullptr) << "the pipeline is gone";
}

// A device the user has not allowed is asked about first; its own name is
// shown as the text it is; "always allow" is kept and lets the next cast
// through at once until the device is forgotten in the list.
TEST_F(MainWindowTest, UnknownSenderIsAskedAboutBeforeItPlays) {
  // Ungated, so the player comes up at once. Settings were cleared, so asking is on and no device
  // is allowed.
  open(0, /*gated=*/false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return appPlayerHandle() != nullptr; }, kWaitMs));
  CastTrust* trust = appCastTrust();
  ASSERT_NE(trust, nullptr);
  ASSERT_TRUE(trust->askBeforeCasting());
  SDLRenderThread& video = sdlRenderThread();
  // The window makes and warms the renderer on its own at start-up; that
  // run ends by itself.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !video.isRunning(); }, kWaitMs));
  // The title holds markup, which shows whether the prompt renders it or prints it as it is.
  const char* meta =
      "<upnp:class>object.item.webrtcp2p</upnp:class><dc:title><b>Lin</b></dc:title>";
  auto cast = [&] {
    ORVARenderActionHandle(DMR_ACTION_AVT_SETAVTRANSPORTURI, 3, "dmcip", "127.0.0.1", "CurrentURI", "127.0.0.1:9",
                           "CurrentURIMetaData", meta);
  };

  cast();
  // The prompt is looked up by sender address and may appear only after the request has returned,
  // hence the wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return trust->promptFor(QStringLiteral("127.0.0.1")) != nullptr; }, kWaitMs));
  CastPrompt* prompt = trust->promptFor(QStringLiteral("127.0.0.1"));
  EXPECT_FALSE(video.isRunning()) << "the video output started before the answer";
  // No owner yet: the cast is held until the user answers.
  EXPECT_EQ(ORVACastOwner(), "");
  bool nameAsText = false;
  for (QLabel* label : prompt->findChildren<QLabel*>())
    nameAsText = nameAsText || (label->textFormat() == Qt::PlainText && label->text().contains("<b>Lin</b> (127.0.0.1)"));
  EXPECT_TRUE(nameAsText) << "the sender's name must be shown as plain text";

  // "Always allow" both lets the held cast start and stores the device.
  QTest::mouseClick(prompt->alwaysButton, Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return video.isRunning() && video.playing.load() == 1; }, kWaitMs));
  EXPECT_EQ(ORVACastOwner(), "127.0.0.1");
  // QSettings numbers array entries from 1 in their keys, so the first stored device sits under
  // index 1.
  EXPECT_EQ(userSettings().value(QStringLiteral("allowedDevices/1/address")).toString(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(userSettings().value(QStringLiteral("allowedDevices/1/name")).toString(), QStringLiteral("<b>Lin</b>"));
  ORVARenderActionHandle(DMR_ACTION_AVT_STOP, 1, "dmcip", "127.0.0.1");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !video.isRunning(); }, kWaitMs));

  // Allowed: plays at once.
  cast();
  // Checked without waiting: a sender that is already allowed starts at once.
  EXPECT_EQ(video.playing.load(), 1);
  QTest::qWait(100);
  // After 100 ms there is still no prompt for the allowed device.
  EXPECT_EQ(trust->promptFor(QStringLiteral("127.0.0.1")), nullptr);
  ORVARenderActionHandle(DMR_ACTION_AVT_STOP, 1, "dmcip", "127.0.0.1");

  // Forgotten in the list: asked again; closing the prompt denies.
  AllowedDevicesDialog list(trust, window.get());
  ASSERT_EQ(list.list->count(), 1);
  EXPECT_EQ(list.list->item(0)->text(), QStringLiteral("<b>Lin</b> (127.0.0.1)"));
  // Forgetting the only entry empties both the in-memory list and the stored array.
  QTest::mouseClick(list.forgetButton, Qt::LeftButton);
  EXPECT_TRUE(trust->allowedDevices().isEmpty());
  EXPECT_FALSE(userSettings().contains(QStringLiteral("allowedDevices/1/address")));
  cast();
  ASSERT_TRUE(QTest::qWaitFor([&] { return trust->promptFor(QStringLiteral("127.0.0.1")) != nullptr; }, kWaitMs));
  // Closing the prompt without a button counts as a denial; after 200 ms the video output has not
  // started and no owner is set.
  trust->promptFor(QStringLiteral("127.0.0.1"))->close();
  QTest::qWait(200);
  EXPECT_FALSE(video.isRunning());
  EXPECT_EQ(ORVACastOwner(), "");
}

TEST_F(MainWindowTest, FailedStartShowsNumberedText) {
  // Each case opens a fresh window whose start fails with the given code; 42 matches no specific
  // text and gets the generic one.
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {104, "错误码:104\t网络异常,请检查网络连接是否正常!"},
      {107, "错误码:107\t生成二维码失败,请重启应用!"},
      {42, "未知错误,请尝试重启!"},
  };
  QImage waitingShot;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    open(c.code, /*gated=*/true);
    // The waiting shot is taken from the first window only and compared with each failure text.
    if (waitingShot.isNull()) waitingShot = statusShot("status_waiting_again");
    fake_service::release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return status() == QString::fromUtf8(c.text); }, kWaitMs)) << qPrintable(status());
    EXPECT_EQ(appPlayerHandle(), nullptr);
    EXPECT_FALSE(window->centerWidget()->statusLabel->wordWrap());
    QTest::qWait(50);
    const QImage failed = statusShot(QStringLiteral("status_error_%1").arg(c.code));
    EXPECT_GT(inkPixels(failed), 500);
    EXPECT_GT(differingPixels(waitingShot, failed), 500);
    // Torn down inside the loop, as TearDown would do, before the next case opens another window.
    qApp->removeEventFilter(window.get());
    window.reset();
  }
}

TEST_F(MainWindowTest, KeysFromAnyChildDriveFullScreenMinimizeAndAbout) {
  MainWidget* w = open(0, false);
  QWidget* child = w->centerWidget()->statusLabel;
  TitleWidget* title = w->titleWidget();

  // I shows and hides the statistics overlay, its menu entry following.
  const bool overlay = sdlRenderThread().overlayShown.load();
  // Sent to a child rather than the window, so the key reaches the window only through the
  // application-wide filter.
  QTest::keyClick(child, Qt::Key_I);
  EXPECT_NE(sdlRenderThread().overlayShown.load(), overlay);
  QTest::keyClick(child, Qt::Key_I);
  EXPECT_EQ(sdlRenderThread().overlayShown.load(), overlay);

  // Return enters full screen, hides both bars and checks the menu entry.
  QTest::keyClick(child, Qt::Key_Return);
  EXPECT_TRUE(w->isFullScreen());
  EXPECT_FALSE(title->isVisible());
  EXPECT_FALSE(w->ctrlWidget()->isVisible());
  EXPECT_TRUE(w->fullScreenAction()->isChecked());

  // In full screen the bars come back near the screen's edges.
  const QRect screen = w->screen()->geometry();
  // Two pixels below the screen's top brings the title bar back and the centre hides it again; the
  // same holds for the control bar at the bottom.
  mouse(QEvent::MouseMove, QPoint(300, screen.top() + 2), Qt::NoButton, Qt::NoButton);
  EXPECT_TRUE(title->isVisible());
  mouse(QEvent::MouseMove, QPoint(300, screen.center().y()), Qt::NoButton, Qt::NoButton);
  EXPECT_FALSE(title->isVisible());
  mouse(QEvent::MouseMove, QPoint(300, screen.bottom() - 2), Qt::NoButton, Qt::NoButton);
  EXPECT_TRUE(w->ctrlWidget()->isVisible());
  mouse(QEvent::MouseMove, QPoint(300, screen.center().y()), Qt::NoButton, Qt::NoButton);
  EXPECT_FALSE(w->ctrlWidget()->isVisible());

  // Escape on the title label leaves full screen. A second Escape outside full screen minimizes.
  QTest::keyClick(title->titleLabel, Qt::Key_Escape);
  EXPECT_FALSE(w->isFullScreen());
  EXPECT_TRUE(title->isVisible());
  EXPECT_TRUE(w->ctrlWidget()->isVisible());
  EXPECT_FALSE(w->fullScreenAction()->isChecked());

  QTest::keyClick(child, Qt::Key_Escape);
  EXPECT_TRUE(w->windowState() & Qt::WindowMinimized);
  // Un-minimized and shown again so the following keys reach a visible window.
  w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  w->show();

  // F1 runs the About dialog modally; its close buttons hide it.
  QWidget* opened = openedBy([&] { QTest::keyClick(child, Qt::Key_F1); });
  // openedBy returns the About dialog itself, already closed by its timer.
  EXPECT_EQ(opened, w->aboutDialog());
  EXPECT_FALSE(w->aboutDialog()->isVisible());

  // F3 opens the file dialog in the last used directory; PgDn with an empty
  // play list plays nothing.
  const QString last = QDir::tempPath();
  // The "path" key holds the last used directory, which the file dialog opens in.
  userSettings().setValue(QStringLiteral("path"), last);
  QString dialogDir;
  QTimer peek;
  peek.setInterval(20);
  // The file dialog runs modally inside keyClick, so the timer looks at it and rejects it from
  // within that loop.
  QObject::connect(&peek, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      dialogDir = dialog->directory().absolutePath();
      dialog->reject();
    }
  });
  peek.start();
  QTest::keyClick(child, Qt::Key_F3);
  peek.stop();
  EXPECT_EQ(dialogDir, QDir(last).absolutePath());
  QTest::keyClick(child, Qt::Key_PageDown);
  // PageDown with an empty play list leaves the index at 0.
  EXPECT_TRUE(w->playList().isEmpty());
  EXPECT_EQ(w->currentIndex(), 0);

  // Arrow keys are consumed without effect; unknown keys pass.
  const QRect before = w->geometry();
  QTest::keyClick(child, Qt::Key_Left);
  EXPECT_EQ(w->geometry(), before);
  EXPECT_FALSE(w->isFullScreen());
}

TEST_F(MainWindowTest, FullScreenPlusHoldsUntilOneEntryIsUnchecked) {
  MainWidget* w = open(0, false);
  QWidget* child = w->centerWidget();
  QTest::keyClick(child, Qt::Key_Return);
  ASSERT_TRUE(w->isFullScreen());
  // Choosing "全屏+" from the menu while full screen checks both entries.
  w->fullScreenPlusAction()->trigger();
  EXPECT_TRUE(w->fullScreenAction()->isChecked());
  EXPECT_TRUE(w->fullScreenPlusAction()->isChecked());
  EXPECT_TRUE(w->isFullScreen());
  // With both entries checked, neither Enter, Escape nor slotRestoreFullScreen leaves full screen.
  QTest::keyClick(child, Qt::Key_Return);
  EXPECT_TRUE(w->isFullScreen());
  QTest::keyClick(child, Qt::Key_Escape);
  EXPECT_TRUE(w->isFullScreen());
  w->slotRestoreFullScreen();
  EXPECT_TRUE(w->isFullScreen());

  // Unchecking the plain entry is what lets Escape leave; leaving then unchecks the plus entry as
  // well.
  w->fullScreenAction()->setChecked(false);
  QTest::keyClick(child, Qt::Key_Escape);
  EXPECT_FALSE(w->isFullScreen());
  EXPECT_FALSE(w->fullScreenPlusAction()->isChecked());

  // Ctrl+Enter enters with only the plus entry checked; Enter then leaves.
  QTest::keyClick(child, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(w->isFullScreen());
  EXPECT_TRUE(w->fullScreenPlusAction()->isChecked());
  EXPECT_FALSE(w->fullScreenAction()->isChecked());
  // The keypad Enter leaves just as Return enters.
  QTest::keyClick(child, Qt::Key_Enter);
  EXPECT_FALSE(w->isFullScreen());
}

TEST_F(MainWindowTest, TitleButtonEmitsOnlyWhenReleasedInside) {
  MainWidget* w = open(0, false);
  w->slotRestoreMax();
  PushButton* button = w->titleWidget()->minButton;
  QSignalSpy spy(w->titleWidget(), &TitleWidget::sigMin);
  const QPoint inside = button->rect().center();

  QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, inside);
  EXPECT_EQ(button->status(), 2);
  // The release happens 20 pixels left of the button, outside it, so no signal is sent.
  QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(-20, inside.y()));
  EXPECT_EQ(spy.count(), 0);

  // The right button never emits, even when released inside the button.
  QTest::mousePress(button, Qt::RightButton, Qt::NoModifier, inside);
  QTest::mouseRelease(button, Qt::RightButton, Qt::NoModifier, inside);
  EXPECT_EQ(spy.count(), 0);

  QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, inside);
  QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, inside);
  EXPECT_EQ(spy.count(), 1);
  // The single emission minimizes the window through the connected slot.
  EXPECT_TRUE(w->windowState() & Qt::WindowMinimized);

  // Pinning swaps the pair and puts the window on top; unpinning undoes it.
  w->slotPin();
  EXPECT_TRUE(w->titleWidget()->unpinButton->isVisibleTo(w));
  EXPECT_FALSE(w->titleWidget()->pinButton->isVisibleTo(w));
  EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  w->slotUnPin();
  EXPECT_TRUE(w->titleWidget()->pinButton->isVisibleTo(w));
  EXPECT_FALSE(w->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(MainWindowTest, RightClickOpensMainMenuExceptOnButtons) {
  MainWidget* w = open(0, false);
  // The context-menu event is sent straight to the target, as a right click there would produce
  // it.
  auto rightClick = [&](QWidget* target, QPoint local) {
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, target->mapToGlobal(local));
    QApplication::sendEvent(target, &event);
  };
  // Whether the menu was asked to open: aboutToShow comes before the pointer
  // grab, which a server without a window manager may refuse at once.
  QSignalSpy shown(w->mainMenu(), &QMenu::aboutToShow);
  PushButton* button = w->titleWidget()->minButton;
  // On a button, the menu is neither shown nor asked to show.
  EXPECT_EQ(openedBy([&] { rightClick(button, button->rect().center()); }), nullptr);
  EXPECT_EQ(shown.count(), 0);

  // The title bar's free area is no button: the menu opens there.
  TitleWidget* title = w->titleWidget();
  openedBy([&] { rightClick(title, QPoint(title->width() / 2, 12)); });
  EXPECT_EQ(shown.count(), 1);

  openedBy([&] { rightClick(w->centerWidget(), QPoint(200, 200)); });
  EXPECT_EQ(shown.count(), 2);
  // Nine entries in a fixed order, separators included; the asking entry is checked because
  // settings were cleared.
  const QList<QAction*> entries = w->mainMenu()->actions();
  ASSERT_EQ(entries.size(), 9);
  EXPECT_EQ(entries[0]->text(), QString::fromUtf8("全屏\tEnter"));
  EXPECT_EQ(entries[1]->text(), QString::fromUtf8("全屏+\tCtrl+Enter"));
  EXPECT_EQ(entries[2]->text(), QString::fromUtf8("统计信息\tI"));
  EXPECT_TRUE(entries[3]->isSeparator());
  EXPECT_EQ(entries[4]->text(), QString::fromUtf8("新设备投屏前询问"));
  EXPECT_TRUE(entries[4]->isCheckable());
  EXPECT_TRUE(entries[4]->isChecked()) << "asking is on by default";
  EXPECT_EQ(entries[5]->text(), QString::fromUtf8("已允许的设备(&D)..."));
  EXPECT_TRUE(entries[6]->isSeparator());
  EXPECT_EQ(entries[7]->text(), QString::fromUtf8("关于\tF1"));
  EXPECT_EQ(entries[8]->text(), QString::fromUtf8("退出\tAlt+F4"));

  // The statistics entry switches the overlay of the video output.
  const bool before = sdlRenderThread().overlayShown.load();
  entries[2]->trigger();
  EXPECT_NE(sdlRenderThread().overlayShown.load(), before);
  entries[2]->trigger();
  EXPECT_EQ(sdlRenderThread().overlayShown.load(), before);

}

TEST_F(MainWindowTest, LeftEdgeStopsAtMinimumWidthAndWindowComesBackBelowTop) {
  MainWidget* w = open(0, false);
  // Restored and moved so the window is 900 x 600 with its left edge at x 200.
  w->slotRestoreMax();
  w->move(200, 100);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->geometry() == QRect(200, 100, 900, 600); }, kWaitMs));

  const QPoint edge(200, 400);
  // Hovering on the left edge shows the horizontal resize cursor; the press then starts an edge
  // drag rather than a move.
  mouse(QEvent::MouseMove, edge, Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(w->cursor().shape(), Qt::SizeHorCursor);
  mouse(QEvent::MouseButtonPress, edge, Qt::LeftButton, Qt::LeftButton);
  // Dragging right by 60 would give a width of 840, below the 900 minimum, so nothing changes.
  mouse(QEvent::MouseMove, QPoint(260, 400), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(w->geometry(), QRect(200, 100, 900, 600));
  // Dragging left by 50 moves the left edge to 150 and widens the window to 950.
  mouse(QEvent::MouseMove, QPoint(150, 400), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(w->geometry(), QRect(150, 100, 950, 600));
  // Back to 230 would give a width of 870 against the right edge at 1100, so the left edge stays
  // at 150.
  mouse(QEvent::MouseMove, QPoint(230, 400), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(w->geometry().left(), 150) << "shrinking below 900 must stop";
  EXPECT_GE(w->width(), 900);
  mouse(QEvent::MouseButtonRelease, QPoint(230, 400), Qt::LeftButton, Qt::NoButton);

  // Dragged by its inside above the work area's top and dropped there.
  const QPoint grip(500, 110);
  mouse(QEvent::MouseMove, grip, Qt::NoButton, Qt::NoButton);
  mouse(QEvent::MouseButtonPress, grip, Qt::LeftButton, Qt::LeftButton);
  // The pointer goes up 70, from y 110 to 40, so the window goes up 70, from y 100 to 30.
  mouse(QEvent::MouseMove, QPoint(500, 40), Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(w->y(), 30);
  const QSize size = w->size();
  // At y -50 the window's top is above the screen, and the drag moves it 20 pixels right.
  mouse(QEvent::MouseMove, QPoint(520, -50), Qt::NoButton, Qt::LeftButton);
  EXPECT_LT(w->y(), 0);
  mouse(QEvent::MouseButtonRelease, QPoint(520, -50), Qt::LeftButton, Qt::NoButton);
  // On release, a top above the work area is put back at the work area's top. x keeps the 20-pixel
  // move from 150 to 170, and the size is unchanged.
  EXPECT_EQ(w->y(), w->screen()->availableGeometry().top());
  EXPECT_EQ(w->x(), 170);
  EXPECT_EQ(w->size(), size);
}

TEST_F(MainWindowTest, SettingsWrittenAtCloseAreReadAtNextStart) {
  {
    // A saved position and GDI off are seeded before the window exists, so the window reads them
    // when it is made.
    QSettings s = userSettings();
    s.setValue(QStringLiteral("geometry"), QPoint(120, 90));
    s.setValue(QStringLiteral("GDI"), false);
  }
  MainWidget* w = open(0, false);
  EXPECT_FALSE(w->gdiFlag());
  EXPECT_FALSE(w->gdiAction()->isChecked());
  EXPECT_TRUE(w->d3dAction()->isChecked());
  w->slotRestoreMax();
  // The normal geometry takes the saved point with the fixed 900 x 600 size.
  EXPECT_EQ(w->geometry(), QRect(120, 90, 900, 600));

  w->move(210, 160);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->pos() == QPoint(210, 160); }, kWaitMs));
  // Switching to GDI and closing writes both the new position and GDI on.
  w->slotVideoGDI();
  w->close();
  {
    QSettings s = userSettings();
    EXPECT_EQ(s.value(QStringLiteral("geometry")).toPoint(), QPoint(210, 160));
    EXPECT_TRUE(s.value(QStringLiteral("GDI")).toBool());
  }
  qApp->removeEventFilter(window.get());
  window.reset();

  MainWidget* again = open(0, false);
  // The second window reads back what the first one wrote at close.
  EXPECT_EQ(again->normalGeometry(), QRect(210, 160, 900, 600));
  EXPECT_TRUE(again->gdiAction()->isChecked());
  EXPECT_FALSE(again->d3dAction()->isChecked());
}

TEST_F(MainWindowTest, ServiceSettingsComeFromTheServiceGroup) {
  {
    QSettings s = userSettings();
    // Keys under the service group override the compiled-in defaults; keys left unset keep theirs.
    s.setValue(QStringLiteral("service/makerWebSite"), QStringLiteral("http://maker.example.org/home"));
    s.setValue(QStringLiteral("service/appId"), QStringLiteral("0123456789abcdef0123456789abcdef"));
  }
  MainWidget* w = open(0, false);
  // The label shows only the host of the stored site.
  EXPECT_EQ(w->ctrlWidget()->webSiteLabel->text(), QStringLiteral("maker.example.org"));
  EXPECT_STREQ(ORVAGetServiceSettings().appId, "0123456789abcdef0123456789abcdef");
  EXPECT_STREQ(ORVAGetServiceSettings().connectionPageHost, ORVA_DEFAULT_CONNECTION_PAGE_HOST);
  window.reset();
  userSettings().clear();
  // With the settings cleared, applying them again brings back the defaults.
  applyServiceSettings();
  EXPECT_STREQ(ORVAGetServiceSettings().appId, ORVA_DEFAULT_APP_ID);
}

TEST_F(MainWindowTest, UpdateQuestionIsAskedOnGuiThreadAndExitClosesWindow) {
  MainWidget* w = open(0, false);
  // The window has registered consent and exit callbacks with the update agent by the time it is
  // made.
  const ZephUpdateConfig config = zeph_update_get_config();
  ASSERT_NE(config.consent, nullptr);
  ASSERT_NE(config.exit_requested, nullptr);
  const char* title = "Lumivane-发现新版本";
  const char* text =
      "Lumivane有新的版本，是否进行升级？\r\nLumivane Windows版 v1.7.5.0\r\n\r\n更新内容如下：\r\n修复投屏卡顿";

  for (QMessageBox::StandardButton choice : {QMessageBox::Yes, QMessageBox::No}) {
    // -1 means the agent thread has not returned yet.
    std::atomic<int> answer{-1};
    // The question runs its own modal loop on this thread: look at it and
    // answer from a timer inside that loop.
    QString seenTitle, seenText;
    bool onTop = false, onGuiThread = false, agentWaiting = false;
    QTimer answerer;
    answerer.setInterval(20);
    // The question box runs modally on this thread while the agent thread blocks in consent; the
    // timer records the box and clicks the chosen button.
    QObject::connect(&answerer, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      seenTitle = box->windowTitle();
      seenText = box->text();
      onTop = box->windowFlags() & Qt::WindowStaysOnTopHint;
      onGuiThread = box->thread() == qApp->thread() && QThread::currentThread() == qApp->thread();
      // Still -1 at the moment of answering shows that consent was waiting for the click.
      agentWaiting = answer.load() == -1;
      box->button(choice)->click();
    });
    answerer.start();
    // consent is called from another thread, as the update agent would call it; the box must still
    // appear on the GUI thread.
    std::thread agent([&] { answer.store(config.consent(title, text, config.consent_user)); });
    // qWaitFor runs this thread's event loop, which is where the box is shown and answered.
    const bool answered = QTest::qWaitFor([&] { return answer.load() != -1; }, kWaitMs);
    answerer.stop();
    agent.join();
    ASSERT_TRUE(answered);
    EXPECT_TRUE(onGuiThread);
    EXPECT_TRUE(agentWaiting) << "the agent waits for the answer";
    EXPECT_EQ(seenTitle, QString::fromUtf8(title));
    EXPECT_TRUE(seenText.contains(QString::fromUtf8("v1.7.5.0")));
    EXPECT_TRUE(seenText.contains(QString::fromUtf8("修复投屏卡顿")));
    EXPECT_TRUE(onTop);
    // Yes maps to 1 and No to 0.
    EXPECT_EQ(answer.load(), choice == QMessageBox::Yes ? 1 : 0);
  }

  // An exit request from another thread ends with the window hidden.
  std::thread agent([&] { config.exit_requested(config.exit_user); });
  agent.join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !w->isVisible(); }, kWaitMs));
}

}  // namespace
