// The application object: an exception that escapes an event handler reaches the error dialog
// and the event loop goes on. It makes its own application object, so it has a plain test main.
#include "platform/application.h"

#include "platform/dialogs.h"

#include <QEvent>
#include <QObject>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// An object whose event handler fails for one kind of event, as an overridden event method of
// a widget might.
class Fragile : public QObject {
public:
  static constexpr QEvent::Type kFail = QEvent::Type(QEvent::User + 1);
  static constexpr QEvent::Type kWork = QEvent::Type(QEvent::User + 2);
  int worked = 0;

  bool event(QEvent *e) override {
    if (e->type() == kFail)
      throw std::runtime_error("handler failed");
    if (e->type() == kWork) {
      ++worked;
      return true;
    }
    return QObject::event(e);
  }
};

TEST(Application, AnEscapedExceptionIsShownAndTheLoopGoesOn) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "application_test";
  static char *argv[] = {name, nullptr};
  platform::Application app(argc, argv);

  std::vector<std::string> shown;
  platform::dialogs::setErrorHandler([&](const std::string &text) { shown.push_back(text); });
  Fragile target;
  QCoreApplication::postEvent(&target, new QEvent(Fragile::kFail));
  QCoreApplication::postEvent(&target, new QEvent(Fragile::kWork));
  QCoreApplication::postEvent(&target, new QEvent(Fragile::kFail));
  QCoreApplication::postEvent(&target, new QEvent(Fragile::kWork));
  QCoreApplication::processEvents();
  EXPECT_EQ(shown, (std::vector<std::string>{"handler failed", "handler failed"}));
  EXPECT_EQ(target.worked, 2);
  platform::dialogs::setErrorHandler({});
}

} // namespace
