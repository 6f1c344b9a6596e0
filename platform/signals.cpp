#include "platform/signals.h"

#include <QApplication>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace platform {

namespace {

volatile sig_atomic_t writeEnd = -1;

// Only async-signal-safe work here: the event loop reads the byte and closes the windows.
void onSignal(int) {
  const char byte = 1;
  if (writeEnd >= 0) [[maybe_unused]]
    const ssize_t ignored = write(writeEnd, &byte, 1);
}

} // namespace

CloseOnSignals::CloseOnSignals() {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0)
    return;
  writeEnd = fds_[1];
  notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
    char byte;
    if (read(fds_[0], &byte, 1) == 1)
      QApplication::closeAllWindows(); // an open dialog goes too, so the window can close
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

CloseOnSignals::~CloseOnSignals() {
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGINT, SIG_DFL);
  notifier_.reset();
  writeEnd = -1;
  for (int fd : fds_)
    if (fd >= 0)
      close(fd);
}

} // namespace platform
