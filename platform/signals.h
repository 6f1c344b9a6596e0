// SIGTERM and SIGINT close the program's windows as the user would, so that its shut-down runs
// in order (the relay's farewell, the recorder's open file closed whole). Lives on the
// user-interface thread, after the application object exists and before the window is made, so
// that a signal during start-up is not lost.
#pragma once

#include <QSocketNotifier>

#include <memory>

namespace platform {

class CloseOnSignals {
public:
  CloseOnSignals();
  ~CloseOnSignals(); // the default actions come back
  CloseOnSignals(const CloseOnSignals &) = delete;
  CloseOnSignals &operator=(const CloseOnSignals &) = delete;

private:
  int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace platform
