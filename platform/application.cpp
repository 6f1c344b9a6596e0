/*
 * Loads a program's icon and puts a catch-all around Qt's event delivery.
 */
#include "platform/application.h"

namespace platform {

QIcon applicationIcon(const QString &pattern) {
  QIcon icon;
  // With the pattern "app%1.png" this adds app16.png, app24.png and so on up to app128.png.
  for (int size : {16, 24, 32, 48, 128})
    icon.addFile(pattern.arg(size), QSize(size, size));
  return icon;
}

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
