// The bus through its C ABI in one process: headers, copies, positions and laps.
#include "core/dataformat.h"
#include "core/ulflib.h"

#include "lumenflow/ring.h"

#include "tests/lumenflow/bus_fixture.h"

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
using namespace busfixture;

// --- headers and the buffer file

struct HeaderCase {
  const char *name;
  std::string file;
  int32_t rate; // -1: the stream is created by ds_OpenRead
  // The whole header text, compared character by character, so a change of spacing or attribute
  // order fails the case too.
  std::string header;
};

// Each case makes a new stream in its own scratch directory, so the header seen is the one written
// at creation and not one kept from an earlier open.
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
  // A write side taken from a read handle ends with that handle, so just the handle that was
  // opened here is closed.
  if (rh)
    DS_CLOSEREAD(rh);
  else
    DS_CLOSEWRITE(wh);
}

// The name attribute holds the last part of the path, not the scratch directory. The escaped case
// puts XML's special characters and a tab into it; the tab must come out as a character reference,
// since an XML parser turns a raw tab in an attribute into a space.
INSTANTIATE_TEST_SUITE_P(
    Created, NewStreamHeader,
    testing::Values(
        HeaderCase{"by_writer", "eeg", 500,
                   R"(<lumenflow sampling_rate="500"><stream name="eeg"/></lumenflow>)"},
        HeaderCase{"by_reader", "Lumenflow", -1,
                   R"(<lumenflow sampling_rate="0"><stream name="Lumenflow"/></lumenflow>)"},
        HeaderCase{"negative_rate", "neg", -20,
                   R"(<lumenflow sampling_rate="0"><stream name="neg"/></lumenflow>)"},
        HeaderCase{
            "escaped_name", "a&b\"c<d>e\tf", 1,
            R"(<lumenflow sampling_rate="1"><stream name="a&amp;b&quot;c&lt;d&gt;e&#x9;f"/></lumenflow>)"}),
    [](const auto &info) { return std::string(info.param.name); });

// The offsets and most sizes are written out as numbers, so a field that moves fails here even
// when the library and its own header agree on the new place.
TEST_F(Bus, BufferFileHoldsItsLayoutOnDisk) {
  void *wh = DS_OPENWRITE(path("eeg").c_str(), 0, 250);
  ASSERT_NE(wh, nullptr);
  for (uint64_t n = 0; n < 3; ++n)
    writeRecord(wh, n);
  // Taken while the write handle is still open: the records must show up in an ordinary read of
  // the file without a close first.
  const std::string bytes = fileBytes(path("eeg.#"));
  ASSERT_EQ(bytes.size(), lumenflow::kFileBytes);
  EXPECT_EQ(bytes.substr(0, 8), "LUMENFLW");
  EXPECT_EQ(fieldAt<uint32_t>(bytes, 8), 1u);     // layout version
  EXPECT_EQ(fieldAt<uint32_t>(bytes, 12), 2696u); // record size
  EXPECT_EQ(fieldAt<uint32_t>(bytes, 16), 4096u); // capacity
  EXPECT_EQ(fieldAt<uint32_t>(bytes, 20), 4096u); // header area size
  EXPECT_EQ(fieldAt<int32_t>(bytes, 28), 250);    // rate
  EXPECT_EQ(fieldAt<uint64_t>(bytes, 64), 3u);    // write sequence
  EXPECT_EQ(bytes.substr(4096, 16), "<lumenflow sampl");
  // The header text area runs from 4096 to 8191 and the zero page from 8192 to 12287. Slot 0
  // follows at 12288 and starts with the sequence of record 0, 2*0+2 = 2, whose low byte is the
  // first one that is not zero.
  EXPECT_EQ(bytes.find_first_not_of('\0', 8192), 12288u) << "a zero page follows the header area";
  // Slot 2 holds record 2, complete (sequence 2*2+2), with its length and bytes.
  const std::size_t slot = 12288 + 2 * lumenflow::kSlotBytes;
  EXPECT_EQ(fieldAt<uint64_t>(bytes, slot), 6u);
  EXPECT_EQ(fieldAt<uint32_t>(bytes, slot + 8), busrecords::lengthOf(2));
  // The slot's own fields take its first 64 bytes and the record follows them.
  EXPECT_EQ(busrecords::check(bytes.data() + slot + 64, busrecords::lengthOf(2)), 2);
  DS_CLOSEWRITE(wh);
}

TEST_F(Bus, OpenWriteOfAnExistingStreamKeepsRecordsAndHeader) {
  void *wh = DS_OPENWRITE(path("eeg").c_str(), 0, 500);
  // Opened before the first write, because a read handle starts at the current end and would miss
  // records 0 to 2. It keeps its place while the writer closes and reopens, so the loop below gets
  // 0 to 3 without a break.
  void *rh = DS_OPENREAD(path("eeg").c_str());
  ASSERT_NE(rh, nullptr);
  // The pointer leads into the stream's own header, so writing through it changes the text for
  // later opens. The text has to fit the 4096-byte header area with its closing zero.
  std::strcpy(DS_GETXMLPTR(wh), "<mine/>");
  for (uint64_t n = 0; n < 3; ++n)
    writeRecord(wh, n);
  DS_CLOSEWRITE(wh);

  // The new rate replaces the stored number at offset 28, but the header text is not built again,
  // and writing goes on at position 3.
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
  // A second write and read show that the close above left both the write side and the read handle
  // working.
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
  // As 7 is odd, any 256 neighbouring bytes all differ, so a copy that starts a few bytes off
  // cannot match.
  for (std::size_t i = 0; i < rec.size(); ++i)
    rec[i] = static_cast<unsigned char>(i * 7 + 1);
  const int32_t len = GetParam();
  EXPECT_EQ(DS_WRITE(wh, rec.data(), len), 1u);
  // Peek has to come first: it leaves the one record for the read after it, while the other order
  // would give the peek nothing.
  for (const auto read : {DS_PEEK, DS_READ}) {
    // The filler shows how far the copy went: bytes from len on must still be 0xAB, so a copy of
    // the full record size fails for each shorter length.
    std::vector<unsigned char> got(DS_RECORD_SIZE, 0xAB);
    EXPECT_EQ(read(rh, got.data()), static_cast<uint32_t>(len));
    EXPECT_TRUE(std::equal(rec.begin(), rec.begin() + len, got.begin()));
    EXPECT_TRUE(
        std::all_of(got.begin() + len, got.end(), [](unsigned char b) { return b == 0xAB; }));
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
  // One good record first moves the position to 1, so a refused write that returns the position
  // can be told from one that returns plain 0.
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

// 0 and 2697 lie just outside the accepted range of 1 to 2696; the extremes catch a length check
// that overflows or loses the sign.
INSTANTIATE_TEST_SUITE_P(Lengths, BadLength, testing::Values(0, -1, 2697, INT32_MAX, INT32_MIN),
                         [](const auto &info) {
                           // A test name may not hold a minus sign, hence the word. The value is
                           // widened before it is negated because -INT32_MIN does not fit an
                           // int32_t.
                           const int32_t v = info.param;
                           return (v < 0 ? "minus_" : "len_") +
                                  std::to_string(v < 0 ? -(int64_t)v : v);
                         });

TEST_F(Bus, NullRecordAddressesDoNothing) {
  void *rh = DS_OPENREAD(path("s").c_str());
  void *wh = DS_WRHANDLE(rh);
  // Nothing is written yet, so the unchanged position is 0. The count of 1 after the next write
  // confirms that this call stored nothing.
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
    // The order in which the arguments are evaluated does not matter: the first is just an
    // address, and the peek has filled r before check runs.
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
  // Opened before the write so that it starts at the same record, and read after the stamp is
  // made.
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
  // The loop numbered its records from 0 again, so the next one carries number 0 although it is
  // the second in the stream.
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
    // Records 1 and 2 were still unread when the loop began, so the reader stays two behind: after
    // writing 3 it gets 1.
    ASSERT_EQ(readNumber(rh), static_cast<int64_t>(n - 2));
  }
  // 4106 records are written by now and 4104 read; modulo the capacity of 4096 that gives 10 for
  // the write end and 8 for the head.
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
  // Unsigned subtraction keeps this right across the wrap: with before 4294967290, t 4 and after
  // 10, the differences are 10 and 16. A t earlier than before would give a huge difference and
  // fail.
  EXPECT_LE(t - before, after - before); // modulo 2^32, as the clock wraps
}

class Lapped : public Bus, public testing::WithParamInterface<bool> {};

TEST_P(Lapped, ReaderSkipsToTheOldestRecordHeld) {
  const bool inPlace = GetParam();
  void *rh = DS_OPENREAD(path("s").c_str());
  void *wh = DS_WRHANDLE(rh);
  for (uint64_t n = 0; n < 5000; ++n)
    writeRecord(wh, n);
  // Both calls allow for the lap before any read: of 5000 records the last 4096 are held, and the
  // oldest of them, 5000 - 4096 = 904, is also the head position.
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
  // The records must be 904 to 4999 without a gap.
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], static_cast<int64_t>(5000 - DS_CAPACITY + i));
  EXPECT_EQ(DS_NODESTOREAD(rh), 0u);
  DS_CLOSEREAD(rh);
}

INSTANTIATE_TEST_SUITE_P(Ways, Lapped, testing::Bool(),
                         [](const auto &info) { return info.param ? "ReadPtr" : "Read"; });

struct SkipCase {
  const char *name;
  uint64_t readFirst; // records read before the writer runs ahead
  uint64_t written;   // records written in all
  uint64_t skipped;   // records the reader never gets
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
  // The first read after the lap lands on the oldest record held. For lapped_once, 8097 are
  // written, so that is 8097 - 4096 = 4001, and having read 5 the reader has lost 3996.
  EXPECT_EQ(readNumber(rh), static_cast<int64_t>(c.readFirst + c.skipped));
  EXPECT_EQ(DS_SKIPPED(rh), c.skipped);
  // Drains the stream; readNumber gives -1 once nothing is left.
  while (readNumber(rh) >= 0) {
  }
  EXPECT_EQ(DS_SKIPPED(rh), c.skipped) << "reading what is held skips no more";
  // Each handle counts its own.
  EXPECT_EQ(DS_SKIPPED(other), 0u);
  DS_CLOSEREAD(other);
  DS_CLOSEREAD(rh);
}

// The expected skip is written - capacity - readFirst. In kept_up exactly 4096 records are unread,
// a full ring with nothing lost; one more record, as in lapped_by_one_record, costs the oldest.
INSTANTIATE_TEST_SUITE_P(Laps, SkipCount,
                         testing::Values(SkipCase{"kept_up", 10, DS_CAPACITY + 10, 0},
                                         SkipCase{"lapped_by_one_record", 0, DS_CAPACITY + 1, 1},
                                         SkipCase{"lapped_once", 5, 5 + 2 * DS_CAPACITY - 100,
                                                  DS_CAPACITY - 100},
                                         SkipCase{"lapped_several_times", 3,
                                                  3 + 5 * DS_CAPACITY + 7, 4 * DS_CAPACITY + 7}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Bus, PeekCountsALapAsReadDoes) {
  void *rh = DS_OPENREAD(path("s").c_str());
  void *wh = DS_WRHANDLE(rh);
  for (uint64_t n = 0; n < DS_CAPACITY + 30; ++n)
    writeRecord(wh, n);
  Record r;
  ASSERT_GT(DS_PEEK(rh, &r), 0u);
  EXPECT_EQ(DS_SKIPPED(rh), 30u);
  // Nothing was written in between, so the second peek must not count the same 30 records again,
  // even though the first consumed nothing.
  ASSERT_GT(DS_PEEK(rh, &r), 0u);
  EXPECT_EQ(DS_SKIPPED(rh), 30u);
  // A reopened handle starts from nothing.
  DS_CLOSEREAD(rh);
  rh = DS_OPENREAD(path("s").c_str());
  EXPECT_EQ(DS_SKIPPED(rh), 0u);
  DS_CLOSEREAD(rh);
}
