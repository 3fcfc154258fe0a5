/*
 * Builds the main window and drives its life cycle. The constructor restores position and renderer
 * choice from settings, lays out the title, centre and bottom bars, and gives the centre's native
 * window to the SDL render thread. It then creates the player context and launches the service
 * start on a worker thread. That thread reports back through two signals, so the success and
 * failure slots run on the GUI thread. On success the projection code and network name are shown
 * and a fresh sync buffer and player handle are made; the destructor joins the start thread, stops
 * video and the service, then frees the handle and context.
 */
#include "app/main_widget.h"

#include <QAction>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>

#include <cstdio>

#include "app/about.h"
#include "app/app_style.h"
#include "app/bridge_target.h"
#include "app/cast_trust.h"
#include "app/run_stats.h"
#include "app/center_widget.h"
#include "app/ctrl_widget.h"
#include "app/sdl_render_thread.h"
#include "app/service_start.h"
#include "app/title_widget.h"
#include "app/update_consent.h"
#include "player/context.h"
#include "player/player_handle.h"
#include "player/syn_buffer.h"
#include "rtc/rtc_handle.h"
#include "base/log.h"
#include "base/utils.h"
#include "service/orva_service.h"
#include "service/service_settings.h"

namespace {
// Set by the constructor and cleared by the destructor only while it still points at this window,
// so appMainWidget returns null once the window is gone.
MainWidget* g_mainWidget = nullptr;

QSettings windowSettings() { return QSettings(QStringLiteral("Quenmoor"), QStringLiteral("Lumivane")); }
}  // namespace

MainWidget* appMainWidget() { return g_mainWidget; }

QString serviceFailureText(int code) {
  // The service keeps the table; 0 is no failure, so it reads as unknown here.
  if (code == ORVA_SERVICE_OK) return QString::fromUtf8(ORVAServiceResultText(-1));
  return QString::fromUtf8(ORVAServiceResultText(code));
}

MainWidget::MainWidget(QWidget* parent) : QWidget(parent) {
  g_mainWidget = this;
  appStyleInit();
  applyServiceSettings();

  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowMaximizeButtonHint);
  setAttribute(Qt::WA_MouseTracking);
  setAcceptDrops(true);

  {
    QSettings settings = windowSettings();
    // Only the top-left corner is stored (closeEvent writes the title bar's global origin), so the
    // size always starts at 900x600; GDI defaults to true when the key is missing.
    const QPoint at = settings.value(QStringLiteral("geometry"), QPoint(0, 0)).toPoint();
    setGeometry(QRect(at, QSize(900, 600)));
    gdi = settings.value(QStringLiteral("GDI"), true).toBool();
  }
  setMinimumSize(900, 600);
  // Seeds the rect slotRestoreMax returns to; slotMax at the end of construction records the
  // geometry again before maximising.
  normalRect = geometry();
  setWindowIcon(QIcon(QStringLiteral(":/img/player.ico")));

  title = new TitleWidget(this);
  center = new CenterWidget(this);
  setAppCenterWidget(center);
  ctrl = new CtrlWidget(this);
  about = new About(this);

  auto* outer = new QVBoxLayout(this);
  outer->addWidget(title);
  auto* middle = new QVBoxLayout();
  middle->addWidget(center);
  middle->setSpacing(0);
  middle->setContentsMargins(0, 0, 0, 0);
  outer->addLayout(middle);
  outer->addWidget(ctrl);
  outer->setSpacing(0);
  outer->setContentsMargins(0, 0, 0, 0);

  connect(title, &TitleWidget::sigMenu, this, &MainWidget::slotMenu);
  connect(title, &TitleWidget::sigPin, this, &MainWidget::slotPin);
  connect(title, &TitleWidget::sigUnPin, this, &MainWidget::slotUnPin);
  connect(title, &TitleWidget::sigMin, this, &QWidget::showMinimized);
  connect(title, &TitleWidget::sigMax, this, &MainWidget::slotMax);
  connect(title, &TitleWidget::sigRestoreMax, this, &MainWidget::slotRestoreMax);
  connect(title, &TitleWidget::sigFull, this, &MainWidget::slotFullScreen);
  connect(title, &TitleWidget::sigRestoreFull, this, &MainWidget::slotRestoreFullScreen);
  connect(title, &TitleWidget::sigClose, this, &QWidget::close);

  // The menus must exist before slotMax, which unchecks actFullScreen and actFullScreenPlus, and
  // before actAskBeforeCast is read below.
  buildMenus();
  slotMax();
  // winId makes Qt create a native window for the centre area if it has none; that handle, widened
  // to quintptr, is what the render thread draws into.
  sdlRenderThread().setWindow(static_cast<quintptr>(center->winId()));
  sdlRenderThread().prepare();

  connect(this, &MainWidget::sigStartServiceSuccess, this, &MainWidget::startServiceSuccess);
  connect(this, &MainWidget::sigStartServiceFailure, this, &MainWidget::startServiceFailure);
  center->statusLabel->setText(QString::fromUtf8("服务启动中,请稍等..."));

  // Made before the start thread runs, since startServiceSuccess dereferences appContext without a
  // null check.
  setAppContext(new ZephContext());
  trust = new CastTrust(this);
  actAskBeforeCast->setChecked(trust->askBeforeCasting());
  installBridgeTarget();
  startRunStats(this);
  // Never deleted: the detached update thread may still ask it after we are gone.
  consent = new UpdateConsent(this);
  consent->install();
  // Last step: the worker captures this, so every member it or its result slots touch must already
  // be set.
  startServiceThread();
}

void MainWidget::startServiceThread() {
  const ServiceStartOps ops = serviceStartOps();
  std::string appId = ORVAGetServiceSettings().appId;
  // ops and appId are captured by value, so the worker holds its own copies rather than reading
  // them from the GUI thread's objects.
  startThread = std::thread([this, ops, appId] {
    zeph_rtc_prepare();  // here rather than at the first cast
    // A missing start function counts as code -1, which serviceFailureText turns into its text
    // like any other failure.
    const int ret = ops.start != nullptr ? ops.start(appId.c_str(), kServiceDeviceName) : -1;
    zeph_trace(5, "ORVAStartService ret = %d.\n", ret);
    // Any non-zero result goes to the failure slot; because the emit happens on this worker, the
    // default connection queues the call onto the GUI thread.
    if (ret != 0) {
      Q_EMIT sigStartServiceFailure(ret);
    } else {
      Q_EMIT sigStartServiceSuccess(ret);
    }
  });
}

MainWidget::~MainWidget() {
  // A start still running must not race the stop, nor signal a dead window.
  if (startThread.joinable()) startThread.join();
  setAppCenterWidget(nullptr);

  SDLRenderThread& video = sdlRenderThread();
  video.quit();
  // The SDL window may go only once the run that draws into it has ended.
  video.wait(2000);
  video.destroyWindow();

  const ServiceStartOps& ops = serviceStartOps();
  if (ops.stop != nullptr) ops.stop();

  // The handle is detached from the global before deletion and deleted before the context it was
  // created from.
  ZephPlayerHandle* player = appPlayerHandle();
  setAppPlayerHandle(nullptr);
  delete player;
  zeph_close_log_file();
  ZephContext* context = appContext();
  // The render thread drops its sync buffer pointer before the context goes away.
  video.setSynBuffer(nullptr);
  setAppContext(nullptr);
  delete context;
  list.clear();
  if (g_mainWidget == this) g_mainWidget = nullptr;
}

void MainWidget::startServiceSuccess(int) {
  const ServiceStartOps& ops = serviceStartOps();
  // Zero-filled so the buffer is a terminated string even when projectionCode is absent.
  char code[16] = {0};
  if (ops.projectionCode != nullptr) ops.projectionCode(code, sizeof(code));
  char status[256];
  snprintf(status, sizeof(status), "投屏码: %s", code);
  center->statusLabel->setText(QString::fromUtf8(status));

  char net[64] = {0};
  if (ops.netName != nullptr) ops.netName(net, sizeof(net));
  center->netNameLabel->setText(QString::fromUtf8(net));

  ZephContext* context = appContext();
  // resetSettings runs first, so the signaling mode, RTC port and data-channel values written
  // after it are kept.
  context->resetSettings();
  context->streamManager()->setSynBuffer(new ZephSynBuffer());
  context->settings.system.signalingMode = 0;
  // Gives a port from 10000 to 24999 when zeph_random returns a non-negative value; for example
  // 37512 % 15000 = 7512, giving port 17512.
  context->settings.system.localRtcPort = 10000 + zeph_random() % 15000;
  setAppPlayerHandle(zeph_create_player_handle(context, this));
  zeph_set_log_level(5);
  zeph_open_log_file(1);
  context->settings.rtc.dataChannelEnabled = 0;
}

void MainWidget::startServiceFailure(int errcode) { center->statusLabel->setText(serviceFailureText(errcode)); }

void MainWidget::resizeEvent(QResizeEvent* event) {
  // The render thread is given the centre area's size, not the window's, on every resize of the
  // window.
  sdlRenderThread().setSize(center->width(), center->height());
  QWidget::resizeEvent(event);
}

void MainWidget::closeEvent(QCloseEvent* event) {
  QSettings settings = windowSettings();
  // Stores the title bar's global top-left, which the constructor reads back as the window's
  // position; the size is not stored.
  settings.setValue(QStringLiteral("geometry"), title->mapToGlobal(QPoint(0, 0)));
  settings.setValue(QStringLiteral("GDI"), gdi);
  // Writes the values out now rather than waiting for the settings object to do it later.
  settings.sync();
  QWidget::closeEvent(event);
}
