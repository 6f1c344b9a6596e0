// The recorder's window: its layout, hub mode, the stream list, the stream selection and the
// start-up of its modules. Drags are the window's own drag events,
// sent to its drop targets; drags with the mouse are in drag_test.cpp.
#include "core/ulflib.h"
#include "core/uxmlutils.h"

#include "recorder/recordermodules.h"
#include "recorder/ureelkeeper.h"

#include "tests/recorder/recorder_support.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>

using namespace ureelkeeper;
using namespace urecording;
using rectest::dragAccepted;
using rectest::dropOn;
using rectest::exists;
using rectest::fileText;
using rectest::RecorderTest;
using rectest::touch;

namespace {

// Names come in row order and are not sorted, so a comparison with this result also checks the
// order of the list.
std::vector<std::string> listed(const TForm3 &f) {
  std::vector<std::string> names;
  for (int i = 0; i < f.lbStreams->count(); ++i)
    names.push_back(f.lbStreams->item(i)->text().toStdString());
  return names;
}

// The names of /tmp ending in ".#", in the order the directory lists them.
std::vector<std::string> directoryOrder() {
  // readdir gives no sorted order, so the result matches the window's list only while /tmp stays
  // unchanged between the two readings. The size check leaves out a file named just ".#".
  std::vector<std::string> names;
  DIR *d = ::opendir("/tmp");
  while (const dirent *e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() > 2 && n.compare(n.size() - 2, 2, ".#") == 0)
      names.push_back(n);
  }
  ::closedir(d);
  return names;
}

} // namespace

// ---- layout and hub mode ----

class WindowTest : public RecorderTest {};

// Pins the window as it stands right after it is made, before a stream is chosen or a timer
// handler is called. Captions are compared exactly, including those that are a single space.
TEST_F(WindowTest, LayoutHasTheCaptionsDefaultsAndTimers) {
  TForm3 &f = makeForm();
  EXPECT_EQ(f.windowTitle().toStdString(), "Reelkeeper");
  EXPECT_EQ(f.size(), QSize(636, 457));
  EXPECT_EQ(f.gbLumenflow->title().toStdString(), "Streams");
  EXPECT_EQ(f.GroupBox1->title().toStdString(), " ");
  EXPECT_EQ(f.GroupBox3->title().toStdString(), "Lumenflow");
  EXPECT_EQ(f.btnUpdateXML->text().toStdString(), "Update");
  EXPECT_EQ(f.GroupBox4->title().toStdString(), "Drag stream to save");
  EXPECT_EQ(f.gbOpenFile->title().toStdString(), "Reading from");
  EXPECT_EQ(f.GroupBox8->title().toStdString(), "GroupBox8");
  EXPECT_EQ(f.gbLumenflow1->title().toStdString(), "Lumenflow status");
  EXPECT_EQ(f.Label3->text().toStdString(), "Data channels");
  EXPECT_EQ(f.EditChNmb->text().toStdString(), "0");
  EXPECT_EQ(f.Label4->text().toStdString(), "Timestamp+ev. chns.");
  EXPECT_EQ(f.EditEvNmb->text().toStdString(), "2");
  EXPECT_EQ(f.Label5->text().toStdString(), "Sampling rate (Hz)");
  EXPECT_EQ(f.EditSRate->text().toStdString(), "0");
  EXPECT_EQ(f.cbMonRec->text().toStdString(), "Forward to Recording.#");
  EXPECT_FALSE(f.cbMonRec->isChecked());
  EXPECT_EQ(f.cbLFF->text().toStdString(), "lff");
  EXPECT_FALSE(f.cbLFF->isChecked());
  EXPECT_EQ(f.ButtonOpen->text().toStdString(), "Open file");
  EXPECT_TRUE(f.ButtonOpen->isEnabled());
  EXPECT_EQ(f.btnCloseStrm->text().toStdString(), "Close stream");
  EXPECT_EQ(f.btnCloseFile->text().toStdString(), "Close file");
  EXPECT_EQ(f.Label2->text().toStdString(), "Pause code");
  EXPECT_EQ(f.edPCode->text().toStdString(), "0");
  EXPECT_EQ(f.Label1->text().toStdString(), "Delay (samples)");
  EXPECT_EQ(f.leLF_freqLabel->text().toStdString(), "Rate (Hz)");
  EXPECT_TRUE(f.leLF_freq->text().isEmpty());
  EXPECT_EQ(f.BitBtn1->text().toStdString(), " ");
  EXPECT_EQ(f.BitBtn2->text().toStdString(), " ");
  // The first two of these buttons have only a space as caption, so without an icon they would
  // look blank.
  for (QPushButton *b : {f.BitBtn1, f.BitBtn2, f.BitBtn3, f.btnRec, f.btnPau})
    EXPECT_FALSE(b->icon().isNull()) << b->objectName().toStdString();
  EXPECT_EQ(f.ProgressBar1->maximum(), 4096);
  EXPECT_EQ(f.ProgressBar3->maximum(), 4096);
  EXPECT_EQ(f.pbHead->maximum(), 360);
  EXPECT_EQ(f.pbTail->maximum(), 360);
  EXPECT_EQ(f.UpDown1->minimum(), 0);
  EXPECT_EQ(f.UpDown1->maximum(), 100);
  EXPECT_EQ(f.UpDown1->value(), 0);
  EXPECT_FALSE(f.UpDown1->wrapping());
  // isHidden() tells whether the widget itself is hidden, not whether it can be seen on screen, so
  // these checks do not depend on the window being in front or uncovered.
  EXPECT_TRUE(f.gbOpenFile->isHidden());
  EXPECT_TRUE(f.GroupBox8->isHidden());
  EXPECT_TRUE(f.btnPau->isHidden());
  EXPECT_FALSE(f.btnRec->isHidden());
  EXPECT_EQ(f.Timer1->interval(), 100);
  EXPECT_TRUE(f.Timer1->isActive());
  EXPECT_EQ(f.tmrRecord->interval(), 100);
  EXPECT_TRUE(f.tmrRecord->isActive());
  EXPECT_EQ(f.TimerLF->interval(), 25);
  EXPECT_FALSE(f.TimerLF->isActive());
  EXPECT_EQ(f.SaveDialog1.Filter, "BIOSEMI files (*.bdf)");
  EXPECT_EQ(f.SaveDialog1.DefaultExt, "bdf");
  // The drag-over handler is a member pointer that doubles as the state of the recording area:
  // GroupBox4DragOver at start, DragOverReject while a stream is read, DragOverAccept after "Close
  // stream".
  EXPECT_EQ(f.GroupBox4OnDragOver, &TForm3::GroupBox4DragOver);
  EXPECT_EQ(f.focusWidget(), f.lbStreams) << "the stream list has the focus at start";
  const QFont counter = f.EditRecNmb->font();
  EXPECT_TRUE(counter.bold());
  EXPECT_EQ(counter.pixelSize(), 15);
  // A narrow and a wide letter have the same advance only in a fixed-pitch font, so the counter
  // does not shift as its digits change.
  const QFontMetrics metrics(counter);
  EXPECT_EQ(metrics.horizontalAdvance('i'), metrics.horizontalAdvance('W')) << "a fixed pitch";
  // This picture is taken before the digits are set, and its centre pixel stands for the
  // background.
  const QImage shot = f.EditRecNmb->grab().toImage();
  EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(Qt::black));
  f.EditRecNmb->setText("8888");
  const QImage digits = f.EditRecNmb->grab().toImage();
  // One pure (0, 255, 0) pixel is enough. Smoothed glyph edges may hold blended colours, so
  // neither a fixed position nor a count of lime pixels is asked for.
  bool lime = false;
  for (int x = 0; x < digits.width() && !lime; ++x)
    for (int y = 0; y < digits.height() && !lime; ++y)
      lime = digits.pixelColor(x, y) == QColor(0, 255, 0);
  EXPECT_TRUE(lime) << "the counter's digits are lime";
}

// With no Lumenflow.# in /tmp the window makes the hub itself: it holds a read handle in HRLF,
// takes the write handle HWLF from it, and keeps its full height with the hub controls shown.
TEST_F(WindowTest, HostsTheHubWhenNoHubFileExists) {
  TForm3 &f = makeForm();
  EXPECT_NE(HRLF, nullptr);
  EXPECT_EQ(HWLF, ulflib::DS_WRHANDLE(HRLF));
  EXPECT_TRUE(exists("/tmp/Lumenflow.#"));
  EXPECT_EQ(f.height(), 457);
  EXPECT_EQ(f.GroupBox1->height(), 134);
  EXPECT_FALSE(f.BitBtn2->isHidden());
  EXPECT_FALSE(f.BitBtn3->isHidden());
  EXPECT_FALSE(f.gbLumenflow1->isHidden());
  EXPECT_FALSE(f.lbLumenflow->isHidden());
  EXPECT_FALSE(f.btnUpdateXML->isHidden());
}

TEST_F(WindowTest, HidesTheHubControlsWhenAnotherProgramHostsTheHub) {
  // The hub must exist before the form is made, because the window settles at start-up whether it
  // hosts the hub. Both handles then stay null and the window shrinks from 457 to 360 pixels.
  rectest::Writer hub("Lumenflow", rectest::header(500, {5}));
  TForm3 &f = makeForm();
  EXPECT_EQ(HRLF, nullptr);
  EXPECT_EQ(HWLF, nullptr);
  EXPECT_EQ(f.height(), 360);
  EXPECT_EQ(f.GroupBox1->height(), 314);
  // The stream list's frame now covers the hub list and the Update button.
  EXPECT_TRUE(f.GroupBox1->geometry().contains(f.GroupBox3->geometry()));
  EXPECT_TRUE(f.GroupBox1->geometry().contains(f.btnUpdateXML->geometry()));
  EXPECT_TRUE(f.BitBtn2->isHidden());
  EXPECT_TRUE(f.BitBtn3->isHidden());
  EXPECT_FALSE(f.gbLumenflow1->isHidden());
  // The status box is not hidden in this mode; it is out of sight only because its top edge lies
  // at or below the window's height. A change to either number could bring it back into view.
  EXPECT_GE(f.gbLumenflow1->y(), f.height()) << "the hub status box lies below the window's edge";
  // Such a recorder can record the hub that the other program hosts.
  f.Timer1Timer();
  // A hub hosted elsewhere is listed like any other stream, while a window that hosts the hub
  // leaves its own Lumenflow.# out of the list.
  EXPECT_EQ(listed(f), std::vector<std::string>{"Lumenflow.#"});
  // The inner catch checks the wording and then rethrows, so EXPECT_THROW still sees the exception
  // and its type. Without the rethrow the outer check would fail.
  EXPECT_THROW(
      {
        try {
          f.lbLumenflowDragDrop();
        } catch (const std::runtime_error &e) {
          EXPECT_NE(std::string(e.what()).find("does not host the hub"), std::string::npos);
          throw;
        }
      },
      std::runtime_error);
}

// Values outside the range are clamped, not ignored: -5 gives 0 and 150 gives 100. A step up from
// 100 stays there because wrapping is off.
TEST_F(WindowTest, TheDelaySettingStaysWithinZeroAndHundred) {
  TForm3 &f = makeForm();
  f.UpDown1->setValue(-5);
  EXPECT_EQ(f.UpDown1->value(), 0);
  f.UpDown1->setValue(150);
  EXPECT_EQ(f.UpDown1->value(), 100);
  f.UpDown1->stepUp();
  EXPECT_EQ(f.UpDown1->value(), 100);
}

// ---- the stream list ----

TEST_F(WindowTest, ListsBufferFilesInDirectoryOrderWithoutItsOwnHub) {
  touch("/tmp/a.#");
  touch("/tmp/b.#");
  touch("/tmp/notes.txt");
  TForm3 &f = makeForm(); // hub mode: makes /tmp/Lumenflow.#
  f.Timer1Timer();
  // Read after the form exists, so the listing already includes the hub file it made; that name is
  // then removed, as the window leaves it out. The text file never matches the ".#" ending.
  std::vector<std::string> expected = directoryOrder();
  std::erase(expected, "Lumenflow.#");
  EXPECT_EQ(listed(f), expected);
  EXPECT_EQ(f.lbStreams->count(), 2);
  // DIRMMF holds the found names in the same order as the list rows.
  EXPECT_EQ(DIRMMF[0], expected[0]);
}

TEST_F(WindowTest, RebuildsTheListOnlyWhenTheCountChanges) {
  touch("/tmp/a.#");
  TForm3 &f = makeForm();
  f.Timer1Timer();
  // A row is selected first so that losing the selection shows the list was really rebuilt when
  // the count went from 1 to 2.
  f.lbStreams->setCurrentRow(0);
  touch("/tmp/b.#");
  f.Timer1Timer();
  EXPECT_EQ(f.lbStreams->count(), 2);
  EXPECT_TRUE(f.lbStreams->selectedItems().isEmpty()) << "a rebuild loses the selection";
  // One file replaced by another between two ticks: the list keeps the old name.
  ::rename("/tmp/b.#", "/tmp/c.#");
  // The rename leaves two files, so the count is unchanged and the list is not refilled: it still
  // says b.# although only c.# exists. Code that uses a chosen name must therefore cope with a
  // file that is gone.
  f.Timer1Timer();
  auto names = listed(f);
  // Directory order is not fixed, so both names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.#", "b.#"}));
  // The timer itself follows a new file within a tick or two.
  touch("/tmp/d.#");
  EXPECT_TRUE(rectest::waitUntil([&] { return f.lbStreams->count() == 3; }, 2000));
}

TEST_F(WindowTest, ListsTheFirst101BufferFilesAndSaysSo) {
  // 105 files are four past the limit, so the search has to stop at 101 and the status line has to
  // say that there are more.
  for (int i = 0; i < 105; ++i)
    touch("/tmp/s" + std::to_string(i) + ".#");
  TForm3 &f = makeForm();
  EXPECT_EQ(f.FINDMMFBUFFERS(), 101);
  f.Timer1Timer();
  EXPECT_EQ(f.lbStreams->count(), 101);
  EXPECT_NE(f.lblStatus->text().toStdString().find("more than 101"), std::string::npos);
  for (int i = 0; i < 10; ++i)
    ::unlink(("/tmp/s" + std::to_string(i) + ".#").c_str());
  // With ten files gone, 95 remain. That is below the limit, so the list is complete again and the
  // notice must be cleared, not left from the earlier tick.
  f.Timer1Timer();
  EXPECT_EQ(f.lbStreams->count(), 95);
  EXPECT_TRUE(f.lblStatus->text().isEmpty());
}

// ---- the stream selection ----

TEST_F(WindowTest, DropOfAStreamShowsItsRateAndChannels) {
  rectest::Source eeg("eeg1", 11, 500);
  TForm3 &f = makeForm();
  select("eeg1.#");
  // Starting the drag stores the selected name in SDRAG. The drop takes the stream from there and
  // empties it, so a later arrow click cannot pick up a name that was already used.
  f.lbStreamsStartDrag();
  EXPECT_EQ(SDRAG, "eeg1.#");
  dropOn(f.GroupBox4, f.lbStreams);
  ASSERT_NE(HRREC, nullptr);
  EXPECT_EQ(HWREC, ulflib::DS_WRHANDLE(HRREC));
  EXPECT_EQ(f.EditSRate->text().toStdString(), "500");
  // The count covers data channels only; the timestamp and event code are shown apart, in
  // EditEvNmb.
  EXPECT_EQ(f.EditChNmb->text().toStdString(), "11");
  EXPECT_TRUE(f.GroupBox4->title().isEmpty());
  EXPECT_EQ(f.gbOpenFile->title().toStdString(), "Reading from /tmp/eeg1");
  EXPECT_FALSE(f.gbOpenFile->isHidden());
  EXPECT_TRUE(SDRAG.empty());
  EXPECT_EQ(f.GroupBox4OnDragOver, &TForm3::DragOverReject);
  EXPECT_TRUE(dialogs->errors.empty());
  // The record timer reads the stream and shows the reader's position.
  EXPECT_TRUE(rectest::waitUntil([&] { return f.ProgressBar1->value() > 0; }, 3000));
}

TEST_F(WindowTest, ASecondStreamIsRefusedWhileOneIsRead) {
  rectest::Writer a("a", rectest::header(500, {5}));
  rectest::Writer b("b", rectest::header(250, {7}));
  TForm3 &f = makeForm();
  read("a.#");
  // Kept to show that the refused choice leaves the very same handle open, not a reopened one.
  dataformat::LFHANDLE first = HRREC;
  EXPECT_FALSE(dragAccepted(f.GroupBox4, f.lbStreams));
  select("b.#");
  f.BitBtn1->click(); // the arrow button is refused like the drag
  EXPECT_EQ(HRREC, first);
  // A refused choice also clears the pending name; otherwise b.# would still be waiting once the
  // first stream is closed.
  EXPECT_TRUE(SDRAG.empty());
  EXPECT_EQ(f.EditSRate->text().toStdString(), "500");
  // "Close stream" makes the area wait again and accept drops.
  f.btnCloseStrm->click();
  EXPECT_EQ(HRREC, nullptr);
  // This caption ends in a space, unlike the one at start-up, and the comparison is exact.
  // Together with DragOverAccept it tells a closed stream from a window that never had one.
  EXPECT_EQ(f.GroupBox4->title().toStdString(), "Drag stream to save ");
  EXPECT_EQ(f.GroupBox4OnDragOver, &TForm3::DragOverAccept);
  EXPECT_TRUE(f.gbOpenFile->isHidden());
  EXPECT_TRUE(dragAccepted(f.GroupBox4, f.lbStreams));
  f.BitBtn1->click();
  EXPECT_NE(HRREC, nullptr);
  EXPECT_EQ(f.EditSRate->text().toStdString(), "250");
  // Stream b declares 7 items per record. Three of them are not data, namely the item count, the
  // event code and the timestamp, which leaves 7 - 3 = 4 channels.
  EXPECT_EQ(f.EditChNmb->text().toStdString(), "4");
}

TEST_F(WindowTest, AForeignDragIsRefusedEverywhere) {
  TForm3 &f = makeForm();
  // The cast gives both entries the type QWidget *, which the braced list needs. The hub list is
  // addressed through its viewport, since that is the widget of an item view that receives drags.
  for (QWidget *target : {static_cast<QWidget *>(f.GroupBox4), f.lbLumenflow->viewport()}) {
    QMimeData text;
    text.setText("eeg1.#");
    // The text has the form of a list entry, yet the drag does not come from the stream list.
    // sendEvent delivers the event before it returns, so its accepted flag can be read at once.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    EXPECT_FALSE(enter.isAccepted());
  }
}

TEST_F(WindowTest, ArrowButtonWithoutSelectionUsesTheNamePending) {
  rectest::Writer a("a", rectest::header(500, {5}));
  TForm3 &f = makeForm();
  f.Timer1Timer();
  // With neither a selection nor a name in SDRAG the click does nothing.
  f.BitBtn1Click(); // nothing selected, nothing pending
  EXPECT_EQ(HRREC, nullptr);
  EXPECT_TRUE(f.gbOpenFile->isHidden());
  // A drag that ended outside the recording area left its name behind.
  select("a.#");
  // Leaves "a.#" in SDRAG with no drop to consume it. Once the selection is cleared, that name is
  // all the button has to go by, and it still opens /tmp/a.
  f.lbStreamsStartDrag();
  f.lbStreams->clearSelection();
  f.BitBtn1Click();
  EXPECT_NE(HRREC, nullptr);
  EXPECT_EQ(f.gbOpenFile->title().toStdString(), "Reading from /tmp/a");
}

struct RefusedDrop {
  const char *name;
  const char *file; // what /tmp/bad.# holds: a stream header, or (raw) a file that is no stream
  bool stream;
  const char *message; // part of the error dialog's text
};

void PrintTo(const RefusedDrop &row, std::ostream *os) { *os << row.name; }

class DropRefusalTest : public RecorderTest, public testing::WithParamInterface<RefusedDrop> {};

TEST_P(DropRefusalTest, ClosesTheStreamAgainAndKeepsWaiting) {
  const RefusedDrop &row = GetParam();
  // Declared outside the branch so that the stream stays alive until the end of the test; a writer
  // local to the branch would be gone before the window looked for it.
  std::unique_ptr<rectest::Writer> writer;
  if (row.stream)
    writer = std::make_unique<rectest::Writer>("bad", row.file);
  else
    touch("/tmp/bad.#", row.file);
  TForm3 &f = makeForm();
  select("bad.#");
  f.BitBtn1->click();
  // Exactly one dialog is expected, and the ASSERT keeps the next line from indexing an empty
  // list.
  ASSERT_EQ(dialogs->errors.size(), 1u);
  EXPECT_NE(dialogs->errors[0].find(row.message), std::string::npos) << dialogs->errors[0];
  EXPECT_EQ(HRREC, nullptr);
  EXPECT_TRUE(f.gbOpenFile->isHidden());
  // A refused stream puts back the start-up state, with the caption that has no trailing space and
  // the first drag-over handler, not the state that "Close stream" leaves.
  EXPECT_EQ(f.GroupBox4->title().toStdString(), "Drag stream to save");
  EXPECT_EQ(f.GroupBox4OnDragOver, &TForm3::GroupBox4DragOver);
  EXPECT_TRUE(SDRAG.empty());
  // Rows whose header gives a rate of 500 must still show "0": nothing from a refused header may
  // reach the fields.
  EXPECT_EQ(f.EditSRate->text().toStdString(), "0");
}

// The rows fail at successive steps: no read handle, a header that does not parse, a missing item
// count, and one that is not a plain integer. "1e3" is refused although it could be read as a
// number.
INSTANTIATE_TEST_SUITE_P(
    Rows, DropRefusalTest,
    testing::Values(
        RefusedDrop{"NoReadHandle", "plain text, no stream", false, "Cannot read /tmp/bad"},
        RefusedDrop{"NotXml", "<lumenflow sampling_rate=\"500\"", true,
                    "Cannot read the stream header of /tmp/bad"},
        RefusedDrop{"NoItems", "<lumenflow sampling_rate=\"500\"><sample_data/></lumenflow>", true,
                    "'' is not a valid integer value"},
        RefusedDrop{"ItemsNotANumber",
                    "<lumenflow sampling_rate=\"500\"><sample_data items=\"1e3\"/></lumenflow>",
                    true, "'1e3' is not a valid integer value"}),
    [](const testing::TestParamInfo<RefusedDrop> &info) { return std::string(info.param.name); });

// The list showed the stream, then its buffer file went: choosing it, by drop or arrow, into the
// recording area or the hub, says so and makes no stream in its place.
struct GoneChoice {
  const char *name;
  // Makes the choice by one of the window's ways; it runs after the buffer file has been removed.
  std::function<void(TForm3 &)> choose;
  std::string message;
};

void PrintTo(const GoneChoice &row, std::ostream *os) { *os << row.name; }

class GoneStreamTest : public RecorderTest, public testing::WithParamInterface<GoneChoice> {};

TEST_P(GoneStreamTest, SaysTheStreamIsGoneAndLeavesNothing) {
  const GoneChoice &row = GetParam();
  auto writer = std::make_unique<rectest::Writer>("gone", rectest::header(500, {5}));
  TForm3 &f = makeForm();
  // The selection has to come first, while the file is still there to be listed. The writer is
  // then released and the file unlinked, which leaves a selected row without a stream.
  select("gone.#");
  writer.reset();
  ::unlink("/tmp/gone.#");
  row.choose(f);
  ASSERT_EQ(dialogs->errors.size(), 1u);
  // The whole message is compared, so these rows also fix its wording. For recording it names the
  // path without ".#"; for the hub it names the list entry, "gone.#".
  EXPECT_EQ(dialogs->errors[0], row.message);
  EXPECT_FALSE(exists("/tmp/gone.#")) << "a stream was made in its place";
  EXPECT_EQ(HRREC, nullptr);
  EXPECT_EQ(f.lbLumenflow->count(), 0);
  EXPECT_TRUE(f.gbOpenFile->isHidden());
}

const std::string kRecordingGone =
    "Cannot read /tmp/gone: the stream is gone: its buffer file is no longer there.";
const std::string kHubGone =
    "Cannot add gone.# to the hub: the stream is gone: its buffer file is no longer there.";

INSTANTIATE_TEST_SUITE_P(
    Ways, GoneStreamTest,
    testing::Values(GoneChoice{"Arrow", [](TForm3 &f) { f.BitBtn1->click(); }, kRecordingGone},
                    GoneChoice{"Drop",
                               [](TForm3 &f) {
                                 // The start of the drag must precede the drop, since that is what
                                 // stores the name the drop uses.
                                 f.lbStreamsStartDrag();
                                 dropOn(f.GroupBox4, f.lbStreams);
                               },
                               kRecordingGone},
                    GoneChoice{"HubArrow", [](TForm3 &f) { f.BitBtn3->click(); }, kHubGone},
                    GoneChoice{"HubDrop",
                               [](TForm3 &f) {
                                 f.lbStreamsStartDrag();
                                 dropOn(f.lbLumenflow->viewport(), f.lbStreams);
                               },
                               kHubGone}),
    [](const testing::TestParamInfo<GoneChoice> &info) { return std::string(info.param.name); });

// ---- start-up ----

TEST(RecorderStartUp, StartsTheStreamLibraryAndAFreshWindowModule) {
  // These tests run without the fixture, so the check for a private /tmp is made here before the
  // modules start.
  rectest::requirePrivateTmp();
  // Both globals get values that differ from their start values, so the checks below prove that
  // initialization resets them: XMLOUT goes from 5 to -1 and RECS from 7 to 0.
  XMLOUT = 5;
  RECS = 7;
  ASSERT_TRUE(recordermodules::initialization("Reelkeeper", TIDELINK_BUS_LIBRARY));
  EXPECT_NE(ulflib::LIBHANDLE, nullptr);
  EXPECT_EQ(XMLOUT, -1);
  EXPECT_EQ(RECS, 0);
  // Finalization releases the library again, so LIBHANDLE does not stay set for a later test in
  // the same process.
  recordermodules::finalization();
  EXPECT_EQ(ulflib::LIBHANDLE, nullptr);
}

TEST(RecorderStartUp, AMissingStreamLibraryStartsNothingAndSaysWhy) {
  // The capture must begin before initialization, because the reason is written to stderr during
  // that call. GetCapturedStderr ends the capture, so it comes ahead of the checks.
  testing::internal::CaptureStderr();
  const bool started =
      recordermodules::initialization("Reelkeeper", "/nonexistent/App/liblumen_flow.so");
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(started);
  // rfind with position 0 can match only at the very start, so this asks that the message begin
  // with the program name given to initialization.
  EXPECT_EQ(said.rfind("Reelkeeper: ", 0), 0u) << said;
  EXPECT_NE(said.find("/nonexistent/App/liblumen_flow.so"), std::string::npos) << said;
  EXPECT_EQ(ulflib::LIBHANDLE, nullptr);
}
