// The dialog seam and guarded handlers: an exception that leaves a handler reaches the error
// dialog and the event loop goes on; the real dialogs are shown as the programs ask for them.
#include "platform/dialogs.h"

#include "platform/application.h"

#include "tests/support/bus.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace dialogs = platform::dialogs;

// Replaces the error dialog for one test and restores the real one after it.
class ErrorsCaught : public testing::Test {
protected:
  void SetUp() override {
    dialogs::setErrorHandler([this](const std::string &text) { shown.push_back(text); });
  }
  // An empty function brings the real dialog back. The handler holds a pointer to this fixture, so
  // it must be gone before the fixture is.
  void TearDown() override { dialogs::setErrorHandler({}); }
  std::vector<std::string> shown;
};

TEST_F(ErrorsCaught, AnExceptionInATimerHandlerIsShownAndTheLoopGoesOn) {
  QEventLoop loop;
  int ticks = 0;
  QTimer timer;
  timer.setInterval(1);
  // The third tick asks the loop to quit and then still throws: quit() only marks the loop to end,
  // so the handler runs on and three messages arrive for three ticks.
  QObject::connect(&timer, &QTimer::timeout, platform::guarded([&] {
    if (++ticks == 3)
      loop.quit();
    throw std::runtime_error("tick " + std::to_string(ticks) + " failed");
  }));
  // A way out after 10 s: should the ticks stop after the first exception, the test fails on its
  // counts instead of hanging.
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  timer.start();
  loop.exec();
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(shown, (std::vector<std::string>{"tick 1 failed", "tick 2 failed", "tick 3 failed"}));
}

TEST_F(ErrorsCaught, SignalArgumentsReachTheHandler) {
  QSpinBox box;
  int seen = 0;
  QObject::connect(&box, &QSpinBox::valueChanged, platform::guarded([&](int value) {
    seen = value;
    throw std::invalid_argument("bad value");
  }));
  // A handler that takes fewer arguments than the signal gives.
  int plain = 0;
  // Connected second, so it runs after the handler that throws; its count of 1 shows that the
  // exception did not keep the signal from the remaining handlers.
  QObject::connect(&box, &QSpinBox::valueChanged, platform::guarded([&] { ++plain; }));
  box.setValue(7);
  EXPECT_EQ(seen, 7);
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(shown, std::vector<std::string>{"bad value"});
}

TEST_F(ErrorsCaught, AnythingElseIsAnUnknownException) {
  QPushButton button;
  // An int is no std::exception and has no what(), so a fixed text has to stand in for the
  // message.
  QObject::connect(&button, &QPushButton::clicked, platform::guarded([] { throw 42; }));
  button.click();
  EXPECT_EQ(shown, std::vector<std::string>{"Unknown exception"});
}

TEST(DialogSeam, HandlersReplaceTheDialogsAndCanBeRestored) {
  std::string asked;
  // Setting a handler returns the one it replaces. At first there is none, so an empty function
  // comes back; the second call below returns the lambda set here.
  auto realYesNo = dialogs::setYesNoHandler([&](const std::string &t) {
    asked = t;
    return true;
  });
  EXPECT_FALSE(realYesNo);
  EXPECT_TRUE(dialogs::askYesNo("File exists, overwrite?"));
  EXPECT_EQ(asked, "File exists, overwrite?");
  auto mine = dialogs::setYesNoHandler([](const std::string &) { return false; });
  EXPECT_TRUE(mine);
  EXPECT_FALSE(dialogs::askYesNo("again?"));
  // The handlers outlive the test, so they are cleared: the RealDialogs tests need the real
  // dialogs, and the lambdas refer to local variables of this test.
  dialogs::setYesNoHandler({});

  std::string filter, suffix;
  dialogs::setSaveFileNameHandler([&](const std::string &f, const std::string &s) {
    filter = f;
    suffix = s;
    return std::string("/somewhere/rec.bdf");
  });
  EXPECT_EQ(dialogs::saveFileName("BIOSEMI files (*.bdf)", "bdf"), "/somewhere/rec.bdf");
  EXPECT_EQ(filter, "BIOSEMI files (*.bdf)");
  EXPECT_EQ(suffix, "bdf");
  dialogs::setSaveFileNameHandler({});
}

// Acts on the modal dialog that the code under test opens, from the event loop it runs.
void whenModal(std::function<void(QWidget *)> act) {
  // Must be set up before the dialog opens, as the call that opens it blocks. The timer fires
  // inside the dialog's own event loop, goes round until a modal widget is there, then stops
  // before acting so that ACT runs once, and deletes itself.
  auto *poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    if (QWidget *w = QApplication::activeModalWidget()) {
      poll->stop();
      poll->deleteLater();
      act(w);
    }
  });
  poll->start(5);
}

TEST(RealDialogs, TheQuestionIsOfTheInformationKindWithYesAndNo) {
  for (auto answer : {QMessageBox::Yes, QMessageBox::No}) {
    QMessageBox::Icon icon{};
    // Starts as "unset" so that the check for an empty title passes only if the title was really
    // read from the box.
    QString title = "unset", text;
    QMessageBox::StandardButtons buttons;
    whenModal([&](QWidget *w) {
      auto *box = qobject_cast<QMessageBox *>(w);
      ASSERT_TRUE(box);
      icon = box->icon();
      title = box->windowTitle();
      text = box->text();
      buttons = box->standardButtons();
      // The click closes the box and lets askYesNo return, so everything has to be read from the
      // box before it.
      box->button(answer)->click();
    });
    EXPECT_EQ(dialogs::askYesNo("File exists, overwrite?"), answer == QMessageBox::Yes);
    EXPECT_EQ(icon, QMessageBox::Information);
    EXPECT_EQ(title, "");
    EXPECT_EQ(text, "File exists, overwrite?");
    EXPECT_EQ(buttons, QMessageBox::Yes | QMessageBox::No);
  }
}

TEST(RealDialogs, TheErrorDialogShowsTheMessage) {
  QMessageBox::Icon icon{};
  QString text;
  whenModal([&](QWidget *w) {
    auto *box = qobject_cast<QMessageBox *>(w);
    ASSERT_TRUE(box);
    icon = box->icon();
    text = box->text();
    box->accept();
  });
  // The exception is made without being thrown; the call returns once accept() has closed the
  // dialog, and the captured values are checked after that.
  dialogs::reportException(
      std::make_exception_ptr(std::runtime_error("'x' is not a valid integer value")));
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_EQ(text, "'x' is not a valid integer value");
}

TEST(RealDialogs, TheSaveDialogAsksForAFileToSave) {
  testsupport::ScratchDir dir;
  for (bool accept : {true, false}) {
    QFileDialog::AcceptMode mode{};
    QStringList filters;
    QString suffix;
    // Starts as the opposite of what is expected, so a dialog that was never inspected fails the
    // check below.
    bool confirms = true;
    whenModal([&](QWidget *w) {
      auto *dialog = qobject_cast<QFileDialog *>(w);
      ASSERT_TRUE(dialog);
      mode = dialog->acceptMode();
      filters = dialog->nameFilters();
      suffix = dialog->defaultSuffix();
      confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
      // The settings are read before this branch, so they are checked for a cancelled dialog too,
      // which must give an empty name.
      if (!accept) {
        dialog->reject();
        return;
      }
      dialog->selectFile(QString::fromStdString(dir.path() + "rec.bdf"));
      // accept() is protected in QFileDialog, so it is called by name through the meta-object.
      QMetaObject::invokeMethod(dialog, "accept");
    });
    std::string chosen = dialogs::saveFileName("BIOSEMI files (*.bdf)", "bdf");
    EXPECT_EQ(chosen, accept ? dir.path() + "rec.bdf" : "");
    EXPECT_EQ(mode, QFileDialog::AcceptSave);
    EXPECT_EQ(filters, QStringList{"BIOSEMI files (*.bdf)"});
    EXPECT_EQ(suffix, "bdf");
    EXPECT_FALSE(confirms); // the window asks its own question
  }
}

} // namespace
