// What the recorder's tests share: a private /tmp check, streams from lfsource processes and from
// exact in-test writers, a capture reader that keeps every record a stream delivers, drags of the
// window's own, the dialog seam answered by the test, and a fixture that starts the modules on a
// clean /tmp and builds the window when a test asks for it.
#pragma once

#include "core/dataformat.h"

#include "recorder/ureelkeeper.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace rectest {

// Stops the test run unless /tmp is a mount of this process's own namespace: the fixture empties
// /tmp, which must never be the machine's.
void requirePrivateTmp();

// Buffer files and inspection files left in /tmp by an earlier test go.
void clearTmp();

// Small file helpers: whether PATH names anything (a link is not followed), its whole content, and
// a plain file of CONTENT (not a stream) at PATH.
bool exists(const std::string &path);
std::string fileText(const std::string &path);
void touch(const std::string &path, const std::string &content = "not a stream");

// The header lfsource and the relay write, for constituent streams of the given "items" each:
// root "bytes" 120 + 4 x the sum, "sample_data" "bytes" 4 x the sum and "items" the sum.
std::string header(int32_t rate, const std::vector<int32_t> &childItems);
// A header of about 2.6 KB with one constituent stream: two of them merged pass the 4096 bytes of
// a header area.
std::string wideHeader();

// An lfsource process writing /tmp/NAME; stopped with SIGTERM when destroyed.
class Source {
public:
  Source(const std::string &name, int channels, int rate, double eventEvery = 0);
  ~Source();
  Source(const Source &) = delete;
  Source &operator=(const Source &) = delete;
  const std::string &item() const { return item_; } // its buffer-file name, NAME.#

private:
  pid_t pid_ = -1;
  std::string item_;
};

// The TIMESTAMPORIG of a record whose TIMESTAMPDEST is TIMESTAMP: far from it, as a peer's clock
// is from the relay's, so that a test tells which of the two a file holds.
int32_t origOf(int32_t timestamp);

// A writer of exact records on /tmp/NAME with the header text HEADER.
class Writer {
public:
  Writer(const std::string &name, const std::string &headerText, int32_t rate = 500);
  ~Writer();
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;
  // Writes a record of VALUES (BUF[0] the event code), TIMESTAMPDEST TIMESTAMP and TIMESTAMPORIG
  // origOf(TIMESTAMP), its stored image.
  void write(const std::vector<int32_t> &values, int32_t timestamp);
  char *area() const; // the stream's header area
  dataformat::LFHANDLE handle() const { return h_; }

private:
  dataformat::LFHANDLE h_;
};

// Keeps every record a stream delivers from the moment it is made on.
class Capture {
public:
  explicit Capture(const std::string &path);
  ~Capture();
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;
  void drain();
  const std::vector<dataformat::TDataArray> &records() const { return records_; }

private:
  dataformat::LFHANDLE h_;
  std::vector<dataformat::TDataArray> records_;
};

// A drag of ours from SOURCE moved onto TARGET (its drag enter): whether TARGET accepts it.
bool dragAccepted(QWidget *target, QWidget *source);
// Drops a drag of ours from SOURCE on TARGET, entering it first as a drag does (the drop goes to
// the control that accepted the drag), and lets the window handle it.
void dropOn(QWidget *target, QWidget *source);

// Runs the event loop until DONE holds or MS milliseconds have passed; returns DONE().
bool waitUntil(const std::function<bool()> &done, int ms = 5000);
// Runs the event loop for MS milliseconds.
void runFor(int ms);

// The dialog seam, answered by the test while it lives.
class Dialogs {
public:
  Dialogs();
  ~Dialogs();
  Dialogs(const Dialogs &) = delete;
  Dialogs &operator=(const Dialogs &) = delete;
  std::vector<std::string> errors;    // every text of the error dialog
  std::vector<std::string> questions; // every yes/no question
  bool answer = true;                 // the answer to every question
  std::string saveName;               // what the save dialog returns ("" cancels)
  std::string filter, suffix;         // what the save dialog was shown with, last time
};

// The modules started as the program starts them, on a clean /tmp; the window once makeForm() is
// called.
class RecorderTest : public testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Makes the window (FormCreate decides hub mode from what /tmp holds now).
  ureelkeeper::TForm3 &makeForm();
  // Lists /tmp and selects ITEM in the stream list.
  void select(const std::string &item);
  // Selects ITEM as the recorded stream with the arrow button.
  void read(const std::string &item);
  // Opens NAME through "Open file", answering the dialogs as given.
  void open(const std::string &name);
  // Runs the record timer until RECS reaches N (bounded).
  bool recordUntil(int32_t recs, int ms = 10000);

  std::unique_ptr<Dialogs> dialogs;
  std::unique_ptr<ureelkeeper::TForm3> form;
  std::string library = TIDELINK_BUS_LIBRARY; // the bus library the modules load; set before SetUp
};

// True when /tmp is writable for a tiny tmpfs of our own (root in a private mount namespace).
bool canMount();

} // namespace rectest
