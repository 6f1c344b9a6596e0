#include "platform/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace platform {

namespace {

// The start of a span of LENGTH at WANTED, moved in to end within [LOW, HIGH) and not to begin
// before LOW.
int within(int wanted, int length, int low, int high) {
  return std::max(low, std::min(wanted, high - length));
}

} // namespace

void placeOnScreen(QWidget &window, QPoint wanted) {
  const QScreen *screen = QGuiApplication::screenAt(wanted);
  // Qt always has a primary screen (a stand-in one while none is connected).
  const QRect area = (screen ? screen : QGuiApplication::primaryScreen())->availableGeometry();
  const QSize size = window.frameGeometry().size();
  window.move(within(wanted.x(), size.width(), area.left(), area.left() + area.width()),
              within(wanted.y(), size.height(), area.top(), area.top() + area.height()));
}

} // namespace platform
