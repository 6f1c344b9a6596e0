// Reelkeeper, the recorder: starts its modules in the order of their dependencies (the stream
// library is loaded before any window exists), registers its icon, runs its one window until it
// is closed, and then destroys the window before the modules are finalised in reverse order.
// SIGTERM and SIGINT close the window as the user would, so an open output file is closed whole.
#include "platform/application.h"
#include "platform/signals.h"

#include "recorder/recordermodules.h"
#include "recorder/ureelkeeper.h"

#include <memory>

// Q_INIT_RESOURCE has to stand outside every namespace.
static void registerIcon() { Q_INIT_RESOURCE(reelkeeper_icon); }

int main(int argc, char **argv) {
  if (!recordermodules::initialization("Reelkeeper"))
    return 1;

  registerIcon();
  platform::Application app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Reelkeeper"));
  QApplication::setWindowIcon(
      platform::applicationIcon(QStringLiteral(":/reelkeeper/icon/reelkeeper-%1.png")));
  platform::CloseOnSignals closer;

  int result = 0;
  {
    auto form = std::make_unique<ureelkeeper::TForm3>();
    ureelkeeper::FORM3 = form.get();
    form->show();
    result = QApplication::exec();
    form.reset(); // FormDestroy runs while the stream library is still loaded
    ureelkeeper::FORM3 = nullptr;
  }

  recordermodules::finalization();
  return result;
}
