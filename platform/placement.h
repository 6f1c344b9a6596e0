// Where a window opens: at the position its layout gives, moved in as far as it must to lie within
// the available area of its screen (without the panels and docks of the desktop).
#pragma once

#include <QPoint>

class QWidget;

namespace platform {

// Moves the top-level WINDOW to WANTED, or, where it would reach past the available area of the
// screen at WANTED (the primary screen when no screen is there), just as far in as makes it fit;
// a window larger than that area keeps its top left corner in it. Call it once the window has the
// size it opens with.
void placeOnScreen(QWidget &window, QPoint wanted);

} // namespace platform
