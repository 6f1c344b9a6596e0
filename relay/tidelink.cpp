// The relay program: module start-up, the application with its icon, the window and its event
// loop; at the end the window goes first, then the modules in reverse order.
#include "application.h"
#include "ucontrol.h"
#include "uforward.h"
#include "ulflib.h"
#include "usortedq.h"
#include "usyncstream.h"
#include "utide.h"
#include "uxmlutils.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

namespace {

// SIGTERM and SIGINT close the window as the user would, so that the farewell goes out and every
// thread is stopped. The handler only writes a byte to a socket pair; the event loop reads it and
// closes the windows, also when the signal came while the window was still being made.
class CloseOnSignals {
public:
  CloseOnSignals() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0)
      return;
    writeEnd = fds_[1];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
      char byte;
      if (read(fds_[0], &byte, 1) == 1)
        QApplication::closeAllWindows();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }
  ~CloseOnSignals() {
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    notifier_.reset();
    writeEnd = -1;
    for (int fd : fds_)
      if (fd >= 0)
        close(fd);
  }
  CloseOnSignals(const CloseOnSignals &) = delete;
  CloseOnSignals &operator=(const CloseOnSignals &) = delete;

private:
  static void onSignal(int) {
    const char byte = 1;
    if (writeEnd >= 0)
      [[maybe_unused]] ssize_t ignored = write(writeEnd, &byte, 1);
  }

  static inline volatile sig_atomic_t writeEnd = -1;
  int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace

int main(int argc, char **argv) {
  // dataformat needs no start-up.
  usortedq::initialization();
  uxmlutils::initialization();
  try {
    ulflib::initialization();
  } catch (const ulflib::LoadError &error) {
    std::cerr << "tidelink: " << error.what() << '\n';
    usortedq::finalization();
    return 1;
  }
  usyncstream::initialization();
  ucontrol::initialization();
  uforward::initialization();
  utide::initialization();

  platform::Application app(argc, argv);
  app.setWindowIcon(utide::mainIcon());
  CloseOnSignals closer;
  int result;
  {
    auto window = std::make_unique<utide::TForm2>();
    window->show();
    result = app.exec();
  } // the window is destroyed here, while every module still stands

  utide::finalization();
  uforward::finalization();
  ucontrol::finalization();
  ulflib::finalization();
  usortedq::finalization();
  return result;
}
