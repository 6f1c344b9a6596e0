// The relay program: module start-up (the window module last), the application with its icon, the
// window and its event loop; at the end the window goes first, then the modules in reverse order.
#include "platform/application.h"
#include "platform/signals.h"

#include "relay/urelaymodules.h"
#include "relay/utide.h"

#include <memory>

int main(int argc, char **argv) {
  if (!urelaymodules::initialization("tidelink"))
    return 1;
  utide::initialization();

  platform::Application app(argc, argv);
  app.setWindowIcon(utide::mainIcon());
  platform::CloseOnSignals closer;
  int result;
  {
    auto window = std::make_unique<utide::TForm2>();
    window->show();
    result = app.exec();
  } // the window is destroyed here, while every module still stands

  utide::finalization();
  urelaymodules::finalization();
  return result;
}
