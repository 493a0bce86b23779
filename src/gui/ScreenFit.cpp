#include "ScreenFit.h"

#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>

QRect FitRect(const QRect& wanted, const QRect& available) {
  if (available.isEmpty()) return wanted;
  const int width = std::min(wanted.width(), available.width());
  const int height = std::min(wanted.height(), available.height());
  // The width is cut first, so the upper bound cannot drop below the left edge: in an area 1000
  // wide from 0, a 300 wide window wanted at 900 goes to 700.
  const int x =
      std::clamp(wanted.x(), available.left(), available.left() + available.width() - width);
  const int y =
      std::clamp(wanted.y(), available.top(), available.top() + available.height() - height);
  return {x, y, width, height};
}

QRect PlacedGeometry(const QRect& available, const QMargins& frame, const QRect& wantedFrame,
                     const QSize& smallest) {
  const QSize border(frame.left() + frame.right(), frame.top() + frame.bottom());
  QRect wanted = wantedFrame;
  wanted.setSize(wanted.size().expandedTo(smallest + border));
  const QRect placed = FitRect(wanted, available);
  // What cannot shrink further overhangs at the right and the bottom: the
  // title bar and the menus stay reachable.
  QRect outer(placed.topLeft(), placed.size().expandedTo(smallest + border));
  return outer.marginsRemoved(frame);
}

QMargins FrameMargins(const QWidget* window) {
  const QRect outer = window->frameGeometry();
  const QRect inner = window->geometry();
  return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
          outer.bottom() - inner.bottom()};
}

namespace {

// Places a window again whenever the margins of its frame change, which they
// do once the window manager has framed it: before that Qt counts no frame.
class TScreenFitter : public QObject {
 public:
  TScreenFitter(QWidget* window, const QRect& wanted)
      : QObject(window), window_(window), wanted_(wanted) {
    window->installEventFilter(this);
  }

  void Place() {
    if (window_->isMaximized() || window_->isFullScreen()) return;
    const QScreen* screen = window_->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    margins_ = FrameMargins(window_);
    // A window cannot be made smaller than its layout allows: fit what it will be.
    const QSize smallest = window_->minimumSizeHint().expandedTo(window_->minimumSize());
    const QRect placed = PlacedGeometry(available, margins_, wanted_, smallest);
    window_->resize(placed.size());
    // move() places the frame's corner, whatever the frame turns out to be.
    window_->move(placed.topLeft() - QPoint(margins_.left(), margins_.top()));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_) {
      switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
          if (FrameMargins(window_) != margins_) Place();
          break;
        default:
          break;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* window_;
  QRect wanted_;  // the outer rectangle
  QMargins margins_;
};

}  // namespace

void FitToScreen(QWidget* window, const QRect& wantedFrame) {
  // One fitter per window: a later placement replaces the earlier one.
  for (QObject* child : window->children())
    if (auto* old = dynamic_cast<TScreenFitter*>(child)) delete old;
  auto* fitter = new TScreenFitter(window, wantedFrame);
  fitter->Place();
}
