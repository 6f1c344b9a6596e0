#include "tests/recorder/recorder_support.h"

#include "core/ulflib.h"
#include "core/usyncstream.h"
#include "core/uxmlutils.h"

#include "platform/dialogs.h"

#include "recorder/recordermodules.h"

#include "tests/support/bus.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMimeData>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace rectest {

namespace {

// readlink adds no terminating zero, so its result gives the length. An unreadable link gives an
// empty string, which requirePrivateTmp takes as unknown and not as different.
std::string link(const char *path) {
  char buf[256] = {};
  const ssize_t n = ::readlink(path, buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// The sizes are compared first, since the unsigned subtraction would wrap for a string shorter
// than TAIL.
bool endsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The parent of process PID, 0 when it cannot be read.
pid_t parentOf(pid_t pid) {
  FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f)
    return 0;
  char line[512] = {};
  const bool got = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  const char *close = got ? std::strrchr(line, ')') : nullptr; // the name may hold blanks
  int ppid = 0;
  // Skips the state letter and takes the number after it: "7 (a b) S 3" is scanned from behind the
  // ")" and gives 3.
  return close && std::sscanf(close + 1, " %*c %d", &ppid) == 1 ? ppid : 0;
}

} // namespace

void requirePrivateTmp() {
  // The wrappers unshare the mount namespace on the way to the test, so some ancestor (ctest, a
  // shell) still sits in the namespace the test left.
  const std::string mine = link("/proc/self/ns/mnt");
  bool left = false;
  for (pid_t p = ::getppid(); p > 1 && !left && !mine.empty(); p = parentOf(p)) {
    const std::string theirs = link(("/proc/" + std::to_string(p) + "/ns/mnt").c_str());
    left = !theirs.empty() && theirs != mine;
  }
  struct stat tmp {
  }, root{};
  const bool ownMount =
      ::stat("/tmp", &tmp) == 0 && ::stat("/", &root) == 0 && tmp.st_dev != root.st_dev;
  if (!left || !ownMount) {
    std::fprintf(
        stderr,
        "These tests empty /tmp: run them with a private /tmp (tests/e2e/private-tmp-run).\n");
    std::abort();
  }
}

void clearTmp() {
  DIR *d = ::opendir("/tmp");
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  while (const dirent *e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (endsWith(name, ".#") || endsWith(name, ".xml") || endsWith(name, ".bdf") ||
        endsWith(name, ".lff"))
      names.push_back(name);
  }
  ::closedir(d);
  for (const std::string &name : names)
    std::filesystem::remove("/tmp/" + name);
}

bool exists(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string fileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void touch(const std::string &path, const std::string &content) { std::ofstream(path) << content; }

std::string header(int32_t rate, const std::vector<int32_t> &childItems) {
  int32_t items = 0;
  std::string children;
  for (int32_t i : childItems) {
    items += i;
    children += "<channels items=\"" + std::to_string(i) + "\"/>";
  }
  return "<lumenflow bytes=\"" + std::to_string(120 + 4 * items) + "\" sampling_rate=\"" +
         std::to_string(rate) + "\"><stream name=\"test\"/><sample_data bytes=\"" +
         std::to_string(4 * items) + "\" items=\"" + std::to_string(items) + "\">" + children +
         "</sample_data><items value=\"" + std::to_string(items) + "\"/></lumenflow>";
}

std::string wideHeader() {
  return "<lumenflow bytes=\"140\" sampling_rate=\"500\"><sample_data bytes=\"20\" items=\"5\"><c "
         "items=\"5\" note=\"" +
         std::string(2500, 'n') + "\"/></sample_data></lumenflow>";
}

Source::Source(const std::string &name, int channels, int rate, double eventEvery)
    : item_(name + ".#") {
  const std::string program = std::string(TIDELINK_APP_DIR) + "/lfsource";
  // Its TIMESTAMPORIG lies apart from TIMESTAMPDEST as the test writers' do (origOf).
  std::vector<std::string> args = {program,         name,
                                   "--channels",    std::to_string(channels),
                                   "--rate",        std::to_string(rate),
                                   "--orig-offset", std::to_string(origOf(0))};
  if (eventEvery > 0) {
    args.push_back("--event-every");
    args.push_back(std::to_string(eventEvery));
  }
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  // Ready once its header is in place.
  const std::string file = "/tmp/" + item_;
  const bool ready = waitUntil([&] {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
      return false;
    dataformat::LFHANDLE h = ulflib::DS_OPENREAD(("/tmp/" + name).c_str());
    const bool headed =
        h && std::strstr(ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(h)), "sample_data") != nullptr;
    ulflib::DS_CLOSEREAD(h);
    return headed;
  });
  if (!ready)
    throw std::runtime_error("lfsource did not start writing " + file);
}

Source::~Source() {
  ::kill(pid_, SIGTERM);
  // Waits until the process is gone, so that it cannot still write when the next test clears /tmp.
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

int32_t origOf(int32_t timestamp) { return timestamp + 3000000; }

Writer::Writer(const std::string &name, const std::string &headerText, int32_t rate)
    : h_(ulflib::DS_OPENWRITE(("/tmp/" + name).c_str(), 0, rate)) {
  // The comparison is >= because the copy below also needs room for the terminating zero.
  if (!h_ || headerText.size() >= DS_HEADER_AREA_SIZE)
    throw std::runtime_error("cannot write the stream /tmp/" + name);
  std::memcpy(area(), headerText.c_str(), headerText.size() + 1);
}

Writer::~Writer() { ulflib::DS_CLOSEWRITE(h_); }

char *Writer::area() const { return ulflib::DS_GETXMLPTR(h_); }

void Writer::write(const std::vector<int32_t> &values, int32_t timestamp) {
  dataformat::TDataArray r{};
  r.INIT();
  r.NITEMS = static_cast<int32_t>(values.size());
  r.TIMESTAMPDEST = timestamp;
  r.TIMESTAMPORIG = origOf(timestamp);
  std::copy(values.begin(), values.end(), r.BUF);
  ulflib::DS_WRITE(h_, &r, static_cast<int32_t>(dataformat::storedImageBytes(r.NITEMS)));
}

Capture::Capture(const std::string &path) : h_(ulflib::DS_OPENREAD(path.c_str())) {
  if (!h_)
    throw std::runtime_error("cannot read " + path);
}

Capture::~Capture() { ulflib::DS_CLOSEREAD(h_); }

void Capture::drain() {
  dataformat::TDataArray r{};
  // Adds to what earlier calls kept. The signed cast makes a result with its top bit set end the
  // loop, as 0 does.
  while (static_cast<int32_t>(ulflib::DS_READ(h_, &r)) > 0)
    records_.push_back(r);
}

bool dragAccepted(QWidget *target, QWidget *source) {
  QMimeData data;
  data.setData(ureelkeeper::kDragFormat, source->objectName().toUtf8());
  QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(target, &enter);
  return enter.isAccepted();
}

void dropOn(QWidget *target, QWidget *source) {
  ASSERT_TRUE(dragAccepted(target, source));
  QMimeData data;
  data.setData(ureelkeeper::kDragFormat, source->objectName().toUtf8());
  QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &data, Qt::LeftButton, {});
  QApplication::sendEvent(target, &drop);
  runFor(20);
}

bool waitUntil(const std::function<bool()> &done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

void runFor(int ms) {
  QElapsedTimer clock;
  clock.start();
  // The limit lies a second beyond the wanted time, so that normally the condition ends the wait.
  waitUntil([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

Dialogs::Dialogs() {
  using namespace platform::dialogs;
  // The handlers hold this object's address, so the destructor must replace them. They read answer
  // and saveName when called, and a test may change both between dialogs.
  setErrorHandler([this](const std::string &text) { errors.push_back(text); });
  setYesNoHandler([this](const std::string &text) {
    questions.push_back(text);
    return answer;
  });
  setSaveFileNameHandler([this](const std::string &f, const std::string &s) {
    filter = f;
    suffix = s;
    return saveName;
  });
}

Dialogs::~Dialogs() {
  using namespace platform::dialogs;
  setErrorHandler({});
  setYesNoHandler({});
  setSaveFileNameHandler({});
}

void RecorderTest::SetUp() {
  requirePrivateTmp();
  // The merge's sample table is the program's zero-initialised global: a test starts it as fresh.
  std::memset(static_cast<void *>(usyncstream::SAMPLE), 0, sizeof usyncstream::SAMPLE);
  ASSERT_TRUE(recordermodules::initialization("recorder test", library.c_str()));
  clearTmp();
  dialogs = std::make_unique<Dialogs>();
}

void RecorderTest::TearDown() {
  form.reset();
  recordermodules::finalization();
  dialogs.reset();
}

ureelkeeper::TForm3 &RecorderTest::makeForm() {
  form = std::make_unique<ureelkeeper::TForm3>();
  // FORM3 only points to the window; form owns it.
  ureelkeeper::FORM3 = form.get();
  return *form;
}

void RecorderTest::select(const std::string &item) {
  form->Timer1Timer();
  const auto found = form->lbStreams->findItems(QString::fromStdString(item), Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1) << item << " is not listed";
  form->lbStreams->setCurrentItem(found.first());
}

void RecorderTest::read(const std::string &item) {
  select(item);
  form->BitBtn1Click();
  ASSERT_NE(ureelkeeper::HRREC, nullptr) << item << " was not selected";
}

void RecorderTest::open(const std::string &name) {
  dialogs->saveName = name;
  form->ButtonOpenClick();
}

bool RecorderTest::recordUntil(int32_t recs, int ms) {
  return waitUntil([&] { return urecording::RECS >= recs; }, ms);
}

bool canMount() { return ::geteuid() == 0; }

} // namespace rectest
