// A driver inside the relay program for the end-to-end tests. Loaded with LD_PRELOAD into the
// real build/App/tidelink, it reads one command per line from the program's standard input, does
// to the window what the command says as a user would (clicks, typing, mouse drags) or waits for
// what the window shows, and answers each command with one line on standard output: "ok ..." or
// "fail ...". Controls are found by their names in the window's layout.
//
//   type CONTROL TEXT       clicks into the box CONTROL and types TEXT over what it holds
//   click CONTROL           clicks the button CONTROL
//   drag FROM ITEM TO       drags the item ITEM of the list FROM onto the list TO
//   wait-log LINE           until the log holds the line LINE (30 s at the most)
//   wait-item CONTROL TEXT  until the list or combo box CONTROL offers TEXT (30 s at the most)
//   caption                 "ok " and the window caption
//   log                     "log " and a line of the log, for every line, then "ok"
//   cpu                     "ok USER SYSTEM": the CPU time of the process so far, microseconds
//   close                   closes the window as its close box does; the program then ends
#include "tests/e2e/drive.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace {

constexpr int kWaitMs = 30000; // generous: a loaded machine is slow
constexpr int kPollMs = 20;

QWidget *window() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("Form2"))
      return w;
  return nullptr;
}

template <class T = QWidget> T *control(const QString &name) {
  QWidget *w = window();
  return w ? w->findChild<T *>(name) : nullptr;
}

void answer(const QString &line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  [[maybe_unused]] ssize_t ignored =
      write(STDOUT_FILENO, bytes.constData(), static_cast<size_t>(bytes.size()));
}

QStringList logLines() {
  auto *log = control<QPlainTextEdit>(QStringLiteral("Memo1"));
  return log ? log->toPlainText().split('\n') : QStringList();
}

bool offers(const QString &name, const QString &text) {
  if (auto *list = control<QListWidget>(name))
    return !list->findItems(text, Qt::MatchExactly).isEmpty();
  if (auto *box = control<QComboBox>(name))
    return box->findText(text) >= 0;
  return false;
}

// Reads the commands and carries them out one after the other; a wait holds back the commands
// that come meanwhile.
class Driver : public QObject {
public:
  Driver() : QObject(QCoreApplication::instance()), input_(STDIN_FILENO, QSocketNotifier::Read) {
    connect(&input_, &QSocketNotifier::activated, this, [this] { readInput(); });
    connect(&poll_, &QTimer::timeout, this, [this] { poll(); });
    poll_.setInterval(kPollMs);
  }

private:
  void readInput() {
    char buffer[4096];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      input_.setEnabled(false); // the test has gone; the window stays as it is
      return;
    }
    pending_.append(buffer, static_cast<int>(n));
    runPending();
  }

  void runPending() {
    for (int end = pending_.indexOf('\n'); end >= 0 && !poll_.isActive();
         end = pending_.indexOf('\n')) {
      const QString line = QString::fromUtf8(pending_.left(end));
      pending_.remove(0, end + 1);
      run(line);
    }
  }

  // Waits until DONE holds, then answers "ok"; "fail" and what FAILED says after kWaitMs.
  void waitFor(std::function<bool()> done, std::function<QString()> failed) {
    done_ = std::move(done);
    failed_ = std::move(failed);
    clock_.start();
    poll_.start();
    poll();
  }

  void poll() {
    if (done_()) {
      poll_.stop();
      answer(QStringLiteral("ok"));
    } else if (clock_.elapsed() > kWaitMs) {
      poll_.stop();
      answer("fail " + failed_());
    } else {
      return;
    }
    runPending();
  }

  void run(const QString &line) {
    const QString verb = line.section(' ', 0, 0);
    const QString first = line.section(' ', 1, 1);
    const QString rest = line.section(' ', 2);
    if (!window()) {
      answer(QStringLiteral("fail no window"));
    } else if (verb == QLatin1String("type") && control(first)) {
      drive::type(control(first), rest);
      answer(QStringLiteral("ok"));
    } else if (verb == QLatin1String("click") && control(first)) {
      drive::click(control(first));
      answer(QStringLiteral("ok"));
    } else if (verb == QLatin1String("drag") && control<QListWidget>(first) &&
               control<QListWidget>(line.section(' ', 3))) {
      const bool dragged = drive::dragItem(control<QListWidget>(first), line.section(' ', 2, 2),
                                           control<QListWidget>(line.section(' ', 3)));
      answer(dragged ? QStringLiteral("ok") : "fail no item " + line.section(' ', 2, 2));
    } else if (verb == QLatin1String("wait-log")) {
      const QString wanted = line.section(' ', 1);
      waitFor([wanted] { return logLines().contains(wanted); },
              [] {
                return "log: " +
                       logLines().mid(std::max<qsizetype>(logLines().size() - 8, 0)).join(" | ");
              });
    } else if (verb == QLatin1String("wait-item") && control(first)) {
      waitFor([first, rest] { return offers(first, rest); },
              [rest] { return "not offered: " + rest; });
    } else if (verb == QLatin1String("caption")) {
      answer("ok " + window()->windowTitle());
    } else if (verb == QLatin1String("log")) {
      for (const QString &l : logLines())
        answer("log " + l);
      answer(QStringLiteral("ok"));
    } else if (verb == QLatin1String("cpu")) {
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      const auto micros = [](const timeval &t) {
        return QString::number(qint64(t.tv_sec) * 1000000 + t.tv_usec);
      };
      answer("ok " + micros(usage.ru_utime) + " " + micros(usage.ru_stime));
    } else if (verb == QLatin1String("close")) {
      answer(QStringLiteral("ok"));
      window()->close();
    } else {
      answer("fail cannot do: " + line);
    }
  }

  QSocketNotifier input_;
  QByteArray pending_;
  QTimer poll_;
  QElapsedTimer clock_;
  std::function<bool()> done_;
  std::function<QString()> failed_;
};

// Once the application object exists: the driver starts with its event loop.
void start() {
  // Nothing the relay starts (the sanitizers' symbolizer among them) may load the driver too.
  unsetenv("LD_PRELOAD");
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { new Driver; }, Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start)
