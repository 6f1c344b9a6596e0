// Drags between the controls of one window, watched the same way in both programs. A press of the
// left button on a source control that then moves QApplication::startDragDistance() or more, with
// the button still down, starts a drag; every move while the button is down is the drag's, not
// the control's own (a list would move its selection along). A drag over a target control is
// accepted or refused by the window's rule on every move and again on the drop, and a drop is
// handed to the window once the drag is over, so that a message it shows does not run inside the
// drag. What a drag carries, where it may land and what a drop does are the window's; an exception
// from any of them is shown in the error dialog. User-interface thread only.
#pragma once

#include <QObject>
#include <QPoint>

#include <functional>
#include <vector>

class QDropEvent;
class QMimeData;
class QWidget;

namespace platform {

class DragDrop : public QObject {
public:
  struct Rules {
    // A drag starts from SOURCE: runs the window's start handler and gives what the drag carries
    // (the drag owns it). One that throws starts no drag.
    std::function<QMimeData *(QWidget *source)> start;
    // Whether the drag of EVENT may land on TARGET.
    std::function<bool(const QDropEvent &event, QWidget *target)> mayLand;
    // A drag landed on TARGET.
    std::function<void(QWidget *target)> dropped;
  };

  // Drags of ACTION between the controls of WINDOW, which owns this, by RULES.
  DragDrop(QWidget *window, Qt::DropAction action, Rules rules);

  // Drags may start from CONTROL, or land on it, or both; the mouse and drag events of a list go to
  // its viewport, which is watched in its place.
  void addSource(QWidget *control);
  void addTarget(QWidget *control);

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  struct Control {
    QWidget *widget;
    // Where its events go; matched by address alone, as the window's controls go before this.
    QObject *events;
    bool source = false;
    bool target = false;
  };
  Control &watch(QWidget *control);
  void startDrag(QWidget *source);
  // The drag event EVENT over TARGET accepted or ignored by the window's rule; true when accepted.
  bool answer(QDropEvent &event, QWidget *target);

  Qt::DropAction action_;
  Rules rules_;
  std::vector<Control> controls_;
  QWidget *pressedOn_ = nullptr; // the source the left button went down on, while it is down
  QPoint pressedAt_;
};

} // namespace platform
