// Reelkeeper, the recorder: starts its modules in the order of their dependencies (the stream
// library is loaded before any window exists), registers its icon, runs its one window until it
// is closed, and then destroys the window before the modules are finalised in reverse order.
// SIGTERM and SIGINT close the window as the user would, so an open output file is closed whole.
#include "application.h"
#include "ulflib.h"
#include "ureelkeeper.h"
#include "usortedq.h"
#include "usyncstream.h"
#include "uxmlutils.h"

#include <QIcon>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

// Q_INIT_RESOURCE has to stand outside every namespace.
static void registerIcon() { Q_INIT_RESOURCE(reelkeeper_icon); }

namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop reads the byte and closes the window.
void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

void closeOnSignals(QObject *owner) {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("Reelkeeper: no pipe for SIGTERM and SIGINT");
    return;
  }
  auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
    char bytes[16];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    QApplication::closeAllWindows(); // an open dialog goes too, so the window can close
  });
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

} // namespace

int main(int argc, char **argv) {
  usortedq::initialization();
  uxmlutils::initialization();
  try {
    ulflib::initialization();
  } catch (const ulflib::LoadError &e) {
    std::fprintf(stderr, "Reelkeeper: %s\n", e.what());
    usortedq::finalization(); // what started before the binding ends in reverse
    return 1;
  }
  usyncstream::initialization();
  ureelkeeper::initialization();

  registerIcon();
  platform::Application app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Reelkeeper"));
  QIcon icon;
  for (int size : {16, 24, 32, 48, 128})
    icon.addFile(QStringLiteral(":/reelkeeper/icon/reelkeeper-%1.png").arg(size));
  QApplication::setWindowIcon(icon);

  int result = 0;
  {
    auto form = std::make_unique<ureelkeeper::TForm3>();
    ureelkeeper::FORM3 = form.get();
    closeOnSignals(form.get());
    form->show();
    result = QApplication::exec();
    form.reset(); // FormDestroy runs while the stream library is still loaded
    ureelkeeper::FORM3 = nullptr;
  }

  ureelkeeper::finalization();
  ulflib::finalization();
  usortedq::finalization();
  return result;
}
