#include "platform/application.h"

namespace platform {

Application::Application(int &argc, char **argv) : QApplication(argc, argv) {}

bool Application::notify(QObject *receiver, QEvent *event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    dialogs::reportException(std::current_exception());
    return true;
  }
}

} // namespace platform
