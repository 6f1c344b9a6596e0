// Drag and drop with the mouse in a real window: the X platform under Xvfb, where Qt's drags run
// (the offscreen platform of the other window tests refuses every drag).
#include "recorder/ureelkeeper.h"

#include "tests/recorder/recorder_support.h"

#include <QTest>

using namespace ureelkeeper;
using rectest::RecorderTest;

namespace {

QPoint itemCentre(QListWidget *list, int row) {
  return list->visualItemRect(list->item(row)).center();
}

// Presses the left button at FROM on FROMWIDGET, moves far enough to start a drag, and lets the
// drag's own event loop carry the mouse to TO on TOWIDGET and release it there.
void mouseDrag(QWidget *fromWidget, QPoint from, QWidget *toWidget, QPoint to) {
  QTimer::singleShot(100, [=] {
    QTest::mouseMove(toWidget, to);
    QTimer::singleShot(50, [=] { QTest::mouseRelease(toWidget, Qt::LeftButton, {}, to); });
  });
  QTest::mousePress(fromWidget, Qt::LeftButton, {}, from);
  QTest::mouseMove(fromWidget, from + QPoint(0, QApplication::startDragDistance() + 4));
  rectest::runFor(50); // the drop is handled once the drag is over
}

class DragTest : public RecorderTest {
protected:
  TForm3 &shownForm() {
    TForm3 &f = makeForm();
    f.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&f));
    f.Timer1->stop(); // the list stays as the test lists it
    f.Timer1Timer();
    return f;
  }
  int row(const char *item) {
    const auto found = form->lbStreams->findItems(item, Qt::MatchExactly);
    return found.isEmpty() ? -1 : form->lbStreams->row(found.first());
  }
  void dragStream(const char *item, QWidget *to, QPoint at) {
    ASSERT_GE(row(item), 0) << item;
    mouseDrag(form->lbStreams->viewport(), itemCentre(form->lbStreams, row(item)), to, at);
  }
};

} // namespace

TEST_F(DragTest, AStreamDraggedOntoTheRecordingAreaIsRead) {
  rectest::Source eeg("eeg1", 11, 500);
  rectest::Writer other("other", rectest::header(250, {7}));
  TForm3 &f = shownForm();
  dragStream("eeg1.#", f.GroupBox4, QPoint(200, 200));
  ASSERT_TRUE(rectest::waitUntil([] { return HRREC != nullptr; }, 3000));
  EXPECT_EQ(f.gbOpenFile->title().toStdString(), "Reading from /tmp/eeg1");
  EXPECT_EQ(f.EditChNmb->text().toStdString(), "11");
  EXPECT_TRUE(SDRAG.empty());

  // A second stream dragged there is refused; its name stays pending.
  dataformat::LFHANDLE first = HRREC;
  dragStream("other.#", f.GroupBox4, QPoint(200, 200));
  EXPECT_EQ(HRREC, first);
  EXPECT_EQ(SDRAG, "other.#");
  EXPECT_EQ(f.EditSRate->text().toStdString(), "500");
}

TEST_F(DragTest, StreamsDraggedOntoTheHubListBecomeMembersAndTheHubCanBeDraggedToRecord) {
  rectest::Writer a("a", rectest::header(500, {5}));
  rectest::Writer b("b", rectest::header(500, {7}));
  TForm3 &f = shownForm();
  dragStream("a.#", f.lbLumenflow->viewport(), QPoint(40, 20));
  ASSERT_TRUE(rectest::waitUntil([&] { return f.lbLumenflow->count() == 1; }, 3000));
  dragStream("b.#", f.lbLumenflow->viewport(), QPoint(40, 40));
  ASSERT_TRUE(rectest::waitUntil([&] { return f.lbLumenflow->count() == 2; }, 3000));
  EXPECT_TRUE(dialogs->errors.empty());

  // The hub list refuses a drag from itself ...
  mouseDrag(f.lbLumenflow->viewport(), itemCentre(f.lbLumenflow, 0), f.lbLumenflow->viewport(),
            QPoint(40, 60));
  EXPECT_EQ(f.lbLumenflow->count(), 2);
  // ... and such a drag, dropped on the recording area, records the hub stream.
  mouseDrag(f.lbLumenflow->viewport(), itemCentre(f.lbLumenflow, 0), f.GroupBox4, QPoint(200, 200));
  ASSERT_TRUE(rectest::waitUntil([] { return HRREC != nullptr; }, 3000));
  EXPECT_EQ(f.gbOpenFile->title().toStdString(), "Reading from /tmp/Lumenflow");
}
