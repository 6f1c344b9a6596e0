// A recorder that records without a user: the recorder's modules, its application object and its
// window as the program has them (SIGTERM and SIGINT close the window), with the stream ITEM
// chosen by the arrow button and the BDF file FILE opened and recording. Prints "recording" once
// it records; exits 3 when the window refuses a step.
//   record_child ITEM FILE
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/signals.h"

#include "recorder/recordermodules.h"
#include "recorder/ureelkeeper.h"

#include <QListWidget>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: record_child ITEM FILE\n");
    return 2;
  }
  const std::string item = argv[1], file = argv[2];
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!recordermodules::initialization("record_child", TIDELINK_BUS_LIBRARY))
    return 2;
  platform::Application app(argc, argv);
  platform::CloseOnSignals closer;
  using namespace platform::dialogs;
  setErrorHandler([](const std::string &text) {
    std::fprintf(stderr, "record_child: %s\n", text.c_str());
    std::exit(3);
  });
  setYesNoHandler([](const std::string &) { return true; });
  setSaveFileNameHandler([&](const std::string &, const std::string &) { return file; });

  int result = 0;
  {
    auto window = std::make_unique<ureelkeeper::TForm3>();
    ureelkeeper::TForm3 &form = *window;
    ureelkeeper::FORM3 = window.get();
    window->show(); // a signal closes the windows that are shown
    try {
      form.Timer1Timer();
      const auto found = form.lbStreams->findItems(QString::fromStdString(item), Qt::MatchExactly);
      if (found.size() != 1)
        throw std::runtime_error(item + " is not listed");
      form.lbStreams->setCurrentItem(found.first());
      form.BitBtn1Click();
      form.ButtonOpenClick();
      form.btnRecClick();
    } catch (const std::exception &e) {
      showError(e.what());
    }
    if (!urecording::ISRECORDING)
      showError("not recording");
    std::printf("recording\n");
    std::fflush(stdout);
    result = QApplication::exec();
    window.reset(); // FormDestroy closes the file while the stream library is loaded
    ureelkeeper::FORM3 = nullptr;
  }
  recordermodules::finalization();
  return result;
}
