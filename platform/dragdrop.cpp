#include "platform/dragdrop.h"

#include "platform/application.h"

#include <QAbstractScrollArea>
#include <QDrag>
#include <QDropEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace platform {

namespace {

// Where the mouse and drag events of CONTROL go.
QWidget *eventsOf(QWidget *control) {
  auto *area = qobject_cast<QAbstractScrollArea *>(control);
  return area ? area->viewport() : control;
}

} // namespace

DragDrop::DragDrop(QWidget *window, Qt::DropAction action, Rules rules)
    : QObject(window), action_(action), rules_(std::move(rules)) {}

DragDrop::Control &DragDrop::watch(QWidget *control) {
  const auto known = std::find_if(controls_.begin(), controls_.end(),
                                  [control](const Control &c) { return c.widget == control; });
  if (known != controls_.end())
    return *known;
  QWidget *events = eventsOf(control);
  events->installEventFilter(this);
  return controls_.emplace_back(Control{control, events});
}

void DragDrop::addSource(QWidget *control) { watch(control).source = true; }

void DragDrop::addTarget(QWidget *control) {
  watch(control).target = true;
  control->setAcceptDrops(true);
  eventsOf(control)->setAcceptDrops(true);
}

bool DragDrop::eventFilter(QObject *watched, QEvent *event) {
  const auto c = std::find_if(controls_.begin(), controls_.end(),
                              [watched](const Control &k) { return k.events == watched; });
  if (c == controls_.end())
    return QObject::eventFilter(watched, event);
  switch (event->type()) {
  case QEvent::MouseButtonPress:
    if (c->source) {
      const auto *e = static_cast<QMouseEvent *>(event);
      pressedOn_ = e->button() == Qt::LeftButton ? c->widget : nullptr;
      pressedAt_ = e->position().toPoint();
    }
    break; // a list still selects the item pressed
  case QEvent::MouseMove: {
    const auto *e = static_cast<QMouseEvent *>(event);
    if (pressedOn_ != c->widget || !(e->buttons() & Qt::LeftButton))
      break;
    if ((e->position().toPoint() - pressedAt_).manhattanLength() >=
        QApplication::startDragDistance()) {
      pressedOn_ = nullptr;
      startDrag(c->widget);
    }
    return true;
  }
  case QEvent::MouseButtonRelease:
    pressedOn_ = nullptr;
    break;
  case QEvent::DragEnter:
  case QEvent::DragMove:
    if (c->target) {
      answer(*static_cast<QDropEvent *>(event),
             c->widget); // a drag-enter event is a drag-move one too
      return true;
    }
    break;
  case QEvent::Drop:
    if (c->target) {
      if (answer(*static_cast<QDropEvent *>(event), c->widget)) {
        QWidget *target = c->widget;
        QTimer::singleShot(0, this, guarded([this, target] { rules_.dropped(target); }));
      }
      return true;
    }
    break;
  default:
    break;
  }
  return QObject::eventFilter(watched, event);
}

void DragDrop::startDrag(QWidget *source) {
  QMimeData *data = nullptr;
  guarded([&] { data = rules_.start(source); })();
  if (!data)
    return;
  auto *drag = new QDrag(source); // deleted by Qt once the drag is over
  drag->setMimeData(data);
  drag->exec(action_);
}

bool DragDrop::answer(QDropEvent &event, QWidget *target) {
  bool accept = false;
  guarded([&] { accept = rules_.mayLand(event, target); })();
  if (accept)
    event.acceptProposedAction();
  else
    event.ignore();
  return accept;
}

} // namespace platform
