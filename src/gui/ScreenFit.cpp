/*
 * Fits a window's outer rectangle into its screen: PlaceWindow raises the wanted size to the
 * window's minimum, lets FitRect shrink and shift it, then applies the result.
 */
#include "ScreenFit.h"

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

void PlaceWindow(QWidget* window, const QRect& wantedFrame) {
  const QScreen* screen = window->screen();
  const QRect available = screen ? screen->availableGeometry() : QRect();
  // A window cannot be made smaller than its layout allows: fit what it will be.
  const QSize frame = window->frameGeometry().size() - window->geometry().size();
  const QSize smallest = window->minimumSizeHint().expandedTo(window->minimumSize()) + frame;
  QRect wanted = wantedFrame;
  wanted.setSize(wanted.size().expandedTo(smallest));
  const QRect fitted = FitRect(wanted, available);
  // resize() takes the size without the frame while move() places the frame's corner, so only the
  // size is reduced.
  window->resize((fitted.size() - frame).expandedTo(window->minimumSize()));
  window->move(fitted.topLeft());
}
