// Windows placed where they were designed to go, as far as the screen allows,
// frame included: a scale factor of 2 halves the room a screen gives in
// device-independent pixels, and a window manager adds a title bar and borders
// that are known only once the window is shown.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// wanted moved (and, where it is larger, shrunk) into available: kept as it is
// when it fits, otherwise as near its place as the room allows.
QRect FitRect(const QRect& wanted, const QRect& available);

// The geometry of a window inside its frame (what QWidget::geometry() holds)
// whose frame, with these margins, lies inside available: wantedFrame where it
// fits, else moved and shrunk, but never below smallest (the window's least
// inner size); a window that cannot shrink so far keeps its top left corner
// on the screen.
QRect PlacedGeometry(const QRect& available, const QMargins& frame, const QRect& wantedFrame,
                     const QSize& smallest = {});

// The margins the window system gives the window's frame (none before it is
// shown under a window manager).
QMargins FrameMargins(const QWidget* window);

// Places a top-level window by its outer (frame) rectangle, fitted into the
// available area of its screen, and again when the window system first tells
// the frame's margins, so that neither its title bar nor its bottom edge lies
// off the screen.
void FitToScreen(QWidget* window, const QRect& wantedFrame);
