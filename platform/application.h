// The application object, its icon, and the wrapper for handlers: an exception that leaves a
// handler is shown in the error dialog (dialogs::reportException) and the event loop goes on.
#pragma once

#include "platform/dialogs.h"

#include <QApplication>
#include <QIcon>
#include <QString>

#include <concepts>
#include <cstddef>
#include <utility>

namespace platform {

// Wraps a handler for a Qt connection (or any call from the event loop): an exception it throws is
// caught right there, before it could unwind through Qt's frames, and reported. The wrapper takes
// the arguments of the signal that the handler accepts (Qt drops the rest, as for any slot).
template <class Handler> auto guarded(Handler handler) {
  return [handler = std::move(handler)](
      auto &&...args) mutable requires std::invocable<Handler &, decltype(args)...> {
    try {
      handler(std::forward<decltype(args)>(args)...);
    } catch (...) {
      dialogs::reportException(std::current_exception());
    }
  };
}

// Connects SIGNAL of every sender in SENDERS to its handler, a method of OWNER that takes no
// arguments, wrapped in guarded().
template <class Owner, class Sender, class Signal, std::size_t N>
void connectHandlers(Owner *owner, Signal signal,
                     const std::pair<Sender *, void (Owner::*)()> (&senders)[N]) {
  for (const auto &sender : senders) {
    const auto handler = sender.second;
    QObject::connect(sender.first, signal, owner,
                     guarded([owner, handler] { (owner->*handler)(); }));
  }
}

// A program's icon: the pictures PATTERN names with "%1" standing for their size, at 16, 24, 32,
// 48 and 128 pixels.
QIcon applicationIcon(const QString &pattern);

// The programs' application object. Whatever an event handler lets escape (one not wrapped in
// guarded(), such as an overridden event method of a widget) is caught in notify() and reported,
// and the event counts as handled.
class Application : public QApplication {
public:
  Application(int &argc, char **argv);
  bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace platform
