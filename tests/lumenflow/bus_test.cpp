// The bus through its C ABI in one process: headers, copies, positions, laps, handle limits, bad
// handles and lengths, and the buffer files it refuses.
#include "tests/support/bus.h"
#include "core/dataformat.h"
#include "tests/lumenflow/records.h"
#include "lumenflow/ring.h"
#include "core/ulflib.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace ulflib;
using busrecords::Record;
namespace fs = std::filesystem;

namespace {

class Bus : public testing::Test {
protected:
  static void SetUpTestSuite() { testsupport::loadBus(); }
  std::string path(const std::string &name) const { return dir.path() + name; }

  testsupport::ScratchDir dir;
};

void writeRecord(void *wh, uint64_t n) {
  Record r;
  busrecords::make(r, n);
  DS_WRITE(wh, &r, static_cast<int32_t>(busrecords::lengthOf(n)));
}

// The record number read next through RH with ds_Read, -1 for none or a wrong record.
int64_t readNumber(void *rh) {
  Record r;
  const uint32_t len = DS_READ(rh, &r);
  return len == 0 ? -1 : busrecords::check(&r, len);
}

std::string fileBytes(const std::string &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

template <typename T> T fieldAt(const std::string &bytes, std::size_t offset) {
  T v{};
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

} // namespace

// --- headers and the buffer file

struct HeaderCase {
  const char *name;
  std::string file;
  int32_t rate; // -1: the stream is created by ds_OpenRead
  std::string header;
};

class NewStreamHeader : public Bus, public testing::WithParamInterface<HeaderCase> {};

TEST_P(NewStreamHeader, NamesRateAndFile) {
  const HeaderCase &c = GetParam();
  void *rh = nullptr;
  void *wh = nullptr;
  if (c.rate < 0) {
    rh = DS_OPENREAD(path(c.file).c_str());
    wh = DS_WRHANDLE(rh);
  } else {
    wh = DS_OPENWRITE(path(c.file).c_str(), 0, c.rate);
  }
  ASSERT_NE(wh, nullptr);
  EXPECT_EQ(std::string(DS_GETXMLPTR(wh)), c.header);
  EXPECT_TRUE(fs::is_regular_file(path(c.file) + ".#"));
  if (rh)
    DS_CLOSEREAD(rh);
  else
    DS_CLOSEWRITE(wh);
}

INSTANTIATE_TEST_SUITE_P(
    Created, NewStreamHeader,
    testing::Values(
        HeaderCase{"by_writer", "eeg", 500, R"(<lumenflow sampling_rate="500"><stream name="eeg"/></lumenflow>)"},
        HeaderCase{"by_reader", "Lumenflow", -1, R"(<lumenflow sampling_rate="0"><stream name="Lumenflow"/></lumenflow>)"},
        HeaderCase{"negative_rate", "neg", -20, R"(<lumenflow sampling_rate="0"><stream name="neg"/></lumenflow>)"},
        HeaderCase{"escaped_name", "a&b\"c<d>e\tf", 1,
                   R"(<lumenflow sampling_rate="1"><stream name="a&amp;b&quot;c&lt;d&gt;e&#x9;f"/></lumenflow>)"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Bus, BufferFileHoldsItsLayoutOnDisk) {
  void *wh = DS_OPENWRITE(path("eeg").c_str(), 0, 250);
  ASSERT_NE(wh, nullptr);
  for (uint64_t n = 0; n < 3; ++n)
    writeRecord(wh, n);
  const std::string bytes = fileBytes(path("eeg.#"));
  ASSERT_EQ(bytes.size(), lumenflow::kFileBytes);
  EXPECT_EQ(bytes.substr(0, 8), "LUMENFLW");
  EXPECT_EQ(fieldAt<uint32_t>(bytes, 8), 1u);    // layout version
  EXPECT_EQ(fieldAt<uint32_t>(bytes, 12), 2696u); // record size
  EXPECT_EQ(fieldAt<uint32_t>(bytes, 16), 4096u); // capacity
  EXPECT_EQ(fieldAt<uint32_t>(bytes, 20), 4096u); // header area size
  EXPECT_EQ(fieldAt<int32_t>(bytes, 28), 250);    // rate
  EXPECT_EQ(fieldAt<uint64_t>(bytes, 64), 3u);    // write sequence
  EXPECT_EQ(bytes.substr(4096, 16), "<lumenflow sampl");
  EXPECT_EQ(bytes.find_first_not_of('\0', 8192), 12288u) << "a zero page follows the header area";
  // Slot 2 holds record 2, complete (sequence 2*2+2), with its length and bytes.
  const std::size_t slot = 12288 + 2 * lumenflow::kSlotBytes;
  EXPECT_EQ(fieldAt<uint64_t>(bytes, slot), 6u);
  EXPECT_EQ(fieldAt<uint32_t>(bytes, slot + 8), busrecords::lengthOf(2));
  EXPECT_EQ(busrecords::check(bytes.data() + slot + 64, busrecords::lengthOf(2)), 2);
  DS_CLOSEWRITE(wh);
}

TEST_F(Bus, OpenWriteOfAnExistingStreamKeepsRecordsAndHeader) {
  void *wh = DS_OPENWRITE(path("eeg").c_str(), 0, 500);
  void *rh = DS_OPENREAD(path("eeg").c_str());
  ASSERT_NE(rh, nullptr);
  std::strcpy(DS_GETXMLPTR(wh), "<mine/>");
  for (uint64_t n = 0; n < 3; ++n)
    writeRecord(wh, n);
  DS_CLOSEWRITE(wh);

  wh = DS_OPENWRITE(path("eeg").c_str(), 0, 1000);
  ASSERT_NE(wh, nullptr);
  EXPECT_STREQ(DS_GETXMLPTR(wh), "<mine/>");
  EXPECT_EQ(DS_WRITEPOS(wh), 3u);
  writeRecord(wh, 3);
  for (int64_t n = 0; n < 4; ++n)
    EXPECT_EQ(readNumber(rh), n);
  EXPECT_EQ(fieldAt<int32_t>(fileBytes(path("eeg.#")), 28), 1000);
  DS_CLOSEWRITE(wh);
  // A rate of 0 leaves the stored rate alone.
  wh = DS_OPENWRITE(path("eeg").c_str(), 0, 0);
  EXPECT_EQ(fieldAt<int32_t>(fileBytes(path("eeg.#")), 28), 1000);
  DS_CLOSEWRITE(wh);
  DS_CLOSEREAD(rh);
}

TEST_F(Bus, OpenReadCreatesAStreamItsWriteSideWrites) {
  void *rh = DS_OPENREAD(path("hub").c_str());
  ASSERT_NE(rh, nullptr);
  void *wh = DS_WRHANDLE(rh);
  ASSERT_NE(wh, nullptr);
  EXPECT_EQ(DS_WRHANDLE(rh), wh) << "the same write side every time";
  writeRecord(wh, 7);
  EXPECT_EQ(readNumber(rh), 7);
  DS_CLOSEWRITE(wh); // belongs to the read handle: does nothing
  writeRecord(wh, 8);
  EXPECT_EQ(readNumber(rh), 8);
  DS_CLOSEREAD(rh);
  EXPECT_EQ(DS_GETXMLPTR(wh), nullptr) << "the write side ends with its read handle";
}

// --- copies

class RecordLength : public Bus, public testing::WithParamInterface<int32_t> {};

TEST_P(RecordLength, ReadAndPeekCopyOnlyWhatWasWritten) {
  void *rh = DS_OPENREAD(path("s").c_str());
  void *wh = DS_WRHANDLE(rh);
  std::vector<unsigned char> rec(DS_RECORD_SIZE);
  for (std::size_t i = 0; i < rec.size(); ++i)
    rec[i] = static_cast<unsigned char>(i * 7 + 1);
  const int32_t len = GetParam();
  EXPECT_EQ(DS_WRITE(wh, rec.data(), len), 1u);
  for (const auto read : {DS_PEEK, DS_READ}) {
    std::vector<unsigned char> got(DS_RECORD_SIZE, 0xAB);
    EXPECT_EQ(read(rh, got.data()), static_cast<uint32_t>(len));
    EXPECT_TRUE(std::equal(rec.begin(), rec.begin() + len, got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + len, got.end(), [](unsigned char b) { return b == 0xAB; }));
  }
  EXPECT_EQ(DS_READ(rh, rec.data()), 0u);
  DS_CLOSEREAD(rh);
}

INSTANTIATE_TEST_SUITE_P(Lengths, RecordLength, testing::Values(1, 7, 132, 2692, 2696),
                         [](const auto &info) { return "len_" + std::to_string(info.param); });

class BadLength : public Bus, public testing::WithParamInterface<int32_t> {};

TEST_P(BadLength, WritesNothing) {
  void *rh = DS_OPENREAD(path("s").c_str());
  void *wh = DS_WRHANDLE(rh);
  writeRecord(wh, 0);
  Record r;
  busrecords::make(r, 1);
  EXPECT_EQ(DS_WRITE(wh, &r, GetParam()), 1u) << "the position stays where it was";
  EXPECT_EQ(DS_WRITEPOS(wh), 1u);
  EXPECT_EQ(DS_NODESTOREAD(rh), 1u);
  EXPECT_EQ(readNumber(rh), 0);
  EXPECT_EQ(DS_READ(rh, &r), 0u);
  DS_CLOSEREAD(rh);
}

INSTANTIATE_TEST_SUITE_P(Lengths, BadLength, testing::Values(0, -1, 2697, INT32_MAX, INT32_MIN),
                         [](const auto &info) {
                           const int32_t v = info.param;
                           return (v < 0 ? "minus_" : "len_") + std::to_string(v < 0 ? -(int64_t)v : v);
                         });

TEST_F(Bus, NullRecordAddressesDoNothing) {
  void *rh = DS_OPENREAD(path("s").c_str());
  void *wh = DS_WRHANDLE(rh);
  EXPECT_EQ(DS_WRITE(wh, nullptr, 100), 0u);
  writeRecord(wh, 0);
  EXPECT_EQ(DS_READ(rh, nullptr), 0u);
  EXPECT_EQ(DS_PEEK(rh, nullptr), 0u);
  EXPECT_EQ(DS_READPTR(rh, nullptr), 0u);
  EXPECT_EQ(DS_NODESTOREAD(rh), 1u) << "nothing consumed";
  DS_CLOSEREAD(rh);
}

TEST_F(Bus, PeekDoesNotConsume) {
  void *rh = DS_OPENREAD(path("s").c_str());
  void *wh = DS_WRHANDLE(rh);
  writeRecord(wh, 0);
  writeRecord(wh, 1);
  Record r;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(busrecords::check(&r, DS_PEEK(rh, &r)), 0);
    EXPECT_EQ(DS_NODESTOREAD(rh), 2u);
    EXPECT_EQ(DS_HEADPOS(rh), 0u);
  }
  EXPECT_EQ(readNumber(rh), 0);
  EXPECT_EQ(busrecords::check(&r, DS_PEEK(rh, &r)), 1);
  EXPECT_EQ(readNumber(rh), 1);
  EXPECT_EQ(DS_PEEK(rh, &r), 0u);
  DS_CLOSEREAD(rh);
}

TEST_F(Bus, ReadPtrHandsOutTheRecordInPlace) {
  void *rh = DS_OPENREAD(path("s").c_str());
  void *other = DS_OPENREAD(path("s").c_str());
  void *wh = DS_WRHANDLE(rh);
  dataformat::TDataArray sent{};
  sent.INIT();
  sent.NITEMS = 3;
  sent.BUF[2] = 42;
  DS_WRITE(wh, &sent, static_cast<int32_t>(dataformat::storedImageBytes(3)));
  void *p = nullptr;
  EXPECT_EQ(DS_READPTR(rh, &p), dataformat::storedImageBytes(3));
  ASSERT_NE(p, nullptr);
  auto *rec = static_cast<dataformat::TDataArray *>(p);
  EXPECT_EQ(rec->BUF[2], 42);
  rec->TIMECORRECTION = 123456; // as a forward thread stamps its send time
  // The record stays put while the writer goes on (less than a lap).
  for (uint64_t n = 0; n < 100; ++n)
    writeRecord(wh, n);
  EXPECT_EQ(rec->BUF[2], 42);
  EXPECT_EQ(rec->TIMECORRECTION, 123456);
  dataformat::TDataArray seen{};
  EXPECT_EQ(DS_READ(other, &seen), dataformat::storedImageBytes(3));
  EXPECT_EQ(seen.TIMECORRECTION, 123456) << "a later reader sees the stamp";
  EXPECT_EQ(DS_NODESTOREAD(rh), 100u);
  EXPECT_EQ(DS_READPTR(rh, &p), busrecords::lengthOf(0));
  EXPECT_EQ(busrecords::check(p, busrecords::lengthOf(0)), 0);
  DS_CLOSEREAD(other);
  DS_CLOSEREAD(rh);
}

// --- positions and laps

TEST_F(Bus, PositionsRunModuloCapacity) {
  void *rh = DS_OPENREAD(path("s").c_str());
  void *wh = DS_WRHANDLE(rh);
  EXPECT_EQ(DS_WRITEPOS(wh), 0u);
  EXPECT_EQ(DS_TAILPOS(rh), 0u);
  for (uint64_t n = 0; n < 3; ++n) {
    Record r;
    busrecords::make(r, n);
    EXPECT_EQ(DS_WRITE(wh, &r, static_cast<int32_t>(busrecords::lengthOf(n))), n + 1);
  }
  EXPECT_EQ(DS_NODESTOREAD(rh), 3u);
  EXPECT_EQ(DS_HEADPOS(rh), 0u);
  EXPECT_EQ(DS_TAILPOS(rh), 3u);
  EXPECT_EQ(readNumber(rh), 0);
  EXPECT_EQ(DS_HEADPOS(rh), 1u);
  EXPECT_EQ(DS_NODESTOREAD(rh), 2u);
  // Across the end of the ring, read as it goes: nothing lost, positions wrap.
  for (uint64_t n = 3; n < DS_CAPACITY + 10; ++n) {
    writeRecord(wh, n);
    ASSERT_EQ(readNumber(rh), static_cast<int64_t>(n - 2));
  }
  EXPECT_EQ(DS_WRITEPOS(wh), 10u);
  EXPECT_EQ(DS_TAILPOS(rh), 10u);
  EXPECT_EQ(DS_HEADPOS(rh), 8u);
  EXPECT_EQ(DS_NODESTOREAD(rh), 2u);
  // A new reader starts at the current end.
  void *late = DS_OPENREAD(path("s").c_str());
  EXPECT_EQ(DS_NODESTOREAD(late), 0u);
  EXPECT_EQ(DS_HEADPOS(late), 10u);
  DS_CLOSEREAD(late);
  DS_CLOSEREAD(rh);
}

TEST_F(Bus, TimestampIsTheMonotonicClockInMilliseconds) {
  auto monotonicMs = [] {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
  };
  const uint32_t before = monotonicMs();
  const uint32_t t = DS_TIMESTAMPMS();
  const uint32_t after = monotonicMs();
  EXPECT_LE(t - before, after - before); // modulo 2^32, as the clock wraps
}

class Lapped : public Bus, public testing::WithParamInterface<bool> {};

TEST_P(Lapped, ReaderSkipsToTheOldestRecordHeld) {
  const bool inPlace = GetParam();
  void *rh = DS_OPENREAD(path("s").c_str());
  void *wh = DS_WRHANDLE(rh);
  for (uint64_t n = 0; n < 5000; ++n)
    writeRecord(wh, n);
  EXPECT_EQ(DS_NODESTOREAD(rh), static_cast<uint32_t>(DS_CAPACITY));
  EXPECT_EQ(DS_HEADPOS(rh), 5000u % DS_CAPACITY);
  std::vector<int64_t> got;
  for (;;) {
    Record r;
    void *p = nullptr;
    const uint32_t len = inPlace ? DS_READPTR(rh, &p) : DS_READ(rh, &r);
    if (len == 0)
      break;
    got.push_back(busrecords::check(inPlace ? p : &r, len));
  }
  ASSERT_EQ(got.size(), static_cast<std::size_t>(DS_CAPACITY));
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], static_cast<int64_t>(5000 - DS_CAPACITY + i));
  EXPECT_EQ(DS_NODESTOREAD(rh), 0u);
  DS_CLOSEREAD(rh);
}

INSTANTIATE_TEST_SUITE_P(Ways, Lapped, testing::Bool(),
                         [](const auto &info) { return info.param ? "ReadPtr" : "Read"; });

struct SkipCase {
  const char *name;
  uint64_t readFirst;  // records read before the writer runs ahead
  uint64_t written;    // records written in all
  uint64_t skipped;    // records the reader never gets
};

class SkipCount : public Bus, public testing::WithParamInterface<SkipCase> {};

TEST_P(SkipCount, CountsEveryRecordALappingWriterTook) {
  const SkipCase &c = GetParam();
  void *rh = DS_OPENREAD(path("s").c_str());
  void *wh = DS_WRHANDLE(rh);
  void *other = DS_OPENREAD(path("s").c_str());
  uint64_t n = 0;
  for (; n < c.readFirst; ++n) {
    writeRecord(wh, n);
    ASSERT_EQ(readNumber(rh), static_cast<int64_t>(n));
  }
  for (; n < c.written; ++n)
    writeRecord(wh, n);
  // Nothing is counted before the reader finds out at its next read.
  EXPECT_EQ(DS_SKIPPED(rh), 0u);
  EXPECT_EQ(readNumber(rh), static_cast<int64_t>(c.readFirst + c.skipped));
  EXPECT_EQ(DS_SKIPPED(rh), c.skipped);
  while (readNumber(rh) >= 0) {
  }
  EXPECT_EQ(DS_SKIPPED(rh), c.skipped) << "reading what is held skips no more";
  // Each handle counts its own.
  EXPECT_EQ(DS_SKIPPED(other), 0u);
  DS_CLOSEREAD(other);
  DS_CLOSEREAD(rh);
}

INSTANTIATE_TEST_SUITE_P(
    Laps, SkipCount,
    testing::Values(SkipCase{"kept_up", 10, DS_CAPACITY + 10, 0},
                    SkipCase{"lapped_by_one_record", 0, DS_CAPACITY + 1, 1},
                    SkipCase{"lapped_once", 5, 5 + 2 * DS_CAPACITY - 100, DS_CAPACITY - 100},
                    SkipCase{"lapped_several_times", 3, 3 + 5 * DS_CAPACITY + 7, 4 * DS_CAPACITY + 7}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Bus, PeekCountsALapAsReadDoes) {
  void *rh = DS_OPENREAD(path("s").c_str());
  void *wh = DS_WRHANDLE(rh);
  for (uint64_t n = 0; n < DS_CAPACITY + 30; ++n)
    writeRecord(wh, n);
  Record r;
  ASSERT_GT(DS_PEEK(rh, &r), 0u);
  EXPECT_EQ(DS_SKIPPED(rh), 30u);
  ASSERT_GT(DS_PEEK(rh, &r), 0u);
  EXPECT_EQ(DS_SKIPPED(rh), 30u);
  // A reopened handle starts from nothing.
  DS_CLOSEREAD(rh);
  rh = DS_OPENREAD(path("s").c_str());
  EXPECT_EQ(DS_SKIPPED(rh), 0u);
  DS_CLOSEREAD(rh);
}

// --- damaged slots

// Changes the word at OFFSET of the buffer file P, through the file itself.
template <typename T> void patchWord(const std::string &p, std::size_t offset, T value) {
  const int fd = open(p.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, &value, sizeof value, static_cast<off_t>(offset)), static_cast<ssize_t>(sizeof value));
  close(fd);
}

struct LengthCase {
  const char *name;
  uint32_t storedLength; // what the damaged slot claims
};

class DamagedLength : public Bus, public testing::WithParamInterface<LengthCase> {};

TEST_P(DamagedLength, NeverCopiesPastTheCallersRecord) {
  void *rh = DS_OPENREAD(path("s").c_str());
  void *wh = DS_WRHANDLE(rh);
  for (uint64_t n = 0; n < 2; ++n)
    writeRecord(wh, n);
  const std::size_t lenField = lumenflow::kRingOffset + offsetof(lumenflow::Slot, len);
  patchWord(path("s.#"), lenField, GetParam().storedLength);
  patchWord(path("s.#"), lenField + lumenflow::kSlotBytes, GetParam().storedLength);
  struct {
    Record r;
    unsigned char guard[4096];
  } out;
  std::memset(out.guard, 0xa5, sizeof out.guard);
  EXPECT_EQ(DS_PEEK(rh, &out.r), static_cast<uint32_t>(DS_RECORD_SIZE));
  EXPECT_EQ(DS_READ(rh, &out.r), static_cast<uint32_t>(DS_RECORD_SIZE));
  void *p = nullptr;
  EXPECT_EQ(DS_READPTR(rh, &p), static_cast<uint32_t>(DS_RECORD_SIZE));
  for (unsigned char c : out.guard)
    ASSERT_EQ(c, 0xa5);
  DS_CLOSEREAD(rh);
}

INSTANTIATE_TEST_SUITE_P(Lengths, DamagedLength,
                         testing::Values(LengthCase{"one_past_a_record", DS_RECORD_SIZE + 1},
                                         LengthCase{"past_the_slot", 4000}, LengthCase{"largest", UINT32_MAX}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Bus, AFileWithEverySlotMarkedMidCopyTakesALapOfWritesIntact) {
  void *wh = DS_OPENWRITE(path("s").c_str(), 0, 1);
  DS_CLOSEWRITE(wh);
  // As if a writer had claimed a whole lap of records and copied none of them in.
  patchWord(path("s.#"), offsetof(lumenflow::FileHeader, writeSeq), uint64_t{DS_CAPACITY});
  for (uint64_t i = 0; i < DS_CAPACITY; ++i)
    patchWord(path("s.#"), lumenflow::kRingOffset + i * lumenflow::kSlotBytes, 2 * i + 1);
  void *rh = DS_OPENREAD(path("s").c_str());
  ASSERT_NE(rh, nullptr);
  wh = DS_WRHANDLE(rh);
  for (uint64_t n = DS_CAPACITY; n < 3 * DS_CAPACITY; ++n) {
    writeRecord(wh, n);
    ASSERT_EQ(readNumber(rh), static_cast<int64_t>(n));
  }
  EXPECT_EQ(DS_SKIPPED(rh), 0u);
  DS_CLOSEREAD(rh);
}

// --- handles

TEST_F(Bus, ReadHandlesRunOutAndAClosedOneIsFreeAgain) {
  std::vector<void *> handles;
  for (int i = 0; i < DS_MAX_READERS + 5; ++i)
    if (void *h = DS_OPENREAD(path("s").c_str()))
      handles.push_back(h);
  EXPECT_EQ(handles.size(), static_cast<std::size_t>(DS_MAX_READERS));
  EXPECT_EQ(DS_OPENREAD(path("s").c_str()), nullptr);
  DS_CLOSEREAD(handles.back());
  handles.back() = DS_OPENREAD(path("s").c_str());
  EXPECT_NE(handles.back(), nullptr);
  for (void *h : handles)
    DS_CLOSEREAD(h);
}

TEST_F(Bus, WriteHandlesRunOutAtSixtyFour) {
  std::vector<void *> handles;
  for (int i = 0; i < 70; ++i)
    if (void *h = DS_OPENWRITE(path("w" + std::to_string(i)).c_str(), 0, 100))
      handles.push_back(h);
  EXPECT_EQ(handles.size(), 64u);
  for (void *h : handles)
    DS_CLOSEWRITE(h);
  void *h = DS_OPENWRITE(path("again").c_str(), 0, 100);
  EXPECT_NE(h, nullptr);
  DS_CLOSEWRITE(h);
}

struct BadHandleCase {
  const char *name;
  // Makes the bad handle; STREAM names a live stream that the test holds open with RH.
  std::function<void *(const std::string &stream, void *rh)> make;
};

class BadHandle : public Bus, public testing::WithParamInterface<BadHandleCase> {};

TEST_P(BadHandle, EveryFunctionDoesNothing) {
  void *rh = DS_OPENREAD(path("s").c_str());
  void *wh = DS_OPENWRITE(path("s").c_str(), 0, 10);
  ASSERT_NE(rh, nullptr);
  ASSERT_NE(wh, nullptr);
  writeRecord(wh, 0);
  void *bad = GetParam().make(path("s"), rh);

  Record r;
  void *p = nullptr;
  EXPECT_EQ(DS_GETXMLPTR(bad), nullptr);
  EXPECT_EQ(DS_WRITE(bad, &r, 100), 0u);
  EXPECT_EQ(DS_READ(bad, &r), 0u);
  EXPECT_EQ(DS_PEEK(bad, &r), 0u);
  EXPECT_EQ(DS_READPTR(bad, &p), 0u);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(DS_NODESTOREAD(bad), 0u);
  EXPECT_EQ(DS_WRITEPOS(bad), 0u);
  EXPECT_EQ(DS_WRHANDLE(bad), nullptr);
  EXPECT_EQ(DS_HEADPOS(bad), 0u);
  EXPECT_EQ(DS_TAILPOS(bad), 0u);
  EXPECT_EQ(DS_SKIPPED(bad), 0u);
  DS_CLOSEREAD(bad);
  DS_CLOSEWRITE(bad);

  // The live handles are untouched.
  EXPECT_EQ(DS_WRITEPOS(wh), 1u);
  EXPECT_EQ(readNumber(rh), 0);
  DS_CLOSEREAD(rh);
  DS_CLOSEWRITE(wh);
}

int gNotAHandle;

INSTANTIATE_TEST_SUITE_P(
    Kinds, BadHandle,
    testing::Values(
        BadHandleCase{"null", [](const std::string &, void *) -> void * { return nullptr; }},
        BadHandleCase{"unknown_pointer", [](const std::string &, void *) -> void * { return &gNotAHandle; }},
        BadHandleCase{"inside_a_live_handle",
                      [](const std::string &, void *rh) -> void * { return static_cast<char *>(rh) + 8; }},
        BadHandleCase{"closed_reader",
                      [](const std::string &s, void *) -> void * {
                        void *h = DS_OPENREAD(s.c_str());
                        DS_CLOSEREAD(h);
                        return h;
                      }},
        BadHandleCase{"write_side_of_a_closed_reader",
                      [](const std::string &s, void *) -> void * {
                        void *h = DS_OPENREAD(s.c_str());
                        void *w = DS_WRHANDLE(h);
                        DS_CLOSEREAD(h);
                        return w;
                      }},
        BadHandleCase{"closed_writer",
                      [](const std::string &s, void *) -> void * {
                        void *h = DS_OPENWRITE(s.c_str(), 0, 1);
                        DS_CLOSEWRITE(h);
                        return h;
                      }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Bus, ClosedHandlesAreDeadAndHandlesOfTheWrongKindAreRefused) {
  void *rh = DS_OPENREAD(path("s").c_str());
  void *wh = DS_OPENWRITE(path("s").c_str(), 0, 10);
  writeRecord(wh, 0);
  Record r;
  // A write handle is no read handle and a read handle no write handle.
  EXPECT_EQ(DS_READ(wh, &r), 0u);
  EXPECT_EQ(DS_NODESTOREAD(wh), 0u);
  EXPECT_EQ(DS_WRHANDLE(wh), nullptr);
  EXPECT_EQ(DS_WRITE(rh, &r, 100), 0u);
  EXPECT_EQ(DS_GETXMLPTR(rh), nullptr);
  DS_CLOSEREAD(wh);
  DS_CLOSEWRITE(rh);
  EXPECT_EQ(DS_WRITEPOS(wh), 1u) << "still open";
  EXPECT_EQ(DS_NODESTOREAD(rh), 1u) << "still open";

  DS_CLOSEREAD(rh);
  DS_CLOSEWRITE(wh);
  void *p = nullptr;
  EXPECT_EQ(DS_READ(rh, &r), 0u);
  EXPECT_EQ(DS_READPTR(rh, &p), 0u);
  EXPECT_EQ(DS_TAILPOS(rh), 0u);
  EXPECT_EQ(DS_WRITE(wh, &r, 100), 0u);
  EXPECT_EQ(DS_GETXMLPTR(wh), nullptr);
  DS_CLOSEREAD(rh); // twice: nothing happens
  DS_CLOSEWRITE(wh);
}

// --- names and files that are refused

struct RefusedCase {
  const char *name;
  std::function<void(const std::string &dir)> make; // leaves DIR + "x.#" as the case wants
};

class RefusedFile : public Bus, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFile, IsNeitherMappedNorReplaced) {
  GetParam().make(dir.path());
  const std::string file = path("x.#");
  const auto before = fs::symlink_status(file).type();
  const std::string bytes = fs::is_regular_file(fs::symlink_status(file)) ? fileBytes(file) : "";
  EXPECT_EQ(DS_OPENREAD(path("x").c_str()), nullptr);
  EXPECT_EQ(DS_OPENWRITE(path("x").c_str(), 0, 100), nullptr);
  EXPECT_EQ(fs::symlink_status(file).type(), before);
  if (!bytes.empty()) {
    EXPECT_EQ(fileBytes(file), bytes);
  }
}

void writeFile(const std::string &p, const std::string &bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A real bus file made by the bus at DIR + "x.#", then given OWNER and MODE.
void busFileOf(const std::string &dir, uid_t owner, mode_t mode) {
  void *wh = DS_OPENWRITE((dir + "x").c_str(), 0, 1);
  ASSERT_NE(wh, nullptr);
  DS_CLOSEWRITE(wh);
  ASSERT_EQ(chown((dir + "x.#").c_str(), owner, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(chmod((dir + "x.#").c_str(), mode), 0);
}

constexpr uid_t kOtherUser = 65534;

// A real bus file at P with the 32-bit word at OFFSET changed to VALUE.
void patchedBusFile(const std::string &dir, std::size_t offset, uint32_t value) {
  void *wh = DS_OPENWRITE((dir + "good").c_str(), 0, 1);
  DS_CLOSEWRITE(wh);
  std::string bytes = fileBytes(dir + "good.#");
  std::memcpy(bytes.data() + offset, &value, sizeof value);
  writeFile(dir + "x.#", bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedFile,
    testing::Values(
        RefusedCase{"not_a_bus_file",
                    [](const std::string &d) { writeFile(d + "x.#", std::string(lumenflow::kFileBytes, 'x')); }},
        RefusedCase{"too_short", [](const std::string &d) { writeFile(d + "x.#", "LUMENFLW"); }},
        RefusedCase{"empty", [](const std::string &d) { writeFile(d + "x.#", ""); }},
        RefusedCase{"wrong_magic", [](const std::string &d) { patchedBusFile(d, 0, 0x4e454d55); }},
        RefusedCase{"wrong_version", [](const std::string &d) { patchedBusFile(d, 8, 2); }},
        RefusedCase{"wrong_record_size", [](const std::string &d) { patchedBusFile(d, 12, 2692); }},
        RefusedCase{"wrong_capacity", [](const std::string &d) { patchedBusFile(d, 16, 8192); }},
        RefusedCase{"symlink_to_a_bus_file",
                    [](const std::string &d) {
                      void *wh = DS_OPENWRITE((d + "target").c_str(), 0, 1);
                      DS_CLOSEWRITE(wh);
                      fs::create_symlink(d + "target.#", d + "x.#");
                    }},
        RefusedCase{"dangling_symlink",
                    [](const std::string &d) { fs::create_symlink(d + "nowhere.#", d + "x.#"); }},
        RefusedCase{"directory", [](const std::string &d) { fs::create_directory(d + "x.#"); }},
        RefusedCase{"fifo", [](const std::string &d) { ASSERT_EQ(mkfifo((d + "x.#").c_str(), 0600), 0); }},
        RefusedCase{"another_users_world_writable",
                    [](const std::string &d) { busFileOf(d, kOtherUser, 0666); }},
        RefusedCase{"another_users_own_writable", [](const std::string &d) { busFileOf(d, kOtherUser, 0644); }},
        RefusedCase{"ours_group_writable", [](const std::string &d) { busFileOf(d, geteuid(), 0664); }},
        RefusedCase{"ours_other_writable", [](const std::string &d) { busFileOf(d, geteuid(), 0646); }}),
    [](const auto &info) { return std::string(info.param.name); });

class CreatedUnder : public Bus, public testing::WithParamInterface<mode_t> {
protected:
  void SetUp() override { before = umask(GetParam()); }
  void TearDown() override { umask(before); }
  mode_t before = 0;
};

TEST_P(CreatedUnder, UmaskIsWritableByTheOwnerAloneAndOpensAgain) {
  void *wh = DS_OPENWRITE(path("s").c_str(), 0, 100);
  ASSERT_NE(wh, nullptr);
  writeRecord(wh, 0);
  DS_CLOSEWRITE(wh);
  void *rh = DS_OPENREAD(path("r").c_str());
  ASSERT_NE(rh, nullptr);
  DS_CLOSEREAD(rh);
  for (const char *file : {"s.#", "r.#"}) {
    struct stat st {};
    ASSERT_EQ(stat(path(file).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << file;
    EXPECT_NE(st.st_mode & S_IWUSR, 0u) << file;
  }
  rh = DS_OPENREAD(path("s").c_str());
  ASSERT_NE(rh, nullptr);
  EXPECT_EQ(DS_TAILPOS(rh), 1u) << "the same stream, not a new one";
  wh = DS_OPENWRITE(path("r").c_str(), 0, 100);
  EXPECT_NE(wh, nullptr);
  DS_CLOSEWRITE(wh);
  DS_CLOSEREAD(rh);
}

INSTANTIATE_TEST_SUITE_P(Masks, CreatedUnder, testing::Values(mode_t{0}, mode_t{002}, mode_t{022}),
                         [](const auto &info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "umask_%03o", static_cast<unsigned>(info.param));
                           return std::string(name);
                         });

TEST_F(Bus, DanglingSymlinkIsNotFollowedToCreateAFile) {
  fs::create_symlink(path("elsewhere.#"), path("x.#"));
  EXPECT_EQ(DS_OPENREAD(path("x").c_str()), nullptr);
  EXPECT_FALSE(fs::exists(path("elsewhere.#")));
}

struct NameCase {
  const char *name;
  std::string streamName; // below the scratch directory, unless absolute
};

class RefusedName : public Bus, public testing::WithParamInterface<NameCase> {};

TEST_P(RefusedName, OpensNothingAndCreatesNothing) {
  const std::string name = path(GetParam().streamName);
  EXPECT_EQ(DS_OPENREAD(name.c_str()), nullptr);
  EXPECT_EQ(DS_OPENWRITE(name.c_str(), 0, 100), nullptr);
  EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing left behind";
}

INSTANTIATE_TEST_SUITE_P(Kinds, RefusedName,
                         testing::Values(NameCase{"missing_directory", "no-such-dir/s"},
                                         NameCase{"missing_directories", "a/b/c/s"},
                                         NameCase{"directory_only", "sub/"},
                                         NameCase{"too_long", std::string(PATH_MAX, 'n')}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Bus, NullAndEmptyNamesOpenNothing) {
  EXPECT_EQ(DS_OPENREAD(nullptr), nullptr);
  EXPECT_EQ(DS_OPENWRITE(nullptr, 0, 1), nullptr);
  EXPECT_EQ(DS_OPENREAD(""), nullptr);
  EXPECT_EQ(DS_OPENWRITE("", 0, 1), nullptr);
}
