// The recording through the window: file names and kinds, the overwrite question, the hub
// recorded, raw dump files with the size bars, what the window shows of records not written,
// refusals, and the closing of files. Every BDF file is read back with EDFlib.
#include "core/ulflib.h"
#include "core/uxmlutils.h"

#include "lumenflow/lfpattern.h"
#include "lumenflow/lumen_flow.h"

#include "recorder/bdf.h"
#include "recorder/ureelkeeper.h"

#include "tests/recorder/edfread.h"
#include "tests/recorder/recorder_support.h"
#include "tests/recorder/samples.h"
#include "tests/support/bus.h"

#include <edflib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

using namespace ureelkeeper;
using namespace urecording;
using rectest::compact;
using rectest::entry;
using rectest::exists;
using rectest::fileSize;
using rectest::fileText;
using rectest::findRecord;
using rectest::low24;
using rectest::readBdf;
using rectest::RecorderTest;
using rectest::Sample;

namespace {

// Adds a scratch directory for the recorded files. As a member it goes after TearDown, when the
// window has already closed its file.
class RecordingTest : public RecorderTest {
protected:
  void SetUp() override {
    RecorderTest::SetUp();
    dir = std::make_unique<testsupport::ScratchDir>(); // in /tmp, once it is known to be private
  }
  std::unique_ptr<testsupport::ScratchDir> dir;
  std::string path(const std::string &name) const { return dir->path() + name; }
};

} // namespace

// ---- names, kinds and the overwrite question ----

struct NameCase {
  const char *name;
  const char *chosen; // what the save dialog returns
  const char *file;   // the file that is made
  bool bdf;
};

// Lets a failure report show the row's name; without it gtest prints the bytes of the struct.
void PrintTo(const NameCase &row, std::ostream *os) { *os << row.name; }

class FileNameTest : public RecordingTest, public testing::WithParamInterface<NameCase> {};

TEST_P(FileNameTest, GivesTheNameAndKindOfTheFile) {
  const NameCase &row = GetParam();
  rectest::Writer a("a", rectest::header(500, {5}));
  TForm3 &f = makeForm();
  read("a.#");
  f.cbLFF->setChecked(row.bdf); // the kind follows the name, not the box
  open(path(row.chosen));
  EXPECT_EQ(dialogs->filter, "BIOSEMI files (*.bdf)");
  EXPECT_EQ(dialogs->suffix, "bdf");
  ASSERT_TRUE(dialogs->errors.empty()) << dialogs->errors[0];
  ASSERT_TRUE(exists(path(row.file)));
  EXPECT_EQ(f.cbLFF->isChecked(), !row.bdf);
  EXPECT_FALSE(f.cbLFF->isEnabled()) << "the kind of an open file stays";
  EXPECT_EQ(bdf::ISOPEN, row.bdf);
  EXPECT_EQ(XMLOUT >= 0, !row.bdf);
  EXPECT_TRUE(ISOPEN);
  EXPECT_FALSE(ISRECORDING);
  EXPECT_EQ(f.EditRecNmb->text().toStdString(), "0");
  EXPECT_TRUE(f.GroupBox4->title().isEmpty());
  EXPECT_EQ(f.GroupBox8->title().toStdString(), "Writing to " + path(row.file));
  f.tmrRecordTimer();
  EXPECT_FALSE(f.GroupBox8->isHidden());
  const std::string bytes = fileText(path(row.file));
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), row.bdf ? 0xff : '<');
  f.btnRec->click();
  EXPECT_TRUE(ISRECORDING);
  EXPECT_TRUE(f.btnRec->isHidden());
  EXPECT_FALSE(f.btnPau->isHidden());
  for (int i = 0; i < 256; ++i)
    a.write({0, i, -i}, 20 + i);
  f.tmrRecordTimer();
  EXPECT_EQ(RECS, row.bdf ? 1 : 256);
  EXPECT_EQ(f.EditRecNmb->text().toStdString(), std::to_string(RECS));
  f.btnCloseFile->click();
  EXPECT_FALSE(f.btnRec->isHidden()) << "a closed file leaves the record button showing";
  EXPECT_TRUE(f.btnPau->isHidden());
  if (row.bdf) {
    const auto samples = readBdf(path(row.file), 4);
    ASSERT_EQ(samples.size(), 256u);
    EXPECT_EQ(samples[255], (Sample{255, -255, 275, 0}));
  } else {
    EXPECT_EQ(fileSize(path(row.file)), static_cast<int64_t>(bytes.size()) + 256 * 20);
  }
  EXPECT_FALSE(ISOPEN);
  EXPECT_TRUE(f.cbLFF->isEnabled());
  f.tmrRecordTimer();
  EXPECT_TRUE(f.GroupBox8->isHidden());
}

INSTANTIATE_TEST_SUITE_P(Rows, FileNameTest,
                         testing::Values(NameCase{"NoExtension", "rec", "rec.bdf", true},
                                         NameCase{"Lff", "rec.lff", "rec.lff", false},
                                         NameCase{"UpperCaseBdf", "rec.BDF", "rec.BDF", false},
                                         NameCase{"OneLetterExtension", "rec.b", "rec.b.bdf", true},
                                         NameCase{"Bin", "x.bin", "x.bin", true},
                                         NameCase{"Txt", "x.txt", "x.txt", false}),
                         [](const testing::TestParamInfo<NameCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(RecordingTest, OverwriteAnsweredNoChangesNothing) {
  rectest::Writer a("a", rectest::header(500, {5}));
  TForm3 &f = makeForm();
  read("a.#");
  open(path("first.bdf"));
  rectest::touch(path("second.bdf"), "keep");
  dialogs->answer = false;
  open(path("second.bdf"));
  EXPECT_EQ(dialogs->questions, std::vector<std::string>{"File exists, overwrite?"});
  EXPECT_EQ(fileText(path("second.bdf")), "keep");
  EXPECT_TRUE(ISOPEN);
  EXPECT_TRUE(bdf::ISOPEN);
  EXPECT_EQ(f.GroupBox8->title().toStdString(), "Writing to " + path("first.bdf"));
  // Cancelling the dialog changes nothing either.
  open("");
  EXPECT_EQ(dialogs->questions.size(), 1u);
  EXPECT_TRUE(bdf::ISOPEN);
  // Yes: the first file is closed whole, with its count, and the second made anew.
  f.btnRecClick();
  for (int i = 0; i < 256; ++i)
    a.write({0, i, i}, i);
  f.tmrRecordTimer();
  dialogs->answer = true;
  open(path("second.bdf"));
  EXPECT_EQ(dialogs->questions.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(fileText(path("second.bdf"))[0]), 0xff);
  EXPECT_EQ(readBdf(path("first.bdf"), 4).size(), 256u);
}

// ---- BDF files from lfsource streams ----

// ---- BDF files from the hub ----

TEST_F(RecordingTest, TheHubOfTwoSourcesIsRecordedBlockByBlock) {
  rectest::Source eeg1("eeg1", 2, 500);
  rectest::Source eeg2("eeg2", 4, 500);
  TForm3 &f = makeForm();
  rectest::Capture master("/tmp/eeg1");
  rectest::Capture member("/tmp/eeg2");
  select("eeg1.#");
  f.BitBtn3Click();
  select("eeg2.#");
  f.BitBtn3Click();
  f.BitBtn2Click();
  open(path("hub.bdf"));
  ASSERT_TRUE(dialogs->errors.empty()) << dialogs->errors[0];
  f.btnRecClick();
  ASSERT_TRUE(recordUntil(2));
  f.btnCloseFileClick();
  master.drain();
  member.drain();

  // 2 + 4 data channels, the timestamp and the event code.
  const std::vector<Sample> samples = readBdf(path("hub.bdf"), 8);
  ASSERT_GE(samples.size(), 512u);
  const auto &m = master.records();
  const std::size_t p = findRecord(m, samples[0], 2);
  ASSERT_LT(p, m.size());
  ASSERT_LE(p + samples.size(), m.size());
  const auto &b = member.records();
  std::size_t q = 0; // the member's records are taken in order
  for (std::size_t s = 0; s < samples.size(); ++s) {
    const dataformat::TDataArray &r = m[p + s];
    ASSERT_EQ(lfpattern::indexOf(r), lfpattern::indexOf(m[p]) + s) << "no master record missing";
    EXPECT_EQ(samples[s][0], lfpattern::value(0, lfpattern::indexOf(r)));
    EXPECT_EQ(samples[s][1], lfpattern::value(1, lfpattern::indexOf(r)));
    EXPECT_EQ(samples[s][6], low24(r.TIMESTAMPDEST));
    EXPECT_EQ(samples[s][7], 0);
    auto block = [&](std::size_t k) {
      for (int c = 0; c < 4; ++c)
        if (b[k].BUF[c + 1] != samples[s][static_cast<std::size_t>(2 + c)])
          return false;
      return true;
    };
    while (q < b.size() && !block(q))
      ++q;
    ASSERT_LT(q, b.size()) << "sample " << s
                           << ": the member's block is one of its records, in order";
    EXPECT_LE(b[q].TIMESTAMPDEST, r.TIMESTAMPDEST) << "and not later than the master record";
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(samples[s][static_cast<std::size_t>(2 + c)],
                lfpattern::value(c, lfpattern::indexOf(b[q])));
  }
}

// ---- raw dump files ----

TEST_F(RecordingTest, WhatWasNotWrittenIsShownBesideTheCount) {
  rectest::Writer a("a", rectest::header(500, {5}));
  TForm3 &f = makeForm();
  read("a.#");
  open(path("shown.bdf"));
  f.btnRecClick();
  for (int i = 0; i < DS_CAPACITY + 10; ++i) // 11 of them lost with the last one below
    a.write({0, i, i}, i);
  a.write({0, 1}, 1); // does not fit
  f.tmrRecordTimer();
  EXPECT_EQ(f.lbNotWritten->text().toStdString(),
            "1 records did not fit the file's layout. 11 records were overwritten in the stream "
            "before the "
            "recorder could read them.");
  EXPECT_EQ(f.EditRecNmb->text().toStdString(), std::to_string(RECS));
}

TEST_F(RecordingTest, RawDumpHoldsTheHeaderAndEveryEntry) {
  const std::string text = rectest::header(500, {4}); // records of NITEMS 2
  rectest::Writer a("a", text);
  TForm3 &f = makeForm();
  read("a.#");
  open(path("raw.lff"));
  f.btnRecClick();
  std::string expected = compact(text) + '\0';
  EXPECT_EQ(fileText(path("raw.lff")), expected);
  int64_t previous = fileSize(path("raw.lff"));
  for (int i = 0; i < 140;
       ++i) { // one entry per tick: the bars follow every size, 2000 bytes a step
    a.write({i % 3, 7 * i}, 3000 + i);
    expected += entry(rectest::origOf(3000 + i), {i % 3, 7 * i});
    f.tmrRecordTimer();
    const int64_t size = fileSize(path("raw.lff"));
    ASSERT_EQ(size, previous + 16) << "an entry of NITEMS 2 is 16 bytes";
    EXPECT_EQ(f.pbHead->value(), (size / 2000) % 360);
    EXPECT_EQ(f.pbTail->value(), (previous / 2000) % 360);
    previous = size;
  }
  EXPECT_EQ(f.pbHead->value(), 1) << "the sizes passed 2000 bytes";
  EXPECT_EQ(RECS, 140);
  EXPECT_EQ(f.EditRecNmb->text().toStdString(), "140");
  f.btnCloseFileClick();
  EXPECT_EQ(XMLOUT, -1);
  EXPECT_EQ(fileText(path("raw.lff")), expected);
}

TEST_F(RecordingTest, CloseStreamClosesARawDumpButNotABdfFile) {
  rectest::Writer a("a", rectest::header(500, {5}));
  TForm3 &f = makeForm();
  read("a.#");
  open(path("keep.bdf"));
  f.btnCloseStrm->click();
  EXPECT_EQ(HRREC, nullptr);
  EXPECT_TRUE(ISOPEN);
  EXPECT_TRUE(bdf::ISOPEN);
  f.tmrRecordTimer();
  EXPECT_FALSE(f.GroupBox8->isHidden()) << "\"Close file\" stays at hand";
  f.btnCloseFile->click();
  EXPECT_FALSE(bdf::ISOPEN);

  read("a.#");
  open(path("gone.lff"));
  EXPECT_GE(XMLOUT, 0);
  f.btnCloseStrm->click();
  EXPECT_EQ(XMLOUT, -1);
  EXPECT_FALSE(ISOPEN);
  EXPECT_TRUE(f.cbLFF->isEnabled());
  f.tmrRecordTimer();
  EXPECT_TRUE(f.GroupBox8->isHidden());
}

// ---- closing ----

TEST_F(RecordingTest, OpeningAnotherFileClosesTheFirstWithItsCount) {
  rectest::Writer a("a", rectest::header(500, {5}));
  TForm3 &f = makeForm();
  read("a.#");
  open(path("one.bdf"));
  f.btnRecClick();
  for (int i = 0; i < 300; ++i)
    a.write({0, i, i}, i);
  f.tmrRecordTimer();
  open(path("two.bdf"));
  EXPECT_FALSE(ISRECORDING) << "a new file starts paused";
  EXPECT_EQ(edfread::read(path("one.bdf")).records, 1);
  EXPECT_EQ(readBdf(path("one.bdf"), 4).size(), 256u);
}

TEST_F(RecordingTest, ClosingTheWindowClosesTheFileWithItsCount) {
  rectest::Writer a("a", rectest::header(500, {5}));
  TForm3 &f = makeForm();
  read("a.#");
  open(path("last.bdf"));
  f.btnRecClick();
  for (int i = 0; i < 600; ++i)
    a.write({0, i, i}, i);
  f.tmrRecordTimer();
  form.reset();
  EXPECT_FALSE(bdf::ISOPEN);
  EXPECT_EQ(edfread::read(path("last.bdf")).records, 2);
  const auto samples = readBdf(path("last.bdf"), 4);
  ASSERT_EQ(samples.size(), 512u);
  EXPECT_EQ(samples[511], (Sample{511, 511, 511, 0}));
}

// ---- refusals of "Open file" ----

struct OpenRefusal {
  const char *name;
  std::string header;
  const char
      *file; // a name in the scratch directory; "missing/" names a directory that is not there
  // A part of the expected error text, searched for anywhere in the message.
  std::string message;
};

void PrintTo(const OpenRefusal &row, std::ostream *os) { *os << row.name; }

class OpenRefusalTest : public RecordingTest, public testing::WithParamInterface<OpenRefusal> {};

TEST_P(OpenRefusalTest, MakesNoFileAndSaysWhy) {
  const OpenRefusal &row = GetParam();
  rectest::Writer a("a", row.header);
  TForm3 &f = makeForm();
  SDRAG = "a.#"; // the stream selection itself needs only a numeric "items"
  f.GroupBox4DragDrop();
  ASSERT_NE(HRREC, nullptr) << (dialogs->errors.empty() ? "" : dialogs->errors[0]);
  if (std::string(row.file) == "fifo.lff") {
    ASSERT_EQ(::mkfifo(path(row.file).c_str(), 0600), 0);
  }
  dialogs->saveName = path(row.file);
  f.ButtonOpen->click();
  ASSERT_EQ(dialogs->errors.size(), 1u);
  EXPECT_NE(dialogs->errors[0].find(row.message), std::string::npos) << dialogs->errors[0];
  EXPECT_FALSE(ISOPEN);
  EXPECT_FALSE(bdf::ISOPEN);
  EXPECT_EQ(XMLOUT, -1);
  f.tmrRecordTimer();
  EXPECT_TRUE(f.GroupBox8->isHidden());
  if (std::string(row.file) == "fifo.lff") {
    struct stat st {};
    EXPECT_EQ(::lstat(path(row.file).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "what is not a file is never deleted";
  } else {
    EXPECT_FALSE(exists(path(row.file)));
  }
}

std::string escaped() { // a header whose compact text grows past 8192 bytes: each ">" of a text is
                        // written "&gt;"
  return "<lumenflow bytes=\"140\" sampling_rate=\"500\">" + std::string(2100, '>') +
         "<sample_data bytes=\"20\" items=\"5\"><c items=\"5\"/></sample_data></lumenflow>";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OpenRefusalTest,
    testing::Values(
        OpenRefusal{"TooManySignals", rectest::header(500, {643}), "r.bdf", "pass the 641"},
        OpenRefusal{"TooManyValues", rectest::header(500, {700}), "r.bdf", "more than 641 values"},
        OpenRefusal{"ItemsNotTheSum",
                    "<lumenflow sampling_rate=\"500\"><sample_data items=\"9\"><c "
                    "items=\"5\"/></sample_data></lumenflow>",
                    "r.bdf", "is not the sum"},
        OpenRefusal{"RateNotANumber",
                    "<lumenflow sampling_rate=\"fast\"><sample_data items=\"5\"><c items=\"5\"/>"
                    "</sample_data></lumenflow>",
                    "r.bdf", "'fast' is not a valid integer value"},
        OpenRefusal{"RateZero", rectest::header(0, {5}), "r.bdf", "sampling rate of 1 to"},
        OpenRefusal{"NoDirectory", rectest::header(500, {5}), "missing/r.bdf",
                    "No such file or directory"},
        OpenRefusal{"RawHeaderPast8192", escaped(), "r.lff", "8192"},
        OpenRefusal{"RawNoDirectory", rectest::header(500, {5}), "missing/r.lff", "Cannot create"},
        OpenRefusal{"RawOverAFifo", rectest::header(500, {5}), "fifo.lff", "not a regular file"}),
    [](const testing::TestParamInfo<OpenRefusal> &info) { return std::string(info.param.name); });
