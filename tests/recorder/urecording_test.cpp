// The file recording without a window: BDF files from plain streams, from lfsource and in the
// hub's layout, pausing, records that do not fit, that the writer overwrote unread or whose write
// failed, and the replay into the monitoring stream. Every BDF file is read back with EDFlib and
// compared with the records that were written.
#include "recorder/urecording.h"

#include "core/ulflib.h"
#include "core/ustream.h"
#include "core/uxmlutils.h"

#include "lumenflow/lfpattern.h"
#include "lumenflow/lumen_flow.h"

#include "recorder/bdf.h"

#include "tests/recorder/recorder_support.h"
#include "tests/recorder/samples.h"
#include "tests/support/bus.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace urecording;
using rectest::compact;
using rectest::fileSize;
using rectest::findRecord;
using rectest::low24;
using rectest::readBdf;
using rectest::Sample;

namespace {

// What the recording had its window show, kept for the test to look at.
struct ShownView final : TRecordingView {
  bool recording = false;
  int32_t records = -1;
  int64_t size = -1, before = -1;
  std::string notWritten;
  void showRecording(bool on) override { recording = on; }
  void showRecords(int32_t recs) override { records = recs; }
  void showSizes(int64_t now, int64_t earlier) override {
    size = now;
    before = earlier;
  }
  void showNotWritten(const std::string &text) override { notWritten = text; }
};

// The modules started as the program starts them, on a private /tmp, and no window: the test
// selects a stream, opens files and runs the record timer's reads itself.
class ModuleTest : public rectest::RecorderTest {
protected:
  void SetUp() override {
    RecorderTest::SetUp();
    dir = std::make_unique<testsupport::ScratchDir>(); // in /tmp, once it is known to be private
  }
  void TearDown() override {
    try {
      closeFile(view);
    } catch (const std::exception &e) {
      ADD_FAILURE() << e.what();
    }
    if (stream)
      ulflib::DS_CLOSEREAD(std::exchange(stream, nullptr));
    RecorderTest::TearDown();
  }
  std::string path(const std::string &name) const { return dir->path() + name; }
  // Selects the stream /tmp/NAME for recording, as a drop does.
  void select(const std::string &name) {
    stream = ustream::openStream("/tmp/" + name).release();
    ASSERT_NE(stream, nullptr) << name;
    streamSelected();
  }
  // Opens NAME in the scratch directory from the selected stream's header as it is now.
  void open(const std::string &name, bool bdfFile = true) {
    uxmlutils::OPENXMLHEADER(ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(stream)));
    openFile(prepareFile(path(name), bdfFile, uxmlutils::DOCNEW.get()), view);
  }
  void record(bool on) { setRecording(on, view); }
  // One tick of the record timer, replaying completed records when MON.
  void tick(bool mon = false) { readPending(stream, mon, view); }
  // Ticks until RECS reaches N (bounded).
  bool tickUntil(int32_t n) {
    return rectest::waitUntil([&] {
      tick();
      return RECS >= n;
    });
  }

  // Writes the next N records of a counting stream: {0, next, -next} at TIMEBASE + next.
  void writeNext(rectest::Writer &w, int n, int32_t timeBase) {
    for (int i = 0; i < n; ++i, ++next)
      w.write({0, next, -next}, timeBase + next);
  }

  std::unique_ptr<testsupport::ScratchDir> dir;
  dataformat::LFHANDLE stream = nullptr;
  int32_t next = 0; // the next record of writeNext
  ShownView view;
};

} // namespace

struct SourceCase {
  const char *name;
  int channels;
  int rate;
  double eventEvery; // seconds; 0 for no events
};

void PrintTo(const SourceCase &row, std::ostream *os) { *os << row.name; }

class SourceRecordingTest : public ModuleTest, public testing::WithParamInterface<SourceCase> {};

TEST_P(SourceRecordingTest, HoldsEverySampleInOrder) {
  const SourceCase &row = GetParam();
  rectest::Source source("eeg1", row.channels, row.rate, row.eventEvery);
  rectest::Capture written("/tmp/eeg1"); // sees every record the recorder can read
  select("eeg1");
  open("rec.bdf");
  record(true);
  EXPECT_TRUE(ISRECORDING);
  EXPECT_TRUE(view.recording);
  ASSERT_TRUE(tickUntil(3));
  closeFile(view);
  written.drain();
  EXPECT_TRUE(view.notWritten.empty()) << view.notWritten;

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
    ASSERT_EQ(lfpattern::indexOf(r), index)
        << "no record missing between the first and last sample";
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
                         [](const testing::TestParamInfo<SourceCase> &info) {
                           return std::string(info.param.name);
                         });

TEST_F(ModuleTest, TheHubsEventCodesGiveOneSampleEach) {
  // A hub's records of 9 and 5 values: child items 11 and 7, "sample_data" items 18, 14 signals;
  // [e0, a1 to a8, e1, b1 to b4] gives [a1 to a8, b1 to b4, timestamp, event].
  rectest::Writer hub("Lumenflow", rectest::header(500, {11, 7}));
  select("Lumenflow");
  open("hub.bdf");
  record(true);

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
    va.insert(va.end(), vb.begin(), vb.end());
    hub.write(va, t);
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
  tick();
  EXPECT_EQ(RECS, 1);
  closeFile(view);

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

TEST_F(ModuleTest, TheLayoutIsTakenWhenTheFileIsOpened) {
  rectest::Writer a("a", rectest::header(500, {5}));
  rectest::Writer b("b", rectest::header(500, {7}));
  select("a");
  open("a.bdf");
  record(true);
  uxmlutils::OPENXMLHEADER(b.area()); // as a hub addition puts another header there
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(uxmlutils::DOCNEW.get(), "sample_data", "items"), "7");
  for (int i = 0; i < 256; ++i)
    a.write({0, i, -i}, 100 + i);
  tick();
  EXPECT_EQ(RECS, 1);
  closeFile(view);
  const auto samples = readBdf(path("a.bdf"), 4);
  ASSERT_EQ(samples.size(), 256u);
  EXPECT_EQ(samples[255], (Sample{255, -255, 355, 0}));
}

TEST_F(ModuleTest, PausedRecordsAreReadAndDropped) {
  rectest::Writer a("a", rectest::header(500, {5}));
  select("a");
  open("p.bdf");
  auto write = [&](int n) {
    writeNext(a, n, 10000);
    tick();
  };
  write(100); // a new file starts paused
  EXPECT_EQ(RECS, 0);
  EXPECT_EQ(fileSize(path("p.bdf")), 256 * 5) << "the header of 4 signals only";
  record(true);
  write(256);
  EXPECT_EQ(RECS, 1);
  record(false);
  EXPECT_FALSE(ISRECORDING);
  EXPECT_FALSE(view.recording);
  write(100);
  EXPECT_EQ(RECS, 1);
  EXPECT_EQ(ulflib::DS_NODESTOREAD(stream), 0u) << "paused records are consumed";
  record(true);
  write(256);
  EXPECT_EQ(RECS, 2);
  EXPECT_EQ(view.records, 2);
  closeFile(view);
  EXPECT_EQ(RECS, 0);
  EXPECT_FALSE(ISRECORDING);
  EXPECT_FALSE(view.recording) << "a closed file is paused";

  const auto samples = readBdf(path("p.bdf"), 4);
  ASSERT_EQ(samples.size(), 512u);
  for (std::size_t s = 0; s < samples.size(); ++s) {
    const int32_t i = static_cast<int32_t>(s < 256 ? 100 + s : 456 + (s - 256));
    ASSERT_EQ(samples[s], (Sample{i, -i, 10000 + i, 0})) << "sample " << s;
  }
}

TEST_F(ModuleTest, RecordsThatDoNotFitTheLayoutAreCountedNotWritten) {
  rectest::Writer a("a", rectest::header(500, {5}));
  select("a");
  open("fit.bdf");
  record(true);
  a.write({0, 1}, 1);
  a.write({0, 1, 2, 3}, 2);
  for (int i = 0; i < 256; ++i)
    a.write({0, i, i}, 10 + i);
  tick();
  EXPECT_EQ(RECS, 1);
  EXPECT_EQ(NOTFITTING, 2);
  EXPECT_NE(view.notWritten.find("2 records did not fit"), std::string::npos);
  closeFile(view);
  const auto samples = readBdf(path("fit.bdf"), 4);
  ASSERT_EQ(samples.size(), 256u);
  EXPECT_EQ(samples[0], (Sample{0, 0, 10, 0}));
  // A new file starts with nothing refused.
  open("fit2.bdf");
  EXPECT_TRUE(view.notWritten.empty());
}

struct LapCase {
  const char *name;
  std::string library;
  int64_t counted;    // NOTSEEN after the lap
  std::string notice; // what the window is shown
};

void PrintTo(const LapCase &row, std::ostream *os) { *os << row.name; }

class LappedRecordingTest : public ModuleTest, public testing::WithParamInterface<LapCase> {
protected:
  LappedRecordingTest() { library = GetParam().library; }
};

// Between two ticks the writer runs more than the ring's 4096 records ahead: while recording, the
// records it overwrote unread are counted and shown, or, by a library that cannot count them, said
// to be possibly lost; while paused nothing is lost.
TEST_P(LappedRecordingTest, RecordsTheWriterOverwroteUnreadAreShown) {
  rectest::Writer a("a", rectest::header(500, {5}));
  select("a");
  open("lapped.bdf");
  auto write = [&](int count) { writeNext(a, count, 0); };
  write(DS_CAPACITY + 44); // paused: dropped anyway
  tick();
  EXPECT_EQ(NOTSEEN, 0);
  EXPECT_TRUE(view.notWritten.empty()) << view.notWritten;
  record(true);
  const int32_t firstKept = next + 300;
  write(DS_CAPACITY + 300);
  tick();
  EXPECT_EQ(NOTSEEN, GetParam().counted);
  EXPECT_EQ(RECS, DS_CAPACITY / 256);
  EXPECT_EQ(view.notWritten, GetParam().notice);
  closeFile(view);
  const auto samples = readBdf(path("lapped.bdf"), 4);
  ASSERT_EQ(samples.size(), static_cast<std::size_t>(DS_CAPACITY));
  EXPECT_EQ(samples[0], (Sample{firstKept, -firstKept, firstKept, 0}));
  // A new file starts with nothing lost.
  open("lapped2.bdf");
  EXPECT_EQ(NOTSEEN, 0);
  EXPECT_TRUE(view.notWritten.empty()) << view.notWritten;
}

INSTANTIATE_TEST_SUITE_P(
    Library, LappedRecordingTest,
    testing::Values(
        LapCase{"lap_count", TIDELINK_BUS_LIBRARY, 300,
                "300 records were overwritten in the stream before the recorder could read them."},
        LapCase{"fifteen_functions_only", TIDELINK_FIFTEEN_BUS_LIBRARY, 0,
                "Records may have been overwritten in the stream before the recorder could read "
                "them."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ModuleTest, ReplaysWrittenRecordsIntoTheMonitoringStream) {
  rectest::Writer a("a", rectest::header(500, {5}));
  select("a");
  open("m.bdf");
  rectest::Capture monitor(bdf::kMonitorStream);
  record(true);
  for (int i = 0; i < 256; ++i)
    a.write({0, i, 2 * i}, 500 + i);
  tick(true);
  monitor.drain();
  ASSERT_EQ(monitor.records().size(), 256u);
  const dataformat::TDataArray &last = monitor.records().back();
  EXPECT_EQ(last.NITEMS, 3);
  EXPECT_EQ(last.BUF[0], 0);   // the event code
  EXPECT_EQ(last.BUF[1], 255); // the data values
  EXPECT_EQ(last.BUF[2], 510);
  EXPECT_EQ(last.BUF[3], 755); // the timestamp, just past them
  closeFile(view);
  const auto samples = readBdf(path("m.bdf"), 4);
  ASSERT_EQ(samples.size(), 256u);
  EXPECT_EQ(samples.back(), (Sample{255, 510, 755, 0}));
}

TEST_F(ModuleTest, AFileThatEdflibRefusesFailsTheReadWithItsReason) {
  rectest::touch(path("not.bdf"), "not a BDF file");
  try {
    readBdf(path("not.bdf"), 4);
    ADD_FAILURE() << "a refused file gave samples";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find("EDFlib does not read " + path("not.bdf")),
              std::string::npos)
        << e.what();
  }
}

// ---- failed writes ----

class FullDiskTest : public ModuleTest, public testing::WithParamInterface<bool> {
protected:
  void TearDown() override {
    ModuleTest::TearDown();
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
  select("a");
  const std::string file = bdfFile ? "small/full.bdf" : "small/full.lff", name = path(file);
  open(file, bdfFile);
  record(true);
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 2048; ++i)
      a.write({0, i, i}, i);
    tick();
  }
  EXPECT_GT(NOTWRITTEN, 0);
  const std::string shown = view.notWritten;
  EXPECT_NE(shown.find(std::to_string(NOTWRITTEN) + " records could not be written"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("No space left on device"), std::string::npos) << shown;
  const int32_t written = RECS;
  EXPECT_GT(written, 0);
  // The file holds exactly what was counted: whole records or entries only.
  const int64_t size = fileSize(name);
  if (bdfFile)
    EXPECT_EQ(size, 256 * 5 + int64_t{768} * 4 * written); // 2 data signals, timestamp, event code
  else
    EXPECT_EQ(size, static_cast<int64_t>(compact(rectest::header(500, {5})).size()) + 1 +
                        int64_t{20} * written);
  closeFile(view);
  if (bdfFile) {
    const auto samples = readBdf(name, 4);
    ASSERT_EQ(samples.size(), 256u * static_cast<std::size_t>(written));
    EXPECT_EQ(samples[0], (Sample{0, 0, 0, 0}));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FullDiskTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &info) {
                           return info.param ? "Bdf" : "RawDump";
                         });
