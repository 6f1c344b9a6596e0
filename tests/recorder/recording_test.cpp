// The recorder's file recording: file names and kinds, the overwrite question, BDF files from plain
// streams and from the hub, pausing, raw dump files, refusals, failed writes, and the closing of
// files. Every BDF file is read back with EDFlib and compared with the records that were written.
#include "tests/recorder/recorder_support.h"

#include "recorder/bdf.h"
#include "tests/support/bus.h"
#include "tests/recorder/edfread.h"
#include "lumenflow/lfpattern.h"
#include "lumenflow/lumen_flow.h"
#include "core/ulflib.h"
#include "recorder/ureelkeeper.h"
#include "core/uxmlutils.h"

#include <edflib.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

using namespace ureelkeeper;
using namespace urecording;
using rectest::exists;
using rectest::fileText;
using rectest::RecorderTest;

namespace {

int64_t fileSize(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// What a BDF file keeps of a 32-bit value: its low 24 bits, sign-extended.
int32_t low24(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 8) >> 8; }

// One BDF sample as the recorder should have written it: data values, timestamp, event code.
using Sample = std::vector<int32_t>;

// Reads PATH with EDFlib and returns its samples, one vector of every signal's value per sample.
std::vector<Sample> samplesOf(const edfread::File &edf) {
  std::vector<Sample> samples;
  if (edf.signals.empty())
    return samples;
  for (std::size_t s = 0; s < edf.signals[0].samples.size(); ++s) {
    Sample one;
    for (const edfread::Signal &sig : edf.signals)
      one.push_back(sig.samples.at(s));
    samples.push_back(one);
  }
  return samples;
}

// Checks a BDF file of SIGNALS signals that holds a whole number of data records, closed with its
// record count, and returns its samples. A file that EDFlib refuses ends the test with EDFlib's
// reason (an exception), before any caller looks at samples that are not there.
std::vector<Sample> readBdf(const std::string &path, int signals) {
  const edfread::File edf = edfread::read(path);
  if (edf.result != EDFLIB_FILETYPE_BDF)
    throw std::runtime_error("EDFlib does not read " + path + " as a BDF file: result " + std::to_string(edf.result));
  EXPECT_EQ(static_cast<int>(edf.signals.size()), signals);
  if (edf.signals.size() >= 2) {
    EXPECT_EQ(edf.signals[edf.signals.size() - 2].label.substr(0, 9), "Timestamp");
    EXPECT_EQ(edf.signals.back().label.substr(0, 9), "EventCode");
  }
  EXPECT_EQ(fileSize(path), 256 * (signals + 1) + 768 * signals * edf.records) << "a count that matches the size";
  return samplesOf(edf);
}

// The position in RECORDS of the record that gave the BDF sample FIRST: its first CHANNELS data
// values and its time (the second signal from the end).
std::size_t findRecord(const std::vector<dataformat::TDataArray> &records, const Sample &first, int channels) {
  for (std::size_t p = 0; p < records.size(); ++p) {
    bool same = low24(records[p].TIMESTAMPDEST) == first[first.size() - 2];
    for (int c = 0; c < channels && same; ++c)
      same = records[p].BUF[c + 1] == first[static_cast<std::size_t>(c)];
    if (same)
      return p;
  }
  return records.size();
}

// A raw dump entry: NITEMS, TIMESTAMPORIG and the values, little-endian.
std::string entry(int32_t timestamp, const std::vector<int32_t> &values) {
  std::string e;
  auto put = [&](int32_t v) {
    for (int b = 0; b < 4; ++b)
      e += static_cast<char>((static_cast<uint32_t>(v) >> (8 * b)) & 0xff);
  };
  put(static_cast<int32_t>(values.size()));
  put(timestamp);
  for (int32_t v : values)
    put(v);
  return e;
}

std::string compact(const std::string &headerText) {
  const auto doc = uxmlutils::STRTOXML(headerText);
  std::string text(16384, '\0');
  text.resize(static_cast<std::size_t>(uxmlutils::XMLTOSTR(doc.get(), text.data(), text.size())));
  return text;
}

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
  f.btnRecClick();
  for (int i = 0; i < 256; ++i)
    a.write({0, i, -i}, 20 + i);
  f.tmrRecordTimer();
  EXPECT_EQ(RECS, row.bdf ? 1 : 256);
  f.btnCloseFile->click();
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
                         [](const testing::TestParamInfo<NameCase> &info) { return std::string(info.param.name); });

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

struct SourceCase {
  const char *name;
  int channels;
  int rate;
  double eventEvery; // seconds; 0 for no events
};

void PrintTo(const SourceCase &row, std::ostream *os) { *os << row.name; }

class SourceRecordingTest : public RecordingTest, public testing::WithParamInterface<SourceCase> {};

TEST_P(SourceRecordingTest, HoldsEverySampleInOrder) {
  const SourceCase &row = GetParam();
  rectest::Source source("eeg1", row.channels, row.rate, row.eventEvery);
  TForm3 &f = makeForm();
  rectest::Capture written("/tmp/eeg1"); // sees every record the recorder can read
  read("eeg1.#");
  EXPECT_EQ(f.EditChNmb->text().toStdString(), std::to_string(row.channels));
  open(path("rec.bdf"));
  ASSERT_TRUE(dialogs->errors.empty()) << dialogs->errors[0];
  f.btnRec->click();
  EXPECT_TRUE(ISRECORDING);
  EXPECT_TRUE(f.btnRec->isHidden());
  EXPECT_FALSE(f.btnPau->isHidden());
  ASSERT_TRUE(recordUntil(3));
  f.btnCloseFile->click();
  written.drain();
  EXPECT_TRUE(f.lbNotWritten->text().isEmpty()) << f.lbNotWritten->text().toStdString();

  // The data channels, the timestamp and the event code: channels + 2 signals.
  const std::vector<Sample> samples = readBdf(path("rec.bdf"), row.channels + 2);
  ASSERT_GE(samples.size(), 3u * 256);
  const auto &records = written.records();
  const std::size_t p = findRecord(records, samples[0], row.channels);
  ASSERT_LT(p, records.size()) << "the first sample is one of the stream's records";
  ASSERT_LE(p + samples.size(), records.size());
  const uint64_t every = lfpattern::eventSpacing(row.eventEvery, row.rate);
  const uint64_t first = lfpattern::indexOf(records[p]);
  int events = 0;
  for (std::size_t s = 0; s < samples.size(); ++s) {
    const dataformat::TDataArray &r = records[p + s];
    const uint64_t index = first + s;
    ASSERT_EQ(lfpattern::indexOf(r), index) << "no record missing between the first and last sample";
    Sample expected;
    for (int c = 0; c < row.channels; ++c)
      expected.push_back(lfpattern::value(c, index));
    expected.push_back(low24(r.TIMESTAMPDEST));
    expected.push_back(lfpattern::eventCode(index, every));
    ASSERT_EQ(samples[s], expected) << "sample " << s;
    events += expected.back() > 0;
  }
  if (every > 0) {
    EXPECT_GT(events, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SourceRecordingTest,
                         testing::Values(SourceCase{"Eeg11ChannelsWithEvents", 11, 500, 0.1},
                                         SourceCase{"ThirtyFiveValues", 34, 2000, 0}),
                         [](const testing::TestParamInfo<SourceCase> &info) { return std::string(info.param.name); });

// ---- BDF files from the hub ----

TEST_F(RecordingTest, TheHubsEventCodesGiveOneSampleEach) {
  // Records of 9 and 5 values: child items 11 and 7, "sample_data" items 18, 14 signals.
  rectest::Writer a("a", rectest::header(500, {11}));
  rectest::Writer b("b", rectest::header(500, {7}));
  TForm3 &f = makeForm();
  for (const char *item : {"a.#", "b.#"}) {
    SDRAG = item;
    f.lbLumenflowDragDrop();
  }
  f.BitBtn2Click();
  ASSERT_NE(HRREC, nullptr);
  open(path("hub.bdf"));
  ASSERT_TRUE(dialogs->errors.empty()) << dialogs->errors[0];
  f.btnRecClick();

  auto events = [](int i) -> std::pair<int32_t, int32_t> {
    switch (i) {
    case 0:
      return {3, 5};
    case 1:
      return {-1, 0};
    case 2:
      return {0, 7};
    case 3:
      return {9, 0};
    default:
      return {0, 0};
    }
  };
  std::vector<Sample> expected;
  for (int i = 0; i < 300; ++i) {
    const int32_t t = 70000 + 2 * i;
    const auto [e0, e1] = events(i);
    std::vector<int32_t> va{e0}, vb{e1};
    Sample data;
    for (int c = 1; c <= 8; ++c) {
      va.push_back(1000 * i + c);
      data.push_back(1000 * i + c);
    }
    for (int c = 1; c <= 4; ++c) {
      vb.push_back(-(1000 * i + c));
      data.push_back(-(1000 * i + c));
    }
    a.write(va, t);
    b.write(vb, t);
    data.push_back(t);
    bool any = false;
    for (int32_t e : {e0, e1})
      if (e > 0) {
        expected.push_back(data);
        expected.back().push_back(e);
        any = true;
      }
    if (!any) {
      expected.push_back(data);
      expected.back().push_back(0);
    }
  }
  f.TimerLFTimer(); // merges the 300 records into the hub
  f.tmrRecordTimer();
  EXPECT_EQ(RECS, 1);
  f.btnCloseFileClick();

  const std::vector<Sample> samples = readBdf(path("hub.bdf"), 14);
  ASSERT_EQ(samples.size(), 256u);
  expected.resize(256);
  EXPECT_EQ(samples, expected);
  EXPECT_EQ(samples[0].back(), 3);
  EXPECT_EQ(samples[1].back(), 5);
  EXPECT_EQ(std::vector<int32_t>(samples[0].begin(), samples[0].end() - 1),
            std::vector<int32_t>(samples[1].begin(), samples[1].end() - 1));
  EXPECT_EQ(samples[2].back(), 0);
}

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
    ASSERT_LT(q, b.size()) << "sample " << s << ": the member's block is one of its records, in order";
    EXPECT_LE(b[q].TIMESTAMPDEST, r.TIMESTAMPDEST) << "and not later than the master record";
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(samples[s][static_cast<std::size_t>(2 + c)], lfpattern::value(c, lfpattern::indexOf(b[q])));
  }
}

TEST_F(RecordingTest, TheLayoutIsTakenWhenTheFileIsOpened) {
  rectest::Writer a("a", rectest::header(500, {5}));
  rectest::Writer b("b", rectest::header(500, {7}));
  TForm3 &f = makeForm();
  read("a.#");
  open(path("a.bdf"));
  f.btnRecClick();
  SDRAG = "b.#"; // a hub addition puts the hub header into the module document
  f.lbLumenflowDragDrop();
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(uxmlutils::DOCNEW.get(), "sample_data", "items"), "7");
  for (int i = 0; i < 256; ++i)
    a.write({0, i, -i}, 100 + i);
  f.tmrRecordTimer();
  EXPECT_EQ(RECS, 1);
  f.btnCloseFileClick();
  const auto samples = readBdf(path("a.bdf"), 4);
  ASSERT_EQ(samples.size(), 256u);
  EXPECT_EQ(samples[255], (Sample{255, -255, 355, 0}));
}

// ---- pausing, fitting, counting ----

TEST_F(RecordingTest, PausedRecordsAreReadAndDropped) {
  rectest::Writer a("a", rectest::header(500, {5}));
  TForm3 &f = makeForm();
  read("a.#");
  open(path("p.bdf"));
  int32_t next = 0;
  auto write = [&](int n) {
    for (int i = 0; i < n; ++i, ++next)
      a.write({0, next, -next}, 10000 + next);
    f.tmrRecordTimer();
  };
  write(100); // a new file starts paused
  EXPECT_EQ(RECS, 0);
  EXPECT_EQ(fileSize(path("p.bdf")), 256 * 5) << "the header of 4 signals only";
  f.btnRecClick();
  write(256);
  EXPECT_EQ(RECS, 1);
  f.btnPau->click();
  EXPECT_FALSE(ISRECORDING);
  EXPECT_FALSE(f.btnRec->isHidden());
  EXPECT_TRUE(f.btnPau->isHidden());
  write(100);
  EXPECT_EQ(RECS, 1);
  EXPECT_EQ(ulflib::DS_NODESTOREAD(HRREC), 0u) << "paused records are consumed";
  f.btnRec->click();
  write(256);
  EXPECT_EQ(RECS, 2);
  EXPECT_EQ(f.EditRecNmb->text().toStdString(), "2");
  f.btnCloseFileClick();
  EXPECT_EQ(RECS, 0);
  EXPECT_FALSE(ISRECORDING);
  EXPECT_FALSE(f.btnRec->isHidden()) << "a closed file leaves the record button showing";

  const auto samples = readBdf(path("p.bdf"), 4);
  ASSERT_EQ(samples.size(), 512u);
  for (std::size_t s = 0; s < samples.size(); ++s) {
    const int32_t i = static_cast<int32_t>(s < 256 ? 100 + s : 456 + (s - 256));
    ASSERT_EQ(samples[s], (Sample{i, -i, 10000 + i, 0})) << "sample " << s;
  }
}

TEST_F(RecordingTest, RecordsThatDoNotFitTheLayoutAreCountedNotWritten) {
  rectest::Writer a("a", rectest::header(500, {5}));
  TForm3 &f = makeForm();
  read("a.#");
  open(path("fit.bdf"));
  f.btnRecClick();
  a.write({0, 1}, 1);
  a.write({0, 1, 2, 3}, 2);
  for (int i = 0; i < 256; ++i)
    a.write({0, i, i}, 10 + i);
  f.tmrRecordTimer();
  EXPECT_EQ(RECS, 1);
  EXPECT_EQ(NOTFITTING, 2);
  EXPECT_NE(f.lbNotWritten->text().toStdString().find("2 records did not fit"), std::string::npos);
  f.btnCloseFileClick();
  const auto samples = readBdf(path("fit.bdf"), 4);
  ASSERT_EQ(samples.size(), 256u);
  EXPECT_EQ(samples[0], (Sample{0, 0, 10, 0}));
  // A new file starts with nothing refused.
  open(path("fit2.bdf"));
  EXPECT_TRUE(f.lbNotWritten->text().isEmpty());
}

// Between two ticks the writer runs more than the ring's 4096 records ahead: the records it
// overwrote unread are counted and shown, while recording; while paused nothing is lost.
TEST_F(RecordingTest, RecordsTheWriterOverwroteUnreadAreCountedAndShown) {
  rectest::Writer a("a", rectest::header(500, {5}));
  TForm3 &f = makeForm();
  read("a.#");
  open(path("lapped.bdf"));
  int32_t next = 0;
  auto write = [&](int count) {
    for (int k = 0; k < count; ++k, ++next)
      a.write({0, next, -next}, next);
  };
  write(DS_CAPACITY + 44); // paused: dropped anyway
  f.tmrRecordTimer();
  EXPECT_EQ(NOTSEEN, 0);
  EXPECT_TRUE(f.lbNotWritten->text().isEmpty());
  f.btnRecClick();
  const int32_t firstKept = next + 300;
  write(DS_CAPACITY + 300);
  f.tmrRecordTimer();
  EXPECT_EQ(NOTSEEN, 300);
  EXPECT_EQ(RECS, DS_CAPACITY / 256);
  EXPECT_NE(f.lbNotWritten->text().toStdString().find(
                "300 records were overwritten in the stream before the recorder could read them."),
            std::string::npos)
      << f.lbNotWritten->text().toStdString();
  f.btnCloseFileClick();
  const auto samples = readBdf(path("lapped.bdf"), 4);
  ASSERT_EQ(samples.size(), static_cast<std::size_t>(DS_CAPACITY));
  EXPECT_EQ(samples[0], (Sample{firstKept, -firstKept, firstKept, 0}));
  // A new file starts with nothing lost.
  open(path("lapped2.bdf"));
  EXPECT_EQ(NOTSEEN, 0);
  EXPECT_TRUE(f.lbNotWritten->text().isEmpty());
}

TEST_F(RecordingTest, ReplaysWrittenRecordsIntoTheMonitoringStream) {
  rectest::Writer a("a", rectest::header(500, {5}));
  TForm3 &f = makeForm();
  read("a.#");
  f.cbMonRec->setChecked(true);
  open(path("m.bdf"));
  rectest::Capture monitor(bdf::MONITORSTREAM);
  f.btnRecClick();
  for (int i = 0; i < 256; ++i)
    a.write({0, i, 2 * i}, 500 + i);
  f.tmrRecordTimer();
  monitor.drain();
  ASSERT_EQ(monitor.records().size(), 256u);
  const dataformat::TDataArray &last = monitor.records().back();
  EXPECT_EQ(last.NITEMS, 3);
  EXPECT_EQ(last.BUF[0], 0);   // the event code
  EXPECT_EQ(last.BUF[1], 255); // the data values
  EXPECT_EQ(last.BUF[2], 510);
  EXPECT_EQ(last.BUF[3], 755); // the timestamp, just past them
  f.btnCloseFileClick();
  const auto samples = readBdf(path("m.bdf"), 4);
  ASSERT_EQ(samples.size(), 256u);
  EXPECT_EQ(samples.back(), (Sample{255, 510, 755, 0}));
}

TEST_F(RecordingTest, AFileThatEdflibRefusesFailsTheReadWithItsReason) {
  rectest::touch(path("not.bdf"), "not a BDF file");
  try {
    readBdf(path("not.bdf"), 4);
    ADD_FAILURE() << "a refused file gave samples";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find("EDFlib does not read " + path("not.bdf")), std::string::npos) << e.what();
  }
}

// ---- raw dump files ----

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
  for (int i = 0; i < 140; ++i) { // one entry per tick: the bars follow every size, 2000 bytes a step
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
  const char *file; // a name in the scratch directory; "missing/" names a directory that is not there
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

std::string escaped() { // a header whose compact text grows past 8192 bytes: each ">" of a text is written "&gt;"
  return "<lumenflow bytes=\"140\" sampling_rate=\"500\">" + std::string(2100, '>') +
         "<sample_data bytes=\"20\" items=\"5\"><c items=\"5\"/></sample_data></lumenflow>";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OpenRefusalTest,
    testing::Values(
        OpenRefusal{"TooManySignals", rectest::header(500, {643}), "r.bdf", "pass the 641"},
        OpenRefusal{"TooManyValues", rectest::header(500, {700}), "r.bdf", "more than 641 values"},
        OpenRefusal{"ItemsNotTheSum",
                    "<lumenflow sampling_rate=\"500\"><sample_data items=\"9\"><c items=\"5\"/></sample_data></lumenflow>",
                    "r.bdf", "is not the sum"},
        OpenRefusal{"RateNotANumber", "<lumenflow sampling_rate=\"fast\"><sample_data items=\"5\"><c items=\"5\"/>"
                                      "</sample_data></lumenflow>",
                    "r.bdf", "'fast' is not a valid integer value"},
        OpenRefusal{"RateZero", rectest::header(0, {5}), "r.bdf", "sampling rate of 1 to"},
        OpenRefusal{"NoDirectory", rectest::header(500, {5}), "missing/r.bdf", "No such file or directory"},
        OpenRefusal{"RawHeaderPast8192", escaped(), "r.lff", "8192"},
        OpenRefusal{"RawNoDirectory", rectest::header(500, {5}), "missing/r.lff", "Cannot create"},
        OpenRefusal{"RawOverAFifo", rectest::header(500, {5}), "fifo.lff", "not a regular file"}),
    [](const testing::TestParamInfo<OpenRefusal> &info) { return std::string(info.param.name); });

// ---- failed writes ----

class FullDiskTest : public RecordingTest, public testing::WithParamInterface<bool> {
protected:
  void TearDown() override {
    RecordingTest::TearDown();
    ::umount2(path("small").c_str(), MNT_DETACH);
  }
};

TEST_P(FullDiskTest, FailedWritesAreShownAndNeverCounted) {
  if (!rectest::canMount())
    GTEST_SKIP() << "needs root in a private mount namespace for a small file system";
  const bool bdfFile = GetParam();
  const std::string small = path("small");
  ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k"), 0) << std::strerror(errno);
  rectest::Writer a("a", rectest::header(500, {5}));
  TForm3 &f = makeForm();
  read("a.#");
  const std::string name = small + (bdfFile ? "/full.bdf" : "/full.lff");
  open(name);
  ASSERT_TRUE(dialogs->errors.empty()) << dialogs->errors[0];
  f.btnRecClick();
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 2048; ++i)
      a.write({0, i, i}, i);
    f.tmrRecordTimer();
  }
  EXPECT_GT(NOTWRITTEN, 0);
  const std::string shown = f.lbNotWritten->text().toStdString();
  EXPECT_NE(shown.find(std::to_string(NOTWRITTEN) + " records could not be written"), std::string::npos) << shown;
  EXPECT_NE(shown.find("No space left on device"), std::string::npos) << shown;
  EXPECT_TRUE(dialogs->errors.empty()) << "the record timer raises no dialog";
  const int32_t written = RECS;
  EXPECT_GT(written, 0);
  // The file holds exactly what was counted: whole records or entries only.
  const int64_t size = fileSize(name);
  if (bdfFile)
    EXPECT_EQ(size, 256 * 5 + int64_t{768} * 4 * written); // 2 data signals, timestamp, event code
  else
    EXPECT_EQ(size, static_cast<int64_t>(compact(rectest::header(500, {5})).size()) + 1 + int64_t{20} * written);
  f.btnCloseFile->click();
  if (bdfFile) {
    const auto samples = readBdf(name, 4);
    ASSERT_EQ(samples.size(), 256u * static_cast<std::size_t>(written));
    EXPECT_EQ(samples[0], (Sample{0, 0, 0, 0}));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FullDiskTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "Bdf" : "RawDump"; });
