#include "tests/e2e/drive.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>

namespace drive {

void runEvents(int ms) {
  QElapsedTimer clock;
  clock.start();
  // With ms at 0 no event is processed.
  while (clock.elapsed() < ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void click(QWidget *widget) { QTest::mouseClick(widget, Qt::LeftButton); }

void type(QWidget *widget, const QString &text) {
  // The keys must reach the inner line edit, which is null unless the box is editable.
  if (auto *box = qobject_cast<QComboBox *>(widget))
    widget = box->lineEdit();
  QTest::mouseClick(widget, Qt::LeftButton);
  QTest::keyClick(widget, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(widget, Qt::Key_Delete);
  QTest::keyClicks(widget, text);
}

void mouseDrag(QWidget *fromWidget, QPoint from, QWidget *toWidget, QPoint to) {
  // Once the drag runs its own loop, the hand comes in over the target in a few steps and lets go.
  constexpr int kStepMs = 40;
  const QPoint approach[] = {to + QPoint(16, 8), to + QPoint(8, 4), to};
  int when = kStepMs;
  for (const QPoint at : approach) {
    QTimer::singleShot(when, [=] { QTest::mouseMove(toWidget, at); });
    when += kStepMs;
  }
  // Moves fire at 40, 80 and 120 ms, the release at 160.
  QTimer::singleShot(when, [=] { QTest::mouseRelease(toWidget, Qt::LeftButton, {}, to); });
  QTest::mousePress(fromWidget, Qt::LeftButton, {}, from);
  // Comes after the timers are set, because a move that starts a drag returns only once the drag's
  // loop ends.
  QTest::mouseMove(fromWidget, from + QPoint(0, QApplication::startDragDistance() + 4));
  runEvents(kStepMs); // the drop is carried out by now
}

bool dragItem(QListWidget *from, const QString &item, QListWidget *to) {
  const QList<QListWidgetItem *> found = from->findItems(item, Qt::MatchExactly);
  if (found.isEmpty())
    return false;
  // Among equal texts the first match is dragged; visualItemRect gives viewport coordinates.
  const QPoint start = from->visualItemRect(found.first()).center();
  mouseDrag(from->viewport(), start, to->viewport(), to->viewport()->rect().center());
  return true;
}

} // namespace drive
