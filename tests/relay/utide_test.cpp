// The relay window in a simulated host (tests/e2e/netns-run: its own network and its own /tmp)
// on the offscreen platform: the layout, the log, the window height, the start-up sweep and the
// hub-mode decision, and the order of the shut-down.
#include "relay/utide.h"

#include "core/ulflib.h"
#include "core/usortedq.h"
#include "core/uxmlutils.h"

#include "platform/files.h"

#include "relay/radiogroup.h"
#include "relay/ucontrol.h"
#include "relay/uforward.h"
#include "relay/urelaymodules.h"
#include "relay/uthreadin.h"

#include "tests/relay/transport.h"
#include "tests/support/bus.h"

#include <QRadioButton>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kHost = "10.77.0.1";
const std::string kHubFile = "/tmp/Lumenflow.#";

using testtransport::fileText;
using testtransport::OtherProcess;

// A buffer file that nobody holds any more: a stream opened and closed again, its header area
// marked with MARK.
void leaveBufferFile(const std::string &stream, const std::string &mark) {
  // Opening a stream for reading is enough to create its buffer file, and closing it leaves the
  // file on disk with no holder. The ASSERT macros return from this helper only, which is why it
  // returns void, and the calling test goes on after a failure.
  void *rh = ulflib::DS_OPENREAD(stream.c_str());
  ASSERT_NE(rh, nullptr);
  std::strcpy(ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(rh)), mark.c_str());
  ulflib::DS_CLOSEREAD(rh);
  ASSERT_TRUE(platform::files::isLeftOver(stream + ".#"));
}

// The modules start as the program starts them; every test makes its own window and leaves the
// simulated host's /tmp as it found it.
class RelayWindow : public ::testing::Test {
protected:
  // Runs once for each suite, and the parameterized fixtures derived from this one are suites of
  // their own. Both initializations must therefore bear being repeated in one process. The modules
  // come first, as the window uses them.
  static void SetUpTestSuite() {
    ASSERT_TRUE(urelaymodules::initialization("utide_test", TIDELINK_BUS_LIBRARY));
    utide::initialization();
  }

  void SetUp() override {
    // A fatal failure here skips the test body, so the sweep and the deletions of these tests do
    // not run against the /tmp of an ordinary machine.
    ASSERT_EQ(platform::TUDPBlockSocket::LocalName(), "tlhost")
        << "run through tests/e2e/netns-run";
  }

  void TearDown() override {
    // The window goes first, while the hub handles it may use are still open, and its destruction
    // has to clear FORM2. Only HRLF is closed below: HWLF was obtained from it and is not a handle
    // with an end of its own. The file is removed last.
    window.reset();
    EXPECT_EQ(utide::FORM2, nullptr);
    // The hub handles end with the process; the next test needs the hub file gone.
    if (utide::HRLF)
      ulflib::DS_CLOSEREAD(utide::HRLF);
    utide::HRLF = utide::HWLF = nullptr;
    std::error_code ignored;
    fs::remove(kHubFile, ignored);
  }

  void open() {
    // FORM2 is set here only after the constructor has returned, so the start-up work cannot count
    // on this assignment.
    window = std::make_unique<utide::TForm2>();
    utide::FORM2 = window.get();
  }

  std::vector<std::string> logLines() const {
    std::vector<std::string> lines;
    for (QTextBlock b = window->Memo1->document()->begin(); b.isValid(); b = b.next())
      if (!b.text().isEmpty() || b.next().isValid())
        lines.push_back(b.text().toStdString());
    return lines;
  }

  std::unique_ptr<utide::TForm2> window;
};

TEST_F(RelayWindow, CaptionGeometryAndHeight) {
  open();
  EXPECT_EQ(window->windowTitle(), "Tidelink");
  EXPECT_EQ(window->objectName(), "Form2");
  // At 700, 195 it would reach past the right edge of the test's 1280-pixel-wide screen: moved in
  // that far, so that "Apply" is on the screen.
  EXPECT_EQ(window->pos(), QPoint(1280 - 689, 195));
  EXPECT_TRUE(
      QRect(0, 0, 1280, 800)
          .contains(QRect(window->Button5->mapToGlobal(QPoint(0, 0)), window->Button5->size())));
  EXPECT_EQ(window->width(), 689);
  EXPECT_EQ(window->height(), 590); // the log shown, the bottom row cut off
  EXPECT_EQ(utide::FORM2, window.get());
}

TEST_F(RelayWindow, ToggleSetsTheHeight) {
  open();
  ASSERT_TRUE(window->ToggleBox1->isChecked());
  window->ToggleBox1->click();
  EXPECT_FALSE(window->ToggleBox1->isChecked());
  // The log begins at y 288, so a height of 287 ends just above it. At 590 the whole log shows, as
  // it ends at 288 + 298 = 586.
  EXPECT_EQ(window->height(), 287); // log and hub controls cut off
  window->ToggleBox1->click();
  EXPECT_EQ(window->height(), 590);
  EXPECT_EQ(window->width(), 689);
}

struct ControlCase {
  const char *name;
  const char *control;
  const char *property;
  QVariant value;
};

void PrintTo(const ControlCase &c, std::ostream *os) { *os << c.name; }

class WindowControl : public RelayWindow, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(WindowControl, HasItsLayoutValue) {
  open();
  const ControlCase &c = GetParam();
  // The control is looked up by its object name and read through Qt's property system, so one test
  // body serves every type of control. A property name that does not exist gives an invalid
  // QVariant and fails the comparison.
  auto *control = window->findChild<QObject *>(c.control);
  ASSERT_NE(control, nullptr) << c.control;
  EXPECT_EQ(control->property(c.property), c.value) << c.control << "." << c.property;
}

// These rows describe the window after its creation, not the bare layout: the hub's group is
// placed at x 461, and the log is shortened to meet it. The tops from 605 on lie below the height
// of 590, in the row that is cut off.
INSTANTIATE_TEST_SUITE_P(
    Layout, WindowControl,
    ::testing::Values(ControlCase{"ToggleText", "ToggleBox1", "text", QString("...")},
                      ControlCase{"ToggleCheckable", "ToggleBox1", "checkable", true},
                      ControlCase{"ToggleDownAtStart", "ToggleBox1", "checked", true},
                      ControlCase{"DataOutCaption", "rgForw", "title", QString("Data out")},
                      ControlCase{"DataOutWidth", "rgForw", "width", 662},
                      ControlCase{"DataInCaption", "rgUdpIn", "title", QString("Data in")},
                      ControlCase{"DataInWidth", "rgUdpIn", "width", 662},
                      ControlCase{"SendStreamLabel", "Label7", "text", QString("Send stream")},
                      ControlCase{"ToIpLabel", "Label2", "text", QString("to IP")},
                      ControlCase{"SendBoxEditable", "cbMMFs", "editable", true},
                      ControlCase{"SendBoxEmpty", "cbMMFs", "count", 0},
                      ControlCase{"AddressBoxEditable", "cbIps", "editable", true},
                      ControlCase{"AddressBoxEmpty", "cbIps", "currentText", QString("")},
                      ControlCase{"Apply", "Button5", "text", QString("Apply")},
                      ControlCase{"SentLabel", "Label3", "text", QString("sample")},
                      ControlCase{"SentCount", "lbIpPort", "text", QString("lbIpPort")},
                      ControlCase{"SentBar", "ProgressBar1", "maximum", 4096},
                      ControlCase{"LocalTimeLabel", "Label5", "text", QString("Local time (ms)")},
                      ControlCase{"DiffLabel", "Label6", "text", QString("Timestamp diff:")},
                      ControlCase{"DiffClearedAtStart", "Label1", "text", QString("")},
                      ControlCase{"ReceivedLabel", "Label4", "text", QString("sample")},
                      ControlCase{"ReceivedCount", "lbRecvBuf", "text", QString("lbIpPort")},
                      ControlCase{"ReceivedBar", "ProgressBar2", "maximum", 4096},
                      ControlCase{"InCover", "Memo3", "geometry", QRect(4, 39, 648, 24)},
                      ControlCase{"OutCover", "Memo2", "geometry", QRect(16, 64, 648, 24)},
                      ControlCase{"LogReadOnly", "Memo1", "readOnly", true},
                      ControlCase{"LogKeeps10000Lines", "Memo1", "maximumBlockCount", 10000},
                      ControlCase{"LogPlace", "Memo1", "pos", QPoint(8, 288)},
                      ControlCase{"LogHeight", "Memo1", "height", 298},
                      ControlCase{"HubCaption", "gbLumenflow", "title",
                                  QString("Merge and sync streams")},
                      ControlCase{"HubPlace", "gbLumenflow", "pos", QPoint(461, 288)},
                      ControlCase{"LocalStreamsDrag", "lbLocStrm", "dragEnabled", true},
                      ControlCase{"LocalStreamsEmpty", "lbLocStrm", "count", 0},
                      ControlCase{"DelayLabel", "Label9", "text", QString("Delay")},
                      ControlCase{"DelayMinimum", "UpDown1", "minimum", 0},
                      ControlCase{"DelayMaximum", "UpDown1", "maximum", 100},
                      ControlCase{"DelayAtStart", "UpDown1", "value", 10},
                      ControlCase{"HubListFrame", "GroupBox3", "title", QString("Lumenflow")},
                      ControlCase{"HubListEmpty", "lbLumenflow", "count", 0},
                      ControlCase{"HubBar", "ProgressBar3", "maximum", 4096},
                      ControlCase{"BufferDirectory", "edBufferDir", "text", QString("/tmp/")},
                      ControlCase{"BufferDirectoryTop", "edBufferDir", "y", 605},
                      ControlCase{"ListenPort", "edListen", "text", QString("4444")},
                      ControlCase{"ListenPortTop", "edListen", "y", 611},
                      ControlCase{"Listen", "Button1", "text", QString("Listen")},
                      ControlCase{"ListenTop", "Button1", "y", 613}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RelayWindow, LogIsNavyWithLimeText) {
  open();
  const QPalette p = window->Memo1->palette();
  EXPECT_EQ(p.color(QPalette::Base), QColor(0, 0, 128));
  EXPECT_EQ(p.color(QPalette::Text), QColor(0, 255, 0));
  // Forty wide characters in one line make sure that there are text pixels to find near the top,
  // while the lower right corner stays background.
  window->SHOWMSG(std::string(40, '#'));
  const QImage shot = window->Memo1->grab().toImage();
  EXPECT_EQ(QColor(shot.pixel(shot.width() - 20, shot.height() - 20)), QColor(0, 0, 128));
  bool lime = false;
  // Smoothed glyph edges mix lime with navy, so the search accepts any strongly green pixel with
  // little red instead of the exact color. It stops at the first one within the top 30 rows.
  for (int x = 0; x < shot.width() && !lime; ++x)
    for (int y = 0; y < 30 && !lime; ++y)
      lime = QColor(shot.pixel(x, y)).green() > 200 && QColor(shot.pixel(x, y)).red() < 80;
  EXPECT_TRUE(lime) << "no lime text in the log";
}

TEST_F(RelayWindow, TimersOfTheLayout) {
  open();
  EXPECT_EQ(window->Timer1->interval(), 100);
  EXPECT_TRUE(window->Timer1->isActive()); // switched on by the creation
  EXPECT_EQ(window->Timer2->interval(), 50);
  EXPECT_FALSE(window->Timer2->isActive());
  EXPECT_EQ(window->TimerLF->interval(), 25);
  EXPECT_FALSE(window->TimerLF->isActive());
  // As children of the window the timers are deleted with it, so none can fire into a window that
  // is gone.
  for (QTimer *t : {window->Timer1, window->Timer2, window->TimerLF})
    EXPECT_EQ(t->parent(), window.get());
}

TEST_F(RelayWindow, ResourcesAreCompiledIn) {
  open();
  const QList<QSize> sizes = utide::mainIcon().availableSizes();
  for (int s : {16, 24, 32, 48, 128})
    EXPECT_TRUE(sizes.contains(QSize(s, s))) << s;
  EXPECT_FALSE(window->BitBtn1->icon().isNull());
}

TEST_F(RelayWindow, RadioGroupsHoldTenItemsInOneRowUnderTheirCovers) {
  open();
  for (utide::RadioGroup *group : {window->rgForw, window->rgUdpIn}) {
    SCOPED_TRACE(group->objectName().toStdString());
    EXPECT_EQ(group->itemIndex(), -1);
    // The division drops the remainder: 662 / 10 = 66. The items stand 8 pixels into their
    // columns, from x 8 for the first to x 602 for the last.
    const int column = group->width() / 10; // 66
    for (int i = 0; i < utide::RadioGroup::kItems; ++i) {
      QRadioButton *item = group->item(i);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->text(), "");
      EXPECT_EQ(item->x(), column * i + 8);
      EXPECT_EQ(item->y(), group->itemsTop());
    }
  }
  // At start each cover lies over all ten items of its group.
  const QRect inRow =
      window->rgUdpIn->item(0)->geometry().united(window->rgUdpIn->item(9)->geometry());
  EXPECT_TRUE(window->Memo3->geometry().contains(inRow.topLeft()));
  // Memo2 is placed in window coordinates, so the items of its group must be mapped there first.
  // Memo3 above is compared directly with positions inside its own group.
  const QPoint outFirst = window->rgForw->item(0)->mapTo(window.get(), QPoint(0, 0));
  const QPoint outLast = window->rgForw->item(9)->mapTo(window.get(), QPoint(0, 0));
  EXPECT_TRUE(window->Memo2->geometry().contains(outFirst));
  EXPECT_TRUE(window->Memo2->geometry().contains(outLast));
  // QRect::bottom() is the last row inside, top + height - 1, here 64 + 24 - 1 = 87. Row 23 of an
  // item is its 24th row, so the cover ends level with the items.
  EXPECT_EQ(window->Memo2->geometry().bottom(),
            window->rgForw->item(0)->mapTo(window.get(), QPoint(0, 23)).y());
}

TEST_F(RelayWindow, RadioGroupSelection) {
  open();
  utide::RadioGroup *group = window->rgUdpIn;
  std::vector<int> clicks;
  QObject::connect(group, &utide::RadioGroup::itemClicked,
                   [&](int index) { clicks.push_back(index); });
  group->setItemIndex(3);
  EXPECT_EQ(group->itemIndex(), 3);
  group->setItemIndex(-1);
  EXPECT_EQ(group->itemIndex(), -1);
  group->setItemIndex(9);
  // The valid range is -1 for no selection and 0 to 9 for the items. A refused index must leave
  // the selection as it was, which the check for 9 below shows.
  EXPECT_THROW(group->setItemIndex(10), std::out_of_range);
  EXPECT_THROW(group->setItemIndex(-2), std::out_of_range);
  EXPECT_EQ(group->itemIndex(), 9);
  EXPECT_TRUE(clicks.empty()); // selections made by code are no clicks

  // click() acts as the user would: it moves the selection and emits itemClicked once, unlike
  // setItemIndex.
  group->item(2)->click();
  EXPECT_EQ(group->itemIndex(), 2);
  EXPECT_EQ(clicks, std::vector<int>{2});
  group->setTitle("Data in: port 4801 -> /tmp/eeg1");
  EXPECT_EQ(group->title(), "Data in: port 4801 -> /tmp/eeg1");
}

struct LogCase {
  const char *name;
  std::string text;
  QString shown;
};

void PrintTo(const LogCase &c, std::ostream *os) { *os << c.name; }

class LogLine : public RelayWindow, public ::testing::WithParamInterface<LogCase> {};

// Whatever a peer puts into a text, one SHOWMSG is one line of the log.
TEST_P(LogLine, OneCallOneLine) {
  open();
  // Clearing leaves one empty block, which the first message fills. Three messages therefore give
  // exactly three blocks, and a fourth would mean that a text had broken its line.
  window->Memo1->clear();
  window->SHOWMSG("before");
  window->SHOWMSG(GetParam().text);
  window->SHOWMSG("after");
  EXPECT_EQ(window->Memo1->document()->blockCount(), 3);
  EXPECT_EQ(window->Memo1->document()->findBlockByNumber(1).text(), GetParam().shown);
}

// A control byte c is shown as the character 0x2400 + c, so 0x0A becomes 0x240A; 0x7F has its own
// sign, 0x2421. Other line breaks and bytes that are not UTF-8 become 0xFFFD. Some literals are
// split because a hex escape would take the following b or e as a further digit, and the zero byte
// needs the explicit length 3.
INSTANTIATE_TEST_SUITE_P(
    Texts, LogLine,
    ::testing::Values(
        LogCase{"Plain", "Welcome,10.77.0.2", "Welcome,10.77.0.2"}, LogCase{"Empty", "", ""},
        LogCase{"LineFeed", "x\nWelcome,6.6.6.6", QString("x") + QChar(0x240A) + "Welcome,6.6.6.6"},
        LogCase{"CarriageReturn", "a\rb", QString("a") + QChar(0x240D) + "b"},
        LogCase{"Escape", "\x1b[31mred", QChar(0x241B) + QString("[31mred")},
        LogCase{"Delete", "a\x7f", QString("a") + QChar(0x2421)},
        LogCase{"ZeroByte", std::string("a\0b", 3), QString("a") + QChar(0x2400) + "b"},
        LogCase{"NextLine",
                "a\xc2\x85"
                "b",
                QString("a") + QChar(0xFFFD) + "b"},
        LogCase{"LineSeparator",
                "a\xe2\x80\xa8"
                "b",
                QString("a") + QChar(0xFFFD) + "b"},
        LogCase{"ParagraphSeparator",
                "a\xe2\x80\xa9"
                "b",
                QString("a") + QChar(0xFFFD) + "b"},
        LogCase{"NotUtf8",
                "a\xff"
                "b",
                QString("a") + QChar(0xFFFD) + "b"},
        LogCase{"Utf8",
                "Gr\xc3\xbc\xc3\x9f"
                "e",
                QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                  "e")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RelayWindow, LogKeepsItsLast10000Lines) {
  open();
  for (int i = 0; i < 10005; ++i)
    window->SHOWMSG("line " + std::to_string(i));
  EXPECT_EQ(window->Memo1->document()->blockCount(), 10000);
  EXPECT_EQ(window->Memo1->document()->firstBlock().text(), "line 5");
  EXPECT_EQ(window->Memo1->document()->lastBlock().text(), "line 10004");
}

TEST_F(RelayWindow, LeftOverHubFileIsDeletedAndTheRelayHostsTheHub) {
  // The file must exist before the window is made, because the sweep and the decision about the
  // hub both belong to its creation.
  leaveBufferFile("/tmp/Lumenflow", "<left-over/>");
  open();
  ASSERT_NE(utide::HRLF, nullptr);
  EXPECT_NE(utide::HWLF, nullptr);
  EXPECT_EQ(utide::HWLF, ulflib::DS_WRHANDLE(utide::HRLF));
  // The hub stream is a new one: the old file went with its header.
  EXPECT_EQ(std::string(ulflib::DS_GETXMLPTR(utide::HWLF)).find("left-over"), std::string::npos);
  EXPECT_FALSE(platform::files::isLeftOver(kHubFile)); // now held by this relay
  EXPECT_FALSE(window->gbLumenflow->isHidden());
  // The log starts at x 8, and 8 + 453 = 461 is where the hub controls begin.
  EXPECT_EQ(window->Memo1->width(), 453); // the log ends where the hub controls begin
  EXPECT_EQ(window->Memo1->x() + window->Memo1->width(), window->gbLumenflow->x());
  EXPECT_TRUE(logLines().empty());
}

TEST_F(RelayWindow, HubFileInUseByAnotherProgramIsKeptAndTheHubStaysThere) {
  OtherProcess hub("Lumenflow");
  struct stat before {};
  ASSERT_EQ(stat(kHubFile.c_str(), &before), 0);
  open();
  struct stat after {};
  ASSERT_EQ(stat(kHubFile.c_str(), &after), 0);
  // The same inode shows that the file was not deleted and made anew under its old name, which a
  // check for existence alone would miss.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_NE(fileText(kHubFile).find("sampling_rate=\"10\""), std::string::npos);
  EXPECT_EQ(utide::HRLF, nullptr);
  EXPECT_EQ(utide::HWLF, nullptr);
  EXPECT_TRUE(window->gbLumenflow->isHidden());
  EXPECT_EQ(window->Memo1->width(), 662); // as wide as the slot groups
  EXPECT_EQ(window->Memo1->width(), window->rgForw->width());
  EXPECT_TRUE(logLines().empty()); // nothing to say: another program hosts the hub
}

TEST_F(RelayWindow, WithoutAReadHandleForTheHubTheRelayStartsWithoutHubMode) {
  std::vector<void *> handles;
  // Takes read handles until the bus gives no more, so the window's own attempt on the hub stream
  // has to fail. They are given back only after open(), and the test removes the file they
  // created.
  while (void *rh = ulflib::DS_OPENREAD("/tmp/filler"))
    handles.push_back(rh);
  open();
  for (void *rh : handles)
    ulflib::DS_CLOSEREAD(rh);
  fs::remove("/tmp/filler.#");
  EXPECT_EQ(utide::HRLF, nullptr);
  EXPECT_EQ(utide::HWLF, nullptr);
  EXPECT_TRUE(window->gbLumenflow->isHidden());
  EXPECT_EQ(window->Memo1->width(), 662);
  // Unlike a hub in another program, this failure is reported, and as exactly one line.
  EXPECT_EQ(logLines(),
            std::vector<std::string>{"No hub: the stream /tmp/Lumenflow cannot be opened"});
}

// What the sweep may delete is a regular file directly in /tmp whose name ends in ".#" and which
// nobody holds. A leading dot does not protect a file, and neither does content that is no stream.
// Directories, links and pipes stay.
TEST_F(RelayWindow, SweepDeletesOnlyLeftOverBufferFiles) {
  OtherProcess other("held");
  void *mine = ulflib::DS_OPENREAD("/tmp/mine");
  ASSERT_NE(mine, nullptr);
  leaveBufferFile("/tmp/old", "<old/>");
  leaveBufferFile("/tmp/.hidden", "<hidden/>");
  std::ofstream("/tmp/junk.#") << "not a stream, and nobody holds it";
  fs::create_directory("/tmp/x.#");
  std::ofstream("/tmp/x.#/inner.#") << "inside a directory";
  fs::create_symlink("/tmp/mine.#", "/tmp/link.#");
  // Opening a pipe for reading can block until a writer comes, so a sweep that opened it without
  // looking at its type could hang the start of the program.
  ASSERT_EQ(mkfifo("/tmp/fifo.#", 0600), 0);
  std::ofstream("/tmp/notes.txt") << "not a buffer file";

  open();
  struct Expect {
    const char *path;
    bool kept;
  };
  for (const Expect &e :
       {Expect{"/tmp/held.#", true}, Expect{"/tmp/mine.#", true}, Expect{"/tmp/old.#", false},
        Expect{"/tmp/.hidden.#", false}, Expect{"/tmp/junk.#", false}, Expect{"/tmp/x.#", true},
        Expect{"/tmp/x.#/inner.#", true}, Expect{"/tmp/link.#", true}, Expect{"/tmp/fifo.#", true},
        Expect{"/tmp/notes.txt", true}}) {
    std::error_code ignored;
    // symlink_status looks at the link itself. A status that followed it would report on mine.#
    // and could not tell whether the link was still there.
    EXPECT_EQ(fs::symlink_status(e.path, ignored).type() != fs::file_type::not_found, e.kept)
        << e.path;
  }
  ulflib::DS_CLOSEREAD(mine);
  for (const char *p : {"/tmp/mine.#", "/tmp/link.#", "/tmp/fifo.#", "/tmp/notes.txt"})
    fs::remove(p);
  fs::remove_all("/tmp/x.#");
}

// The broadcasts of this host, read on the broadcast port; bound before the window is made, so
// that the window's own receiver stays silent and every broadcast comes here.
class BroadcastProbe {
public:
  BroadcastProbe() {
    socket_.Bind("0.0.0.0", "4799");
    // ASSERT macros cannot be used in a constructor, so a failed bind is thrown and fails the test
    // that makes the probe.
    if (socket_.LastError() != 0)
      throw std::runtime_error("cannot bind the probe: " + socket_.LastErrorDesc());
  }
  // Skips other broadcasts up to TEXT; false when TEXT did not come within 2 s of the last one.
  bool awaits(const std::string &text) {
    // An empty packet stands for the end of the waiting time and ends the loop. Each broadcast
    // that is skipped starts a new 2 s, so steady traffic can prolong the wait.
    for (std::string got = socket_.RecvPacket(2000); !got.empty(); got = socket_.RecvPacket(2000))
      if (got == text)
        return true;
    return false;
  }

private:
  platform::TUDPBlockSocket socket_;
};

TEST_F(RelayWindow, ClosingSaysFarewellBeforeAnySlotOrListenerIsStopped) {
  BroadcastProbe probe;
  open();
  EXPECT_TRUE(probe.awaits("^")); // the discovery message of the creation

  // One input in a slot and one manual listener, each logging its end.
  const std::string header = "<info sampling_rate=\"512\"><stream name=\"emg\"/>"
                             "<sample_data bytes=\"8\" items=\"2\"><emg items=\"2\"/></sample_data>"
                             "<items value=\"2\"/></info>";
  // The input goes into slot 1 and the listener enters itself in LISTENERS. The test keeps no
  // pointer to either, as closing the window has to stop and release both.
  uforward::ADDUDPIN(new uthreadin::TUdpInThread(header, kHost, 4801), 1);
  new uthreadin::TUdpInThread("incoming", 100, "", 4444);
  // When the first thread has ended, the farewell must be on its way already: the window is
  // held right there, so a farewell that came only after the stops could not arrive.
  bool stopped = false;
  bool farewellFirst = false;
  QPlainTextEdit *log = window->Memo1;
  // The handler runs inside the log's change, in the middle of the shut-down, and blocks it while
  // the probe waits. STOPPED lets it act on the first closing line only: at a later one the
  // farewell might come from after a stop.
  QObject::connect(log->document(), &QTextDocument::contentsChanged, [&] {
    if (!stopped && log->toPlainText().contains("closed.")) {
      stopped = true;
      farewellFirst = probe.awaits("x");
    }
  });

  // The window is destroyed here and not left to TearDown, because the handler above refers to
  // locals of this test and must be gone before they are.
  window.reset(); // closes as the program does
  // Without this check, a false FAREWELLFIRST could also mean that the handler did not run at all.
  ASSERT_TRUE(stopped) << "no thread was stopped";
  EXPECT_TRUE(farewellFirst);
  EXPECT_EQ(uforward::NUDPINS, 0);
  EXPECT_TRUE(uthreadin::LISTENERS.empty());
  EXPECT_EQ(ucontrol::UDPIN, nullptr);
  EXPECT_EQ(ucontrol::UDPOUT, nullptr);
  EXPECT_EQ(ucontrol::UDPL, nullptr);
  std::error_code ignored;
  // The two streams are named by port less 4800: 4801 gives emg1, and 4444 gives incoming-356.
  // Their buffer files outlast the window, so the test removes them.
  fs::remove("/tmp/emg1.#", ignored);
  fs::remove("/tmp/incoming-356.#", ignored);
}

TEST_F(RelayWindow, DestroyedWindowLeavesTheControlPorts) {
  open();
  EXPECT_EQ(ucontrol::UDPIN->SOCKBCAST->LocalPort(), 4799);
  EXPECT_EQ(ucontrol::UDPIN->SOCKCNTRL->LocalPort(), 4800);
  EXPECT_EQ(ucontrol::UDPL->PORTBCAST, "4796");
  window.reset();
  for (int port : {4799, 4800}) {
    // A new probe for each port, closed at the end of its pass. A bind without an error shows that
    // the window's threads have let go of the port by the time the destruction returns.
    platform::TUDPBlockSocket probe;
    probe.Bind("0.0.0.0", std::to_string(port));
    EXPECT_EQ(probe.LastError(), 0) << port;
  }
}

} // namespace
