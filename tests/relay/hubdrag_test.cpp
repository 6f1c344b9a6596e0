// Dragging local streams into the relay's hub list with the mouse, in a real window: the X
// platform under Xvfb (the offscreen platform refuses every drag), in a simulated host.
#include "core/ulflib.h"

#include "relay/utide.h"

#include "tests/e2e/drive.h"
#include "tests/relay/peers.h"

#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>

namespace {

using testpeers::LocalStream;

// Records the text of every drop on a widget, before the window handles it.
class DropText : public QObject {
public:
  explicit DropText(QWidget *target) { target->installEventFilter(this); }
  QString text;

protected:
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Drop)
      text = static_cast<QDropEvent *>(event)->mimeData()->text();
    return false;
  }
};

class HubDragTest : public testpeers::PeerTest {
protected:
  void SetUp() override {
    PeerTest::SetUp();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->Timer1->stop(); // the lists stay as the test lists them
  }
  void TearDown() override {
    PeerTest::TearDown();
    for (void *rh : members)
      ulflib::DS_CLOSEREAD(rh);
  }
  void dragStream(const char *item) {
    ASSERT_TRUE(drive::dragItem(form->lbLocStrm, item, form->lbLumenflow)) << item;
    members = form->lbLumenflowHandles;
  }
  std::vector<void *> members;
};

TEST_F(HubDragTest, StreamsDraggedFromTheLocalListBecomeMembers) {
  LocalStream a("/tmp/a", testpeers::streamHeader("a", 3));
  LocalStream b("/tmp/b", testpeers::streamHeader("b", 4));
  form->Timer1Timer();
  DropText dropped(form->lbLumenflow->viewport());

  dragStream("a.#");
  ASSERT_TRUE(testtransport::waitUntil([&] { return form->lbLumenflow->count() == 1; }));
  EXPECT_EQ(dropped.text, "a.#"); // the drag carries the item's text
  EXPECT_EQ(form->lbLumenflow->item(0)->text(), "a.#");
  EXPECT_EQ(form->windowTitle(), "DragOver");
  EXPECT_TRUE(utide::SDRAG.empty());

  dragStream("b.#");
  ASSERT_TRUE(testtransport::waitUntil([&] { return form->lbLumenflow->count() == 2; }));
  EXPECT_EQ(form->lbLumenflowHandles.size(), 2u);
  EXPECT_TRUE(testtransport::logLines() == std::vector<std::string>{""}) << "nothing refused";
  form.reset(); // the members' streams end after the window
}

TEST_F(HubDragTest, ADragThatEndsElsewhereAddsNothing) {
  LocalStream a("/tmp/a", testpeers::streamHeader("a", 3));
  form->Timer1Timer();
  const QListWidgetItem *item = form->lbLocStrm->findItems("a.#", Qt::MatchExactly).value(0);
  ASSERT_NE(item, nullptr);
  drive::mouseDrag(form->lbLocStrm->viewport(), form->lbLocStrm->visualItemRect(item).center(),
                   form->Memo1->viewport(), QPoint(40, 40));
  drive::runEvents(200);
  EXPECT_EQ(form->lbLumenflow->count(), 0);
  EXPECT_EQ(form->windowTitle(), "StartDrag"); // it never was over the hub list
  // The drag took the stream; a drop elsewhere leaves it waiting, as the arrow button would.
  EXPECT_EQ(utide::SDRAG, "a.#");
  utide::SDRAG.clear();
}

} // namespace
