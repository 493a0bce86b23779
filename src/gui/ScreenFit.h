// Windows placed where they were designed to go, as far as the screen allows: a
// scale factor of 2 halves the room a screen gives in device-independent pixels.
#pragma once

#include <QRect>

class QWidget;

// wanted moved (and, where it is larger, shrunk) into available: kept as it is
// when it fits, otherwise as near its place as the room allows.
QRect FitRect(const QRect& wanted, const QRect& available);

// Places a top-level window by its outer (frame) rectangle, fitted into the
// available area of its screen; the frame counts once the window is shown.
void PlaceWindow(QWidget* window, const QRect& wantedFrame);
