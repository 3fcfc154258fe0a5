// Moving and resizing the frameless window, the keys that work from any
// widget, the context menu and drops.
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QSlider>
#include <QUrl>
#include <QWindow>

#include "app/about.h"
#include "app/ctrl_widget.h"
#include "app/main_widget.h"
#include "app/push_button.h"
#include "app/sdl_render_thread.h"
#include "app/title_widget.h"

namespace {
// The order fixes the numbers: kInside is 8, which matches the default of the region member, so a
// fresh window starts as inside.
enum Region { kTop = 0, kBottom, kLeft, kRight, kTopLeft, kBottomLeft, kBottomRight, kTopRight, kInside };
// Width of the band along the edges that resizes instead of moving.
constexpr int kBorder = 2;
}  // namespace

// Tests the global point against a kBorder-wide band on each side of the frame, inclusive at both
// ends. Corners are checked before sides, so a point in two bands reports the corner. For example,
// with the frame's left at 100 and a border of 2, x from 100 to 102 counts as left.
int MainWidget::regionAt(const QPoint& g) const {
  const QRect r = frameGeometry();
  const QPoint tl = r.topLeft();
  const QPoint br = r.bottomRight();
  const bool left = g.x() >= tl.x() && g.x() <= tl.x() + kBorder;
  const bool right = g.x() <= br.x() && g.x() >= br.x() - kBorder;
  const bool top = g.y() >= tl.y() && g.y() <= tl.y() + kBorder;
  const bool bottom = g.y() <= br.y() && g.y() >= br.y() - kBorder;
  if (top && left) return kTopLeft;
  if (bottom && right) return kBottomRight;
  if (bottom && left) return kBottomLeft;
  if (top && right) return kTopRight;
  if (left) return kLeft;
  if (right) return kRight;
  if (top) return kTop;
  if (bottom) return kBottom;
  return kInside;
}

void MainWidget::setRegionCursor(int where) {
  switch (where) {
    case kTop:
    case kBottom: setCursor(Qt::SizeVerCursor); break;
    case kLeft:
    case kRight: setCursor(Qt::SizeHorCursor); break;
    case kTopLeft:
    case kBottomRight: setCursor(Qt::SizeFDiagCursor); break;
    case kBottomLeft:
    case kTopRight: setCursor(Qt::SizeBDiagCursor); break;
    default: setCursor(Qt::ArrowCursor); break;
  }
}

// Moves the edge or edges named by region to the cursor. Top and left follow only while the
// remaining size stays above the minimum. For example, with the bottom at 700 and a minimum height
// of 600, the top moves only for cursor y below 100.
void MainWidget::resizeFromEdge(const QPoint& g) {
  QRect r = geometry();
  const QPoint tl = r.topLeft();
  const QPoint br = r.bottomRight();
  switch (region) {
    case kTop:
      if (br.y() - g.y() > minimumHeight()) r.setTop(g.y());
      break;
    case kBottom: r.setBottom(g.y()); break;
    case kLeft:
      if (br.x() - g.x() > minimumWidth()) r.setLeft(g.x());
      break;
    case kRight: r.setRight(g.x()); break;
    case kTopLeft:
      if (br.x() - g.x() > minimumWidth()) r.setLeft(g.x());
      if (br.y() - g.y() > minimumHeight()) r.setTop(g.y());
      break;
    case kTopRight:
      r.setRight(g.x());
      r.setTop(g.y());
      break;
    case kBottomLeft:
      r.setLeft(g.x());
      r.setBottom(g.y());
      break;
    case kBottomRight:
      r.setBottomRight(g);
      break;
    // Inside or any other region has nothing to resize.
    default: return;
  }
  (void)tl;
  setGeometry(r);
}

void MainWidget::mousePressEvent(QMouseEvent* event) {
  // Holds the render thread while a button is down; the release handler lifts the hold.
  sdlRenderThread().setHold(true);
  if (event->button() == Qt::LeftButton) {
    pressed = true;
    // Remembers where in the frame the press landed, so dragging keeps that point under the
    // cursor.
    if (region == kInside) dragOffset = event->globalPos() - frameGeometry().topLeft();
  }
  QWidget::mousePressEvent(event);
}

void MainWidget::mouseMoveEvent(QMouseEvent* event) {
  const QPoint g = event->globalPos();
  // In full screen the bars are hidden and reappear only while the cursor is within a bar's height
  // of the screen's top or bottom edge; raise keeps them above the video area.
  if (isFullScreen()) {
    // Falls back to the window's own geometry when no screen is associated.
    const QRect screenRect = screen() != nullptr ? screen()->geometry() : geometry();
    if (g.y() - screenRect.top() <= title->height()) {
      title->show();
      title->raise();
    } else {
      title->hide();
    }
    if (screenRect.bottom() - g.y() <= ctrl->height()) {
      ctrl->show();
      ctrl->raise();
    } else {
      ctrl->hide();
    }
  }
  // Without a press the move only updates the region and cursor, so a drag uses the region found
  // just before the press.
  if (!pressed) {
    region = regionAt(g);
    setRegionCursor(region);
  } else if (event->buttons() & Qt::LeftButton) {
    if (region == kInside) {
      move(g - dragOffset);
    } else {
      resizeFromEdge(g);
    }
  }
  QWidget::mouseMoveEvent(event);
}

void MainWidget::mouseReleaseEvent(QMouseEvent* event) {
  sdlRenderThread().setHold(false);
  if (event->button() == Qt::LeftButton) {
    pressed = false;
    if (region != kInside) {
      releaseMouse();
      setCursor(Qt::ArrowCursor);
    }
  }
  // A window dropped above the work area could no longer be grabbed by its
  // title bar: bring its top back to the area's top.
  if (QScreen* s = screen()) {
    const QRect area = s->availableGeometry();
    if (y() < area.top()) move(x(), area.top());
  }
  QWidget::mouseReleaseEvent(event);
}

// A double-click on the visible title bar maximises or restores, depending on which of the max and
// restore buttons is showing; anywhere else toggles full screen.
void MainWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (title->geometry().contains(event->pos()) && title->isVisible()) {
    if (title->maxButton->isVisible()) {
      slotMax();
    } else {
      slotRestoreMax();
    }
  } else {
    slotFullScreen();
  }
}

void MainWidget::contextMenuEvent(QContextMenuEvent* event) {
  // Right-clicks on buttons or sliders inside the title or bottom bar get no menu; everywhere else
  // the main menu opens at the cursor.
  QWidget* child = childAt(event->pos());
  if (child != nullptr && (title->isAncestorOf(child) || ctrl->isAncestorOf(child)) &&
      (qobject_cast<PushButton*>(child) != nullptr || qobject_cast<QSlider*>(child) != nullptr)) {
    return;
  }
  menuMain->exec(event->globalPos());
}

// Accepts only drags that carry URIs; dropEvent then uses just the first one, and only if it is a
// local file path.
void MainWidget::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasFormat(QStringLiteral("text/uri-list"))) event->acceptProposedAction();
}

void MainWidget::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty()) return;
  const QString path = urls.first().toLocalFile();
  if (!path.isEmpty()) Play(path);
}

bool MainWidget::handleKey(QKeyEvent* key) {
  // Keeps only Shift, Ctrl and Alt from the modifiers and ORs them into the key code, so cases can
  // match combinations such as Qt::ALT | Qt::Key_F4. Plain F4 and Alt+F4 differ only by the Alt
  // bit.
  const int combo = key->key() | (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
  switch (combo) {
    case Qt::Key_F3: slotOpen(); return true;
    case Qt::Key_F4: Stop(); return true;
    case Qt::Key_F1: about->exec(); return true;
    case Qt::ALT | Qt::Key_F4: close(); return true;
    case Qt::Key_Space: slotOpen(); return true;
    case Qt::Key_PageUp: Previous(); return true;
    case Qt::Key_PageDown: Next(); return true;
    case Qt::SHIFT | Qt::Key_Greater: slotVolSync(100); return true;
    case Qt::SHIFT | Qt::Key_Less: slotVolSync(-100); return true;
    case Qt::SHIFT | Qt::Key_Question: slotVolSyncReset(); return true;
    // Escape leaves full screen through slotFullScreen, which stays put under the full-screen-plus
    // lock; otherwise it minimises the window.
    case Qt::Key_Escape:
      if (isFullScreen()) {
        slotFullScreen();
      } else {
        showMinimized();
      }
      return true;
    // Arrow keys are consumed without action, so returning true keeps them from the watched
    // object, such as a focused slider.
    case Qt::Key_Right:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Down: return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: slotFullScreen(); return true;
    // Checks only the plus entry first, so slotFullScreen takes its plus branch and leaves
    // actFullScreen unchecked.
    case Qt::CTRL | Qt::Key_Return:
    case Qt::CTRL | Qt::Key_Enter:
      actFullScreen->setChecked(false);
      actFullScreenPlus->setChecked(true);
      slotFullScreen();
      return true;
    case Qt::Key_I:
      actStats->toggle();  // its triggered signal does not fire on toggle
      slotStatsOverlay();
      return true;
    case Qt::Key_Z: slotSpeedNormal(); return true;
    case Qt::Key_C: slotSpeedChange(10); return true;
    // X and M are swallowed the same way as the arrows.
    case Qt::Key_X:
    case Qt::Key_M: return true;
    default: return false;
  }
}

// Returns true only for key presses in this window that handleKey consumes; everything else goes
// to the base filter.
bool MainWidget::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    // Keys typed into our own window, whichever child has the focus. Other
    // top-level windows (the file dialog, a message box, a menu) keep their
    // keys, or no file name with a "c" or a space could be typed there.
    bool ours = false;
    // Widgets are matched by their top-level window, and QWindow objects by this widget's own
    // window handle.
    if (watched->isWidgetType()) {
      ours = static_cast<QWidget*>(watched)->window() == this;
    } else if (watched->isWindowType()) {
      ours = watched == windowHandle();
    }
    if (ours && handleKey(static_cast<QKeyEvent*>(event))) return true;
  }
  return QWidget::eventFilter(watched, event);
}
