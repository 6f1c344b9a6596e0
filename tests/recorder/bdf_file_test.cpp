// The BDF writer's file routines and its replay into the monitoring stream through the real bus:
// records replayed as they are written, file sizes, record counts, refusals and failed writes;
// every closed file is read back with EDFlib.
#include "core/ulflib.h"

#include "recorder/bdf.h"

#include "tests/recorder/bdf_support.h"
#include "tests/recorder/edfread.h"

#include <edflib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using dataformat::TDataArray;
using namespace bdftest;

namespace {

using bdftest::PrintTo;

// ---------------------------------------------------------------------------------------------
// Replay into the monitoring stream and the file routines

// A reader of the monitoring stream, opened before anything is replayed into it.
class Monitor {
public:
  Monitor() : rh_(ulflib::DS_OPENREAD(bdf::kMonitorStream)) { EXPECT_NE(rh_, nullptr); }
  ~Monitor() { ulflib::DS_CLOSEREAD(rh_); }
  Monitor(const Monitor &) = delete;
  Monitor &operator=(const Monitor &) = delete;
  // Every record waiting, each checked to be a whole record.
  std::vector<TDataArray> drain() {
    std::vector<TDataArray> got;
    auto rec = std::make_unique<TDataArray>();
    while (const uint32_t n = ulflib::DS_READ(rh_, rec.get())) {
      EXPECT_EQ(n, dataformat::kWholeRecordBytes);
      got.push_back(*rec);
    }
    return got;
  }

private:
  dataformat::LFHANDLE rh_;
};

int64_t headerBytes(int N) { return 256 * (N + 1); }
int64_t recordBytes(int N) { return 768 * N; }

struct ReplayCase {
  const char *name;
  int N;
  bool monFirst255; // the flag with samples 1 to 255
  bool monAt256;    // the flag with the sample that completes the record
};

class Replay : public Bdf, public testing::WithParamInterface<ReplayCase> {};

TEST_P(Replay, FlagAtTheCompletingSampleDecides) {
  const ReplayCase &c = GetParam();
  const int N = c.N;
  Monitor monitor;
  const std::string path = dir.path() + "replay.bdf";
  ASSERT_TRUE(bdf::INITBDFFILE(path.c_str(), N, 512)) << bdf::lastError();
  for (int k = 0; k < 255; ++k)
    ASSERT_EQ(bdf::ADDBDFSAMPLEX(sampleRecord(k, N), c.monFirst255), 0);
  EXPECT_TRUE(monitor.drain().empty()); // nothing before the record is complete
  ASSERT_EQ(bdf::ADDBDFSAMPLEX(sampleRecord(255, N), c.monAt256), headerBytes(N) + recordBytes(N));

  const std::vector<TDataArray> got = monitor.drain();
  ASSERT_EQ(got.size(), c.monAt256 ? 256u : 0u);
  for (int s = 0; s < static_cast<int>(got.size()); ++s) {
    const TDataArray &r = got[s];
    SCOPED_TRACE(s);
    EXPECT_EQ(r.NITEMS, N - 1);
    EXPECT_EQ(r.NMAXITEMS, 641);
    EXPECT_EQ(r.ITEMSIZE, 4);
    EXPECT_EQ(r.TIMESTAMPDEST, 0);
    EXPECT_EQ(r.TIMECORRECTION, 0);
    EXPECT_EQ(r.TIMESTAMPORIG, 0);
    EXPECT_TRUE(std::all_of(std::begin(r.USERDATA), std::end(r.USERDATA),
                            [](int32_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(std::begin(r.MASKIS24), std::end(r.MASKIS24),
                            [](int32_t v) { return v == 0; }));
    EXPECT_EQ(r.BUF[0], wrap24(pattern(s, N - 1, N)));
    for (int d = 0; d < N - 2; ++d)
      ASSERT_EQ(r.BUF[d + 1], wrap24(pattern(s, d, N))) << d;
    EXPECT_EQ(r.BUF[N - 1], wrap24(pattern(s, N - 2, N))); // the timestamp, just past NITEMS
    EXPECT_TRUE(
        std::all_of(r.BUF + N, r.BUF + dataformat::MAXITEMS, [](int32_t v) { return v == 0; }));
  }
  if (c.monAt256) {
    EXPECT_EQ(got[100].BUF[N - 1], -8388608); // a timestamp with bit 23 set comes back negative
  }

  ASSERT_TRUE(bdf::CLOSEBDFFILE()) << bdf::lastError();
  expectReadsBack(path, N, 512, 1);
}

INSTANTIATE_TEST_SUITE_P(Flags, Replay,
                         testing::Values(ReplayCase{"OnThroughout", 3, true, true},
                                         ReplayCase{"Off", 3, false, false},
                                         ReplayCase{"OnlyAtTheLastSample", 3, false, true},
                                         ReplayCase{"OffAtTheLastSample", 3, true, false},
                                         ReplayCase{"NoDataSignals", 2, true, true},
                                         ReplayCase{"ThirtyFiveSignals", 35, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

class Sizes : public Bdf, public testing::WithParamInterface<int> {};

TEST_P(Sizes, EveryCompletedRecordReturnsTheFileSize) {
  const int N = GetParam();
  const std::string path = dir.path() + "sizes.bdf";
  ASSERT_TRUE(bdf::INITBDFFILE(path.c_str(), N, 512)) << bdf::lastError();
  EXPECT_TRUE(bdf::ISOPEN);
  EXPECT_NE(bdf::HREC, nullptr);
  EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(headerBytes(N)));
  for (int k = 0; k < 3 * 256; ++k) {
    const int64_t got = bdf::ADDBDFSAMPLEX(sampleRecord(k, N), false);
    const int64_t want = (k + 1) % 256 ? 0 : headerBytes(N) + (k + 1) / 256 * recordBytes(N);
    ASSERT_EQ(got, want) << "sample " << k + 1;
  }
  ASSERT_TRUE(bdf::CLOSEBDFFILE()) << bdf::lastError();
  EXPECT_FALSE(bdf::ISOPEN);
  EXPECT_EQ(bdf::HDR, nullptr);
  EXPECT_EQ(bdf::HDRINFO, nullptr);
  EXPECT_EQ(bdf::HREC, nullptr);
  EXPECT_EQ(bdf::F, -1);
  EXPECT_EQ(fileBytes(path).substr(236, 8), "3       ");
  expectReadsBack(path, N, 512, 3);
}

INSTANTIATE_TEST_SUITE_P(Signals, Sizes, testing::Values(2, 3, 66),
                         [](const auto &info) { return "N" + std::to_string(info.param); });

TEST_F(Bdf, IncompleteRecordIsDroppedAndTheCountRewritten) {
  const std::string path = dir.path() + "300.bdf";
  ASSERT_TRUE(bdf::INITBDFFILE(path.c_str(), 4, 1000));
  for (int k = 0; k < 300; ++k)
    (void)bdf::ADDBDFSAMPLEX(sampleRecord(k, 4), false);
  EXPECT_EQ(fileBytes(path).substr(236, 8), "-1      "); // while open
  ASSERT_TRUE(bdf::CLOSEBDFFILE());
  const std::string bytes = fileBytes(path);
  EXPECT_EQ(bytes.size(), static_cast<std::size_t>(headerBytes(4) + recordBytes(4)));
  EXPECT_EQ(bytes.substr(236, 8), "1       ");
  expectReadsBack(path, 4, 1000, 1);
}

// Waits until the clock has passed the second T: the smallest pause the header can tell apart.
void waitPast(std::time_t t) {
  while (std::time(nullptr) <= t)
    ::usleep(20000);
}

// The start date and time of a closed BDF file, as EDFlib reads them, on the local clock.
std::time_t startOf(const std::string &path) {
  const edfread::File f = edfread::read(path);
  EXPECT_EQ(f.result, EDFLIB_FILETYPE_BDF);
  std::tm local{};
  local.tm_year = f.year - 1900;
  local.tm_mon = f.month - 1;
  local.tm_mday = f.day;
  local.tm_hour = f.hour;
  local.tm_min = f.minute;
  local.tm_sec = f.second;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

TEST_F(Bdf, StartIsTheFirstSampleNotTheOpening) {
  const std::string path = dir.path() + "paused.bdf";
  ASSERT_TRUE(bdf::INITBDFFILE(path.c_str(), 3, 512));
  waitPast(std::time(nullptr)); // the file waits, as a paused recording does
  const std::time_t before = std::time(nullptr);
  for (int k = 0; k < 256; ++k)
    ASSERT_GE(bdf::ADDBDFSAMPLEX(sampleRecord(k, 3), false), 0);
  const std::time_t after = std::time(nullptr);
  // Later records leave the start as it is.
  waitPast(after);
  for (int k = 256; k < 512; ++k)
    ASSERT_GE(bdf::ADDBDFSAMPLEX(sampleRecord(k, 3), false), 0);
  ASSERT_TRUE(bdf::CLOSEBDFFILE());
  const std::time_t start = startOf(path);
  EXPECT_GE(start, before);
  EXPECT_LE(start, after);
  expectReadsBack(path, 3, 512, 2);
}

TEST_F(Bdf, FileLeftOpenHoldsWholeRecordsAndMinusOne) {
  const std::string path = dir.path() + "crash.bdf";
  ASSERT_TRUE(bdf::INITBDFFILE(path.c_str(), 3, 512));
  for (int k = 0; k < 600; ++k)
    (void)bdf::ADDBDFSAMPLEX(sampleRecord(k, 3), false);
  // As a crash leaves it: "-1" and whole records, so its count follows from its size.
  const std::string bytes = fileBytes(path);
  EXPECT_EQ(bytes.substr(236, 8), "-1      ");
  EXPECT_EQ(bytes.size(), static_cast<std::size_t>(headerBytes(3) + 2 * recordBytes(3)));
  // EDFlib does not count by size: it refuses a file whose count is -1.
  EXPECT_EQ(edfread::read(path).result, EDFLIB_FILE_CONTAINS_FORMAT_ERRORS);
  ASSERT_TRUE(bdf::CLOSEBDFFILE());
  expectReadsBack(path, 3, 512, 2);
}

TEST_F(Bdf, CloseWithoutAnOpenFileDoesNothing) {
  EXPECT_TRUE(bdf::CLOSEBDFFILE());
  EXPECT_FALSE(bdf::ISOPEN);
  EXPECT_EQ(bdf::HDR, nullptr);
  EXPECT_EQ(bdf::ADDBDFSAMPLEX(sampleRecord(0, 3), false), -1);
  EXPECT_EQ(bdf::lastError(), "no BDF file is open");
}

// Nothing of a BDF file exists: no objects, no monitoring stream handle, no file.
void expectNothingOpen() {
  EXPECT_FALSE(bdf::ISOPEN);
  EXPECT_EQ(bdf::HDR, nullptr);
  EXPECT_EQ(bdf::HDRINFO, nullptr);
  EXPECT_EQ(bdf::HREC, nullptr);
  EXPECT_EQ(bdf::F, -1);
}

TEST_F(Bdf, MissingDirectoryCreatesNothing) {
  const std::string path = dir.path() + "no-such-dir/rec.bdf";
  const bool monitorExisted = std::filesystem::exists("/tmp/Recording.#");
  EXPECT_FALSE(bdf::INITBDFFILE(path.c_str(), 3, 512));
  expectNothingOpen();
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "no-such-dir"));
  EXPECT_EQ(std::filesystem::exists("/tmp/Recording.#"), monitorExisted);
  EXPECT_NE(bdf::lastError().find("cannot create " + path), std::string::npos) << bdf::lastError();
}

TEST_F(Bdf, OnlyARegularFileIsTaken) {
  EXPECT_FALSE(bdf::INITBDFFILE("/dev/null", 3, 512));
  expectNothingOpen();
  EXPECT_EQ(bdf::lastError(), "not a regular file: /dev/null");
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST_F(Bdf, AFifoIsRefusedWithoutWaitingOrTouchingIt) {
  const std::string path = dir.path() + "pipe.bdf";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(bdf::INITBDFFILE(path.c_str(), 3, 512));
  expectNothingOpen();
  EXPECT_TRUE(std::filesystem::is_fifo(path));
}

struct RefusalCase {
  const char *name;
  int32_t signals, rate;
};

class Refusal : public Bdf, public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, CreatesNothing) {
  const std::string path = dir.path() + "refused.bdf";
  const bool monitorExisted = std::filesystem::exists("/tmp/Recording.#");
  EXPECT_FALSE(bdf::INITBDFFILE(path.c_str(), GetParam().signals, GetParam().rate));
  expectNothingOpen();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::exists("/tmp/Recording.#"), monitorExisted);
  EXPECT_FALSE(bdf::lastError().empty());
}

INSTANTIATE_TEST_SUITE_P(Arguments, Refusal,
                         testing::Values(RefusalCase{"OneSignal", 1, 512},
                                         RefusalCase{"NoSignals", 0, 512},
                                         RefusalCase{"NegativeSignals", -3, 512},
                                         RefusalCase{"MoreThanARecordHolds", 642, 512},
                                         RefusalCase{"ZeroRate", 3, 0},
                                         RefusalCase{"NegativeRate", 3, -512},
                                         RefusalCase{"RateWithoutADuration", 3, bdf::kMaxRate + 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Bdf, LargestCountsAreTaken) {
  const std::string path = dir.path() + "edge.bdf";
  ASSERT_TRUE(bdf::INITBDFFILE(path.c_str(), 640, bdf::kMaxRate)) << bdf::lastError();
  EXPECT_EQ(std::string(bdf::HDR->CHDATARECINSECS, 8), ".0001   ");
  for (int k = 0; k < 256; ++k)
    (void)bdf::ADDBDFSAMPLEX(sampleRecord(k, 640), false);
  ASSERT_TRUE(bdf::CLOSEBDFFILE());
  expectReadsBack(path, 640, bdf::kMaxRate, 1);

  // One signal more still fits a stream record; EDFlib stops at 640 signals, so only its size.
  ASSERT_TRUE(bdf::INITBDFFILE(path.c_str(), bdf::kMaxSignals, 512)) << bdf::lastError();
  for (int k = 0; k < 256; ++k)
    (void)bdf::ADDBDFSAMPLEX(sampleRecord(k, bdf::kMaxSignals), false);
  ASSERT_TRUE(bdf::CLOSEBDFFILE());
  EXPECT_EQ(std::filesystem::file_size(path),
            static_cast<uintmax_t>(headerBytes(641) + recordBytes(641)));
}

TEST_F(Bdf, RefusalLeavesAnOpenFileOpen) {
  const std::string path = dir.path() + "kept.bdf";
  ASSERT_TRUE(bdf::INITBDFFILE(path.c_str(), 3, 512));
  EXPECT_FALSE(bdf::INITBDFFILE((dir.path() + "other.bdf").c_str(), 3, 0));
  EXPECT_TRUE(bdf::ISOPEN);
  for (int k = 0; k < 256; ++k)
    (void)bdf::ADDBDFSAMPLEX(sampleRecord(k, 3), false);
  ASSERT_TRUE(bdf::CLOSEBDFFILE());
  expectReadsBack(path, 3, 512, 1);
}

TEST_F(Bdf, SecondInitClosesTheFirstFileWithItsCount) {
  Monitor monitor;
  const std::string first = dir.path() + "first.bdf", second = dir.path() + "second.bdf";
  ASSERT_TRUE(bdf::INITBDFFILE(first.c_str(), 3, 512));
  for (int k = 0; k < 300; ++k)
    (void)bdf::ADDBDFSAMPLEX(sampleRecord(k, 3), false);
  ASSERT_TRUE(bdf::INITBDFFILE(second.c_str(), 4, 256)) << bdf::lastError();
  EXPECT_EQ(fileBytes(first).substr(236, 8), "1       ");
  expectReadsBack(first, 3, 512, 1);

  // The monitoring stream, opened again, takes the second file's replay.
  for (int k = 0; k < 256; ++k)
    ASSERT_GE(bdf::ADDBDFSAMPLEX(sampleRecord(k, 4), true), 0);
  const std::vector<TDataArray> got = monitor.drain();
  ASSERT_EQ(got.size(), 256u);
  EXPECT_EQ(got[0].NITEMS, 3);
  ASSERT_TRUE(bdf::CLOSEBDFFILE());
  expectReadsBack(second, 4, 256, 1);
}

// Makes every write to a regular file past LIMIT bytes fail (EFBIG) while it lives.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit now{limit, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &now);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

TEST_F(Bdf, FailedRecordWriteIsReportedAndCutBack) {
  const std::string path = dir.path() + "full.bdf";
  Monitor monitor; // the stream exists before the limit holds
  ASSERT_TRUE(bdf::INITBDFFILE(path.c_str(), 3, 512));
  const int64_t one = headerBytes(3) + recordBytes(3);
  std::vector<int64_t> results;
  {
    // Room for one record and 100 bytes: the second record's write comes up short, then fails.
    FileSizeLimit limit(static_cast<rlim_t>(one + 100));
    for (int k = 0; k < 512; ++k)
      results.push_back(bdf::ADDBDFSAMPLEX(sampleRecord(k, 3), false));
  }
  EXPECT_EQ(results[255], one);
  EXPECT_EQ(results[511], -1);
  EXPECT_NE(bdf::lastError().find("cannot write a data record"), std::string::npos)
      << bdf::lastError();
  EXPECT_NE(bdf::lastError().find(std::strerror(EFBIG)), std::string::npos) << bdf::lastError();
  EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(one));
  EXPECT_TRUE(bdf::ISOPEN);

  // With room again the recording goes on after its last whole record.
  for (int k = 512; k < 768; ++k)
    results.push_back(bdf::ADDBDFSAMPLEX(sampleRecord(k, 3), false));
  EXPECT_EQ(results[767], one + recordBytes(3));
  ASSERT_TRUE(bdf::CLOSEBDFFILE()) << bdf::lastError();
  expectReadsBack(path, 3, 512, 2,
                  [](long long k) { return static_cast<int>(k < 256 ? k : k + 256); });
}

TEST_F(Bdf, FailedHeaderWriteLeavesNothing) {
  const std::string path = dir.path() + "short.bdf";
  bool made;
  {
    FileSizeLimit limit(300); // the fixed header fits, the signal header does not
    made = bdf::INITBDFFILE(path.c_str(), 3, 512);
  }
  EXPECT_FALSE(made);
  expectNothingOpen();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_NE(bdf::lastError().find("cannot write the header of " + path), std::string::npos)
      << bdf::lastError();
}

} // namespace
