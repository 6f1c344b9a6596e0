// Drags between the controls of a window: a drag starts only from a left press on a source that
// then moves far enough, every such move is the drag's, a drag over a target is answered by the
// window's rule, and a drop reaches the window once the drag is over. The offscreen platform ends
// every drag at once, which is all a start needs here; drags are then the window's own drag events,
// sent to the targets.
#include "platform/dragdrop.h"

#include "platform/dialogs.h"

#include <QApplication>
#include <QDropEvent>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A control that counts the mouse moves it gets itself.
class Pad : public QWidget {
public:
  int moves = 0;

protected:
  void mouseMoveEvent(QMouseEvent *) override { ++moves; }
};

class DragDropTest : public testing::Test {
protected:
  void SetUp() override {
    platform::dialogs::setErrorHandler([this](const std::string &text) { shown.push_back(text); });
    source = new Pad;
    source->setParent(&window);
    list = new QListWidget(&window);
    drags = new platform::DragDrop(&window, Qt::MoveAction,
                                   {[this](QWidget *from) {
                                      started.push_back(from);
                                      if (failStart)
                                        throw std::runtime_error("no drag");
                                      auto *data = new QMimeData;
                                      data->setText(QStringLiteral("ours"));
                                      return data;
                                    },
                                    [this](const QDropEvent &event, QWidget *target) {
                                      asked.push_back(target);
                                      return event.mimeData()->text() == "ours";
                                    },
                                    [this](QWidget *target) { dropped.push_back(target); }});
    drags->addSource(source);
    drags->addTarget(list);
  }
  void TearDown() override { platform::dialogs::setErrorHandler({}); }

  // Sends the mouse event TYPE with BUTTON (and BUTTONS held) at AT to the source.
  void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, source->mapToGlobal(at), button, buttons, {});
    QApplication::sendEvent(source, &e);
  }
  void pressAndMove(Qt::MouseButton button, int distance) {
    mouse(QEvent::MouseButtonPress, {5, 5}, button, button);
    mouse(QEvent::MouseMove, {5, 5 + distance}, Qt::NoButton, button);
  }
  // Sends a drag enter with TEXT to the list's viewport; whether it was accepted.
  bool enter(const QString &text) {
    QMimeData data;
    data.setText(text);
    QDragEnterEvent e(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(list->viewport(), &e);
    return e.isAccepted();
  }
  // Enters the list's viewport with a drag of ours, as a drag does before its drop (which goes to
  // the control that accepted the drag), and drops one with TEXT; whether the drop was accepted.
  bool drop(const QString &text) {
    EXPECT_TRUE(enter("ours"));
    QMimeData data;
    data.setText(text);
    QDropEvent e(QPointF(5, 5), Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(list->viewport(), &e);
    return e.isAccepted();
  }

  QWidget window;
  Pad *source = nullptr;
  QListWidget *list = nullptr;
  platform::DragDrop *drags = nullptr;
  bool failStart = false;
  std::vector<QWidget *> started, asked, dropped;
  std::vector<std::string> shown;
};

TEST_F(DragDropTest, ALeftPressThatMovesFarEnoughStartsADragAndTheMovesAreTheDrags) {
  pressAndMove(Qt::LeftButton, QApplication::startDragDistance() - 1);
  EXPECT_TRUE(started.empty());
  mouse(QEvent::MouseMove, {5, 5 + QApplication::startDragDistance()}, Qt::NoButton,
        Qt::LeftButton);
  EXPECT_EQ(started, std::vector<QWidget *>{source});
  EXPECT_EQ(source->moves, 0) << "the control never saw the moves of the pressed button";
  // The drag is over: further moves with the button down start none and go to the control.
  mouse(QEvent::MouseMove, {5, 40}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(started.size(), 1u);
  EXPECT_EQ(source->moves, 1);
}

TEST_F(DragDropTest, OnlyTheLeftButtonStartsADrag) {
  pressAndMove(Qt::RightButton, 40);
  mouse(QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonPress, {5, 5}, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
  mouse(QEvent::MouseMove, {5, 40}, Qt::NoButton, Qt::LeftButton | Qt::RightButton);
  EXPECT_TRUE(started.empty());
}

TEST_F(DragDropTest, AReleaseEndsThePress) {
  mouse(QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton, Qt::NoButton);
  mouse(QEvent::MouseMove, {5, 40}, Qt::NoButton, Qt::LeftButton);
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(source->moves, 1);
}

TEST_F(DragDropTest, AStartThatFailsIsShownAndStartsNoDrag) {
  failStart = true;
  pressAndMove(Qt::LeftButton, 40);
  EXPECT_EQ(started.size(), 1u);
  EXPECT_EQ(shown, std::vector<std::string>{"no drag"});
}

TEST_F(DragDropTest, TheRuleAnswersADragOverTheTargetList) {
  EXPECT_TRUE(enter("ours"));
  EXPECT_FALSE(enter("theirs"));
  EXPECT_EQ(asked, (std::vector<QWidget *>{list, list})) << "the list is asked, not its viewport";
  EXPECT_TRUE(list->acceptDrops());
  EXPECT_TRUE(list->viewport()->acceptDrops());
}

TEST_F(DragDropTest, ADropReachesTheWindowOnceTheDragIsOverAndARefusedOneNever) {
  EXPECT_FALSE(drop("theirs")) << "the rule is asked again on the drop";
  EXPECT_TRUE(drop("ours"));
  EXPECT_TRUE(dropped.empty()) << "not inside the drag";
  QCoreApplication::processEvents();
  EXPECT_EQ(dropped, std::vector<QWidget *>{list});
}

} // namespace
