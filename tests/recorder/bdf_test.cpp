// The BDF writer's header and data records: header bytes at their offsets, the start date and
// time, durations without locale, setters that keep to their fields, and 24-bit samples packed
// into records.
#include "recorder/bdf.h"

#include "core/ulflib.h"

#include "tests/recorder/bdf_support.h"
#include "tests/recorder/edfread.h"

#include <edflib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

using dataformat::TDataArray;
using namespace bdftest;

namespace {

using bdftest::PrintTo;

// The header of N signals as the file format lays it out, built here field by field from the
// format's tables, with the given start date and time.
std::string expectedHeader(int N, std::string_view duration, std::string_view date,
                           std::string_view time) {
  // Split in two because a hex escape takes in every hex digit that follows, and the B of the next
  // word is one.
  std::string h = "\xFF"
                  "BIOSEMI";
  h += padded("", 80) + padded("", 80) + std::string(date) + std::string(time);
  // The header takes 256 bytes for the fixed part and 256 for each signal, so three signals give
  // 1024. The record count is -1 because a fresh header does not know it yet.
  h += padded(std::to_string(256 * (N + 1)), 8) + padded("24BIT  LUMENFLOW", 44) + padded("-1", 8);
  h += padded(duration, 8) + padded(std::to_string(N), 4);
  struct Row {
    std::string label, type, dim, pmin, pmax, reserved;
  };
  // Data signals come first and the timestamp and event code close the list, so N = 2 leaves just
  // those two rows.
  std::vector<Row> rows;
  for (int i = 0; i < N - 2; ++i)
    rows.push_back({dataLabel(i), "Active Electrode", "uV", "-262143", "262143", "EEG"});
  rows.push_back({"Timestamp", "Milliseconds", "Integer", "-8388607", "8388607", "TIMESTAMP"});
  rows.push_back({"EventCode", "Triggers and Status", "Integer", "-8388607", "8388607", "TRIG"});
  // The signal header is laid out by field, not by signal: all labels, then all types, and so on.
  // The order of these loops is therefore the order of the blocks in the file.
  for (auto &r : rows)
    h += padded(r.label, 16);
  for (auto &r : rows)
    h += padded(r.type, 80);
  for (auto &r : rows)
    h += padded(r.dim, 8);
  for (auto &r : rows)
    h += padded(r.pmin, 8);
  for (auto &r : rows)
    h += padded(r.pmax, 8);
  // This text is exactly eight characters long and needs no padding, unlike the maximum below.
  for (int i = 0; i < N; ++i)
    h += "-8388607";
  for (int i = 0; i < N; ++i)
    h += padded("8388607", 8);
  for (int i = 0; i < N; ++i)
    h += padded("", 80);
  for (int i = 0; i < N; ++i)
    h += padded("256", 8);
  for (auto &r : rows)
    h += padded(r.reserved, 32);
  return h;
}

// The bytes that EDF_hdr::WRITE puts into a new file.
std::string writtenHeader(const bdf::EDF_hdr &h, const testsupport::ScratchDir &dir) {
  // One fixed name with O_TRUNC lets a test call this repeatedly on the same directory: each call
  // replaces the earlier bytes, and the returned string is a copy that outlives them.
  const std::string path = dir.path() + "header.bin";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_TRUE(h.WRITE(fd));
  ::close(fd);
  return fileBytes(path);
}

// ---------------------------------------------------------------------------------------------
// Header

struct HeaderCase {
  const char *name;
  int N;
  double rate;
  const char *duration;
};

class HeaderLayout : public testing::TestWithParam<HeaderCase> {
protected:
  testsupport::ScratchDir dir;
};

// The start stamp depends on the clock, so it is first cut out of the written bytes and checked by
// itself, then handed to expectedHeader. The final comparison can then cover the whole header at
// once.
TEST_P(HeaderLayout, MatchesTheFormatByteForByte) {
  const HeaderCase &c = GetParam();
  const std::time_t before = std::time(nullptr);
  // The two clock readings around the constructor bracket the moment it can have stamped into the
  // header.
  bdf::EDF_hdr h(c.N, c.rate, 256);
  const std::time_t after = std::time(nullptr);
  const std::string bytes = writtenHeader(h, dir);
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(256 * (c.N + 1)));
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 255);

  // The start date and time: the local time of construction, "dd.mm.yy" and "hh.mm.ss".
  const std::string date = bytes.substr(168, 8), time = bytes.substr(176, 8);
  // These must be assertions that stop the test: std::stoi below would throw on a field that holds
  // no digits.
  ASSERT_TRUE(std::regex_match(date, std::regex(R"(\d\d\.\d\d\.\d\d)"))) << date;
  ASSERT_TRUE(std::regex_match(time, std::regex(R"(\d\d\.\d\d\.\d\d)"))) << time;
  std::tm t{};
  t.tm_mday = std::stoi(date.substr(0, 2));
  t.tm_mon = std::stoi(date.substr(3, 2)) - 1;
  // std::tm counts years from 1900, so the two digits are taken as a year of this century: 24
  // becomes 124, which is 2024.
  t.tm_year = std::stoi(date.substr(6, 2)) + 100;
  t.tm_hour = std::stoi(time.substr(0, 2));
  t.tm_min = std::stoi(time.substr(3, 2));
  t.tm_sec = std::stoi(time.substr(6, 2));
  // A negative value makes mktime work out for itself whether daylight saving time applies, as the
  // header text does not tell.
  t.tm_isdst = -1;
  const std::time_t stamped = std::mktime(&t);
  // The stamp has whole seconds only, and one second of slack is allowed at either end of the
  // bracket.
  EXPECT_GE(stamped, before - 1);
  EXPECT_LE(stamped, after + 1);

  EXPECT_EQ(bytes, expectedHeader(c.N, c.duration, date, time));

  // The block starts, from the widths in the format's table.
  const int N = c.N;
  // Each offset counts from the end of the fixed 256 bytes and adds the widths of the blocks
  // before it: 16 for the label, plus 80 for the type is 96, plus 8 for the unit is 104, up to 224
  // + 32 = 256 per signal.
  EXPECT_EQ(bdf::OFFSLABELS, 0);
  EXPECT_EQ(bdf::OFFSTYPE(N), 16 * N);
  EXPECT_EQ(bdf::OFFSPHYSDIM(N), 96 * N);
  EXPECT_EQ(bdf::OFFSPHYSMIN(N), 104 * N);
  EXPECT_EQ(bdf::OFFSPHYSMAX(N), 112 * N);
  EXPECT_EQ(bdf::OFFSDIGMIN(N), 120 * N);
  EXPECT_EQ(bdf::OFFSDIGMAX(N), 128 * N);
  EXPECT_EQ(bdf::OFFSPREFILTER(N), 136 * N);
  EXPECT_EQ(bdf::OFFSSAMPLESINREC(N), 216 * N);
  EXPECT_EQ(bdf::OFFSRESERVED(N), 224 * N);
  EXPECT_EQ(h.TOTCHNS, N);
  EXPECT_EQ(h.ICHN, N);
  // The data signals alone are counted here; the timestamp and event code signals make up the
  // difference to TOTCHNS.
  EXPECT_EQ(h.EEG_CHNS, N - 2);
  EXPECT_EQ(h.EVENTCHNS, 0);
  EXPECT_EQ(h.STARTINGCH, 0);
  EXPECT_EQ(h.COMPRESS, 1);
}

// The duration is 256 samples divided by the rate, and a leading zero is dropped: 256 / 512 gives
// .5000, 256 / 3 gives 85.3333.
INSTANTIATE_TEST_SUITE_P(Signals, HeaderLayout,
                         testing::Values(HeaderCase{"Two", 2, 512, ".5000"},
                                         HeaderCase{"Three", 3, 256, "1.0000"},
                                         HeaderCase{"ThirtyFour", 34, 1, "256.0000"},
                                         HeaderCase{"ThirtyFive", 35, 3, "85.3333"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Header, FieldsAtTheirFileOffsets) {
  testsupport::ScratchDir dir;
  // Offsets below 256 lie in the fixed header: 184 is 8 + 80 + 80 + 8 + 8, and 252 adds 8 + 44 + 8
  // + 8. From 256 on, a block starts at its per-signal offset times three, so the reserved fields
  // begin at 224 * 3 = 672 and the third signal's lies 64 further.
  const std::string three = writtenHeader(bdf::EDF_hdr(3, 512, 256), dir);
  EXPECT_EQ(three.substr(184, 8), "1024    ");
  EXPECT_EQ(three.substr(252, 4), "3   ");
  EXPECT_EQ(three.substr(256 + 0, 16), padded("A1", 16));
  EXPECT_EQ(three.substr(256 + 48, 80), padded("Active Electrode", 80));
  EXPECT_EQ(three.substr(256 + 672, 32), padded("EEG", 32));
  EXPECT_EQ(three.substr(256 + 672 + 64, 32), padded("TRIG", 32));
  const std::string two = writtenHeader(bdf::EDF_hdr(2, 512, 256), dir);
  EXPECT_EQ(two.substr(184, 8), "768     ");
  EXPECT_EQ(two.substr(252, 4), "2   ");
  EXPECT_EQ(two.substr(256, 32), padded("Timestamp", 16) + padded("EventCode", 16));
  // With 35 signals, 33 carry data, enough to pass the change of letter: index 31 is A32, index 32
  // is B1, and the timestamp follows directly.
  const std::string wide = writtenHeader(bdf::EDF_hdr(35, 512, 256), dir);
  EXPECT_EQ(wide.substr(256 + 31 * 16, 48),
            padded("A32", 16) + padded("B1", 16) + padded("Timestamp", 16));
}

struct DurationCase {
  const char *name;
  double rate;
  const char *field;
};

class Duration : public testing::TestWithParam<DurationCase> {};

TEST_P(Duration, FourDecimalsWithAPoint) {
  bdf::EDF_hdr h(3, GetParam().rate, 256);
  // The field is compared over its full eight characters, trailing blanks included, with the
  // length given so that the comparison does not depend on a terminator.
  EXPECT_EQ(std::string(h.CHDATARECINSECS, 8), GetParam().field);
}

// The rates cover durations below one second, where the leading zero goes, and the longest text,
// 256.0000, which fills the field with no blank left.
INSTANTIATE_TEST_SUITE_P(Rates, Duration,
                         testing::Values(DurationCase{"Hz512", 512, ".5000   "},
                                         DurationCase{"Hz1000", 1000, ".2560   "},
                                         DurationCase{"Hz2048", 2048, ".1250   "},
                                         DurationCase{"Hz256", 256, "1.0000  "},
                                         DurationCase{"Hz100", 100, "2.5600  "},
                                         DurationCase{"Hz3", 3, "85.3333 "},
                                         DurationCase{"Hz1", 1, "256.0000"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Sets LC_ALL to a locale whose decimal separator is a comma: an installed one, or one built here
// into a scratch directory; restores the C locale at the end.
class CommaLocale {
public:
  // Tries installed locales first and stops at the first one that setlocale accepts. A refused
  // name leaves the current locale unchanged, so trying several does no harm.
  CommaLocale() {
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"})
      if (std::setlocale(LC_ALL, name)) {
        active_ = true;
        return;
      }
    // The compiled locale must sit in a directory named like the locale, since LOCPATH names the
    // parent and setlocale looks up the name inside it.
    const std::string target = dir_.path() + "de_DE.UTF-8";
    const std::string cmd = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
    // Without localedef or its sources, active_ stays false and the test can skip instead of
    // failing on a machine that lacks them.
    if (std::system(cmd.c_str()) != 0)
      return;
    ::setenv("LOCPATH", dir_.path().c_str(), 1);
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  // The locale is process-wide, so leaving it set would change number formatting in later tests.
  // dir_ is a member and is destroyed only after this body, when the C locale is already back.
  ~CommaLocale() {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }
  bool active() const { return active_; }

private:
  testsupport::ScratchDir dir_;
  bool active_ = false;
};

TEST(Header, DurationIgnoresACommaLocale) {
  // Declared before the headers so that the comma is in force while they are built; its destructor
  // also restores the locale when the test skips or an assertion ends it early.
  CommaLocale comma;
  if (!comma.active())
    GTEST_SKIP() << "no comma locale can be set or built here (localedef and the de_DE sources)";
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.1f", 0.5);
  ASSERT_STREQ(printed, "0,5"); // the locale is in force for the C library
  bdf::EDF_hdr h(3, 3, 256);
  EXPECT_EQ(std::string(h.CHDATARECINSECS, 8), "85.3333 ");
  EXPECT_EQ(std::string(bdf::EDF_hdr(3, 512, 256).CHDATARECINSECS, 8), ".5000   ");
  // Covers the opposite direction: the builder gets the rate by parsing the duration text, and a
  // parser that obeyed the locale would stop at the point in 85.3333.
  bdf::EDF_ADinfo info(h);
  EXPECT_EQ(info.FSAMPLINGRATE, 3);
}

struct StartCase {
  const char *name;
  int year, month, day, hour, minute, second; // as std::tm counts them
  const char *date, *time;
};

class StartDateTime : public testing::TestWithParam<StartCase> {};

TEST_P(StartDateTime, TwoDigitsEachWithPoints) {
  const StartCase &c = GetParam();
  std::tm t{};
  t.tm_year = c.year;
  t.tm_mon = c.month;
  t.tm_mday = c.day;
  t.tm_hour = c.hour;
  t.tm_min = c.minute;
  t.tm_sec = c.second;
  // The constructor stamps the current time, which setStartDateTime then replaces, so the expected
  // text does not depend on the clock.
  bdf::EDF_hdr h(3, 512, 256);
  h.setStartDateTime(t);
  EXPECT_EQ(std::string(h.CHDD_MM_YY, 8), c.date);
  EXPECT_EQ(std::string(h.CHHH_MM_SS, 8), c.time);
}

// Months count from 0 and years from 1900, so 124, 2, 5 is written as 05.03.24. The second case
// gives a leap second, 60, which is stored as 59, and a year before 2000, which keeps its last two
// digits.
INSTANTIATE_TEST_SUITE_P(LocalTimes, StartDateTime,
                         testing::Values(StartCase{"Ordinary", 124, 2, 5, 7, 8, 9, "05.03.24",
                                                   "07.08.09"},
                                         StartCase{"LastCenturyLeapSecond", 99, 11, 31, 23, 59, 60,
                                                   "31.12.99", "23.59.59"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Header, RecordConstructorMakesPlainNumberSignals) {
  testsupport::ScratchDir dir;
  TDataArray rec{};
  rec.NITEMS = 35;         // 36 signals, 34 of them data signals
  rec.MASKIS24[0] = 0b101; // signals 0 and 2 are electrodes
  rec.MASKIS24[1] = 0b10;  // and signal 33, bit 1 of the second word
  bdf::EDF_hdr h(rec, 512, 256);
  EXPECT_EQ(h.ICHN, 36);
  EXPECT_EQ(h.EEG_CHNS, 34);
  const std::string bytes = writtenHeader(h, dir);
  const int N = 36;
  // Reads the entry of signal i from a block: past the fixed 256 bytes, past the block's start,
  // then i entries of the given width. The type of signal 2 lies at 256 + 16 * 36 + 80 * 2 = 992.
  const auto field = [&](int32_t block, int width, int i) {
    return bytes.substr(256 + block + width * i, width);
  };
  for (int i = 0; i < N - 2; ++i) {
    const bool uv = i == 0 || i == 2 || i == 33;
    SCOPED_TRACE(i);
    EXPECT_EQ(field(bdf::OFFSLABELS, 16, i), padded(dataLabel(i), 16));
    EXPECT_EQ(field(bdf::OFFSTYPE(N), 80, i),
              padded(uv ? "Active Electrode" : "24bit Numbers", 80));
    EXPECT_EQ(field(bdf::OFFSPHYSDIM(N), 8, i), padded(uv ? "uV" : "Integer", 8));
    // Plain numbers have equal physical and digital ranges, so a reader shows them unscaled.
    // Electrodes map the same digital range to a physical one about 32 times smaller.
    EXPECT_EQ(field(bdf::OFFSPHYSMIN(N), 8, i), uv ? "-262143 " : "-8388607");
    EXPECT_EQ(field(bdf::OFFSPHYSMAX(N), 8, i), uv ? "262143  " : "8388607 ");
    EXPECT_EQ(field(bdf::OFFSRESERVED(N), 32, i), padded(uv ? "EEG" : "NUMB", 32));
    EXPECT_EQ(field(bdf::OFFSDIGMIN(N), 8, i), "-8388607");
  }
  EXPECT_EQ(field(bdf::OFFSRESERVED(N), 32, N - 2), padded("TIMESTAMP", 32));
  EXPECT_EQ(field(bdf::OFFSRESERVED(N), 32, N - 1), padded("TRIG", 32));
}

TEST(Header, RefusesWhatCannotFormAHeader) {
  EXPECT_THROW(bdf::EDF_hdr(1, 512, 256), std::invalid_argument);
  EXPECT_THROW(bdf::EDF_hdr(642, 512, 256), std::invalid_argument);
  EXPECT_THROW(bdf::EDF_hdr(3, 0, 256), std::invalid_argument);
  EXPECT_THROW(bdf::EDF_hdr(3, -512, 256), std::invalid_argument);
  // NaN needs its own case: every ordered comparison with it is false, so a test for a rate of
  // zero or less would let it through.
  EXPECT_THROW(bdf::EDF_hdr(3, std::nan(""), 256), std::invalid_argument);
  EXPECT_THROW(bdf::EDF_hdr(3, 512, 0), std::invalid_argument);
  TDataArray rec{};
  // The record constructor counts one signal more than NITEMS, so the limit of 641 signals is
  // already passed here.
  rec.NITEMS = 641; // 642 signals
  EXPECT_THROW(bdf::EDF_hdr(rec, 512, 256), std::invalid_argument);
  // Signal indexes run from 0 to 2 in this header, so 3 is the first one past the end and -1 the
  // first one before the start.
  bdf::EDF_hdr h(3, 512, 256);
  EXPECT_THROW(h.SETLABEL(3, "X"), std::out_of_range);
  EXPECT_THROW(h.SETPHYSMAX(-1, 1), std::out_of_range);
}

// A setter given a value longer than its field, on signal 0 of a three-signal header (or a fixed
// field): only that field changes, to the value's first characters.
struct CutCase {
  const char *name;
  std::function<void(bdf::EDF_hdr &)> set;
  int offset; // file offset of the field
  int width;
  const char *stored;
};

class SetterCut : public testing::TestWithParam<CutCase> {};

// Builds two equal headers, applies the setter to one, then puts the expected text into the bytes
// of the other. Comparing the complete headers shows a value that spills into a neighbouring
// field, which a look at the field alone would miss.
TEST_P(SetterCut, KeepsTheFieldsFirstCharactersAndNothingElse) {
  const CutCase &c = GetParam();
  testsupport::ScratchDir dir;
  // Both headers get the same fixed date, or a second passing between the two constructions would
  // make them differ. The day is set because days of a month start at 1.
  std::tm fixed{};
  fixed.tm_mday = 1;
  bdf::EDF_hdr fresh(3, 512, 256), changed(3, 512, 256);
  fresh.setStartDateTime(fixed);
  changed.setStartDateTime(fixed);
  c.set(changed);
  std::string before = writtenHeader(fresh, dir);
  const std::string after = writtenHeader(changed, dir);
  EXPECT_EQ(after.substr(c.offset, c.width), padded(c.stored, c.width));
  before.replace(c.offset, c.width, padded(c.stored, c.width));
  EXPECT_EQ(after, before);
}

// Signal field offsets are 256 plus the block start for three signals, such as 96 * 3 = 288 for
// the unit. The two setters that change all signals span 24 bytes, three fields of eight. The
// duration case computes 256 / 0.001 = 256000.0000, cut to its first eight characters.
INSTANTIATE_TEST_SUITE_P(
    Setters, SetterCut,
    testing::Values(
        CutCase{"Label", [](auto &h) { h.SETLABEL(0, "ABCDEFGHIJKLMNOPQRST"); }, 256, 16,
                "ABCDEFGHIJKLMNOP"},
        CutCase{"ShortType", [](auto &h) { h.SETTYPE(0, "abc"); }, 256 + 48, 80, "abc"},
        CutCase{"Type", [](auto &h) { h.SETTYPE(0, std::string(90, 't') + "!"); }, 256 + 48, 80,
                "tttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttttt"},
        CutCase{"Unit", [](auto &h) { h.SETUNIT(0, "microvolts"); }, 256 + 288, 8, "microvol"},
        CutCase{"PhysMin", [](auto &h) { h.SETPHYSMIN(0, -123456789); }, 256 + 312, 8, "-1234567"},
        CutCase{"PhysMax", [](auto &h) { h.SETPHYSMAX(0, 1234567890); }, 256 + 336, 8, "12345678"},
        CutCase{"Reserved", [](auto &h) { h.SETRESERVED(0, std::string(40, 'r')); }, 256 + 672, 32,
                "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"},
        CutCase{"DataRecords", [](auto &h) { h.SETDATARECNUMBER(1234567890); }, 236, 8, "12345678"},
        CutCase{"Duration", [](auto &h) { h.SETDATARECINSECS(256, 0.001); }, 244, 8, "256000.0"},
        CutCase{"DigMinOfAll", [](auto &h) { h.SETDIGMIN(-1); }, 256 + 360, 24,
                "-1      -1      -1"},
        CutCase{"SamplesOfAll", [](auto &h) { h.SETSAMPLESINREC(123456789); }, 256 + 648, 24,
                "123456781234567812345678"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Trim, CutsAtTheFirstBlankInPlace) {
  char text[] = "256     ";
  EXPECT_EQ(bdf::TRIM(text), "256");
  // The first blank itself is overwritten with a terminator, so the caller's buffer is changed and
  // not just the returned text.
  EXPECT_EQ(text[3], '\0');
  // Text that fills its field has no blank to cut at, and ends at the array's own terminator.
  char full[] = "-8388607";
  EXPECT_EQ(bdf::TRIM(full), "-8388607");
  char empty[] = "";
  EXPECT_EQ(bdf::TRIM(empty), "");
}

// ---------------------------------------------------------------------------------------------
// Samples and data records

struct Bits24Case {
  const char *name;
  int32_t value;
  uint8_t b0, b1, b2;
  // Differs from value when that does not fit into 24 bits: 8388608 comes back as -8388608.
  int32_t readBack;
};

class Bits24 : public testing::TestWithParam<Bits24Case> {
protected:
  testsupport::ScratchDir dir;
};

TEST_P(Bits24, StoredAsItsLowThreeBytes) {
  const Bits24Case &c = GetParam();
  // Checks both conversions: the number to its three bytes, least significant first, and the bytes
  // back to a sign-extended number.
  const bdf::bits24 b = bdf::TBits24(c.value).B3();
  EXPECT_EQ(b.B3[0], c.b0);
  EXPECT_EQ(b.B3[1], c.b1);
  EXPECT_EQ(b.B3[2], c.b2);
  EXPECT_EQ(bdf::TBits24(b).L, c.readBack);

  // And so in the file: the value as the only data sample of a record of three signals.
  bdf::EDF_hdr h(3, 512, 256);
  bdf::EDF_ADinfo info(h);
  ScratchFile file(dir);
  TDataArray s{};
  // For the record builder NITEMS is the number of values in the sample. The first sample brings
  // one value and the 255 after it bring none, which completes the record while the rest of it
  // stays zero.
  s.NITEMS = 1;
  s.BUF[0] = c.value;
  info.ADD1SAMPLE24X(s);
  s.NITEMS = 0;
  for (int k = 1; k < 256; ++k)
    info.ADD1SAMPLE24X(s);
  ASSERT_TRUE(info.WRITE1REC(file.fd, info.RECBUFFER[0].data()));
  const std::string bytes = fileBytes(file.path);
  // The scratch file holds no header, so its size is that of one record: 3 signals of 256 samples
  // with 3 bytes each.
  ASSERT_EQ(bytes.size(), 3u * 256 * 3);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), c.b0);
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]), c.b1);
  EXPECT_EQ(static_cast<uint8_t>(bytes[2]), c.b2);
  // Searching from byte 3 shows that the value did not spill past its own three bytes.
  EXPECT_EQ(bytes.find_first_not_of('\0', 3), std::string::npos);
}

// 0x123456 is stored as 56 34 12. 8388608 and -8388608 share their low 24 bits, so both give 00 00
// 80 and cannot be told apart on reading.
INSTANTIATE_TEST_SUITE_P(Values, Bits24,
                         testing::Values(Bits24Case{"Max24", 8388607, 0xFF, 0xFF, 0x7F, 8388607},
                                         Bits24Case{"Min24", -8388608, 0x00, 0x00, 0x80, -8388608},
                                         Bits24Case{"PastMax24", 8388608, 0x00, 0x00, 0x80,
                                                    -8388608},
                                         Bits24Case{"MinusOne", -1, 0xFF, 0xFF, 0xFF, -1},
                                         Bits24Case{"Small", 0x123456, 0x56, 0x34, 0x12, 0x123456}),
                         [](const auto &info) { return std::string(info.param.name); });

// The builder is given only the header object, so its figures follow from the header's text: 256
// samples in .5000 seconds give a rate of 512, and 3 * 256 * 3 bytes give a record of 2304.
TEST(Records, BuilderReadsItsFiguresBackFromTheHeader) {
  bdf::EDF_hdr h(3, 512, 256);
  bdf::EDF_ADinfo info(h);
  EXPECT_EQ(info.ICHN, 3);
  EXPECT_EQ(info.ISAMPLESINREC, 256);
  EXPECT_EQ(info.FSAMPLINGRATE, 512);
  EXPECT_EQ(info.IDATAOFFSET, 1024);
  EXPECT_EQ(info.IRECSIZEINBYTES, 2304);
  EXPECT_EQ(info.COMPRESS, 1);
  EXPECT_EQ(info.STARTINGCH, 0);
  EXPECT_EQ(info.PHDR, &h);
  EXPECT_EQ(info.SMPL, 0);
  EXPECT_EQ(info.BUFINDEX, 0);
  // CHRECBUFFER points at the buffer being filled, which is the one BUFINDEX selects.
  EXPECT_EQ(info.CHRECBUFFER, info.RECBUFFER[0].data());
  for (const auto &buffer : info.RECBUFFER) {
    ASSERT_EQ(buffer.size(), 768u);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(),
                            [](bdf::bits24 b) { return !b.B3[0] && !b.B3[1] && !b.B3[2]; }));
  }
  // The temporary header lives until the end of the full expression, so it still exists when the
  // rate is read. At 3 Hz the rounded duration must still come back as exactly 3.
  EXPECT_EQ(bdf::EDF_ADinfo(*std::make_unique<bdf::EDF_hdr>(40, 3, 256)).FSAMPLINGRATE, 3);
  EXPECT_EQ(bdf::EDF_ADinfo(*std::make_unique<bdf::EDF_hdr>(4, 100, 10)).ISAMPLESINREC, 10);
}

TEST(Records, BuilderRefusesAHeaderWhoseNumbersAreNoNumbers) {
  bdf::EDF_hdr bytes(3, 512, 256);
  // The second character is a letter O, not a zero: parsing that stopped at the first non-digit
  // would accept the field as 1. Just the eight bytes of the field are replaced.
  std::memcpy(bytes.CHBYTESINHEADER, "1O24    ", 8);
  EXPECT_THROW(bdf::EDF_ADinfo{bytes}, std::invalid_argument);
  bdf::EDF_hdr samples(3, 512, 256);
  // Zero does parse as a number, but it is refused as well, since a record needs at least one
  // sample.
  samples.SETSAMPLESINREC(0);
  EXPECT_THROW(bdf::EDF_ADinfo{samples}, std::invalid_argument);
  bdf::EDF_hdr duration(3, 512, 256);
  std::memcpy(duration.CHDATARECINSECS, ",5000   ", 8);
  EXPECT_THROW(bdf::EDF_ADinfo{duration}, std::invalid_argument);
}

class RecordCycle : public testing::Test {
protected:
  // The value of signal c in sample k of these tests.
  static int32_t value(int k, int c) { return (c + 1) * 100000 + k; }
  // N is the number of values in the sample and may differ from the header's three signals. Values
  // of different signals lie 100000 apart, so a sample put into the wrong block shows at once.
  static TDataArray sample(int k, int n) {
    TDataArray s{};
    s.NITEMS = n;
    for (int c = 0; c < n; ++c)
      s.BUF[c] = value(k, c);
    return s;
  }
  static int32_t stored(const bdf::EDF_ADinfo &info, int buffer, int c, int k) {
    // A buffer holds one block of 256 samples per signal, not interleaved samples, so sample k of
    // signal c is at 256 * c + k.
    return bdf::TBits24(info.RECBUFFER[buffer][256 * c + k]).L;
  }
  static bool zero(const std::vector<bdf::bits24> &b) {
    return std::all_of(b.begin(), b.end(),
                       [](bdf::bits24 x) { return !x.B3[0] && !x.B3[1] && !x.B3[2]; });
  }

  testsupport::ScratchDir dir;
  // Must stay before info: members are constructed in declaration order, and the builder reads
  // this header and keeps a pointer to it.
  bdf::EDF_hdr hdr{3, 512, 256};
  bdf::EDF_ADinfo info{hdr};
};

TEST_F(RecordCycle, RecordWrittenAfterExactly256Samples) {
  ScratchFile file(dir);
  // The result is the number of samples now in the record, from 1 to 255; the sample that
  // completes it returns 0 instead, which tells the caller to write.
  for (int k = 0; k < 255; ++k)
    ASSERT_EQ(info.ADD1SAMPLE24X(sample(k, 3)), k + 1);
  ASSERT_EQ(info.ADD1SAMPLE24X(sample(255, 3)), 0);
  // Taken before the write, because WRITE1REC moves CHRECBUFFER on to the other buffer.
  bdf::Pbits24 full = info.CHRECBUFFER;
  ASSERT_TRUE(info.WRITE1REC(file.fd, full));
  EXPECT_EQ(info.BUFINDEX, 1);
  EXPECT_EQ(info.CHRECBUFFER, info.RECBUFFER[1].data());
  EXPECT_TRUE(zero(info.RECBUFFER[1]));

  // Block c holds the 256 samples of signal c, three bytes each, least significant first.
  const std::string bytes = fileBytes(file.path);
  ASSERT_EQ(bytes.size(), 2304u);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 256; ++k) {
      const auto at = static_cast<std::size_t>(3 * (256 * c + k));
      // Each byte goes through uint8_t first, as a negative char would otherwise set all higher
      // bits. No sign extension follows because the values here are positive and well below
      // 8388608.
      const uint32_t v = static_cast<uint8_t>(bytes[at]) |
                         static_cast<uint8_t>(bytes[at + 1]) << 8 |
                         static_cast<uint8_t>(bytes[at + 2]) << 16;
      ASSERT_EQ(static_cast<int32_t>(v), value(k, c)) << c << " " << k;
    }

  // Sample 257 opens the other buffer at its first position.
  EXPECT_EQ(info.ADD1SAMPLE24X(sample(256, 3)), 1);
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(stored(info, 1, c, 0), value(256, c));
  // The position after it is still zero, so the sample filled a single position.
  EXPECT_EQ(stored(info, 1, 0, 1), 0);

  // The next full record alternates back to buffer 0.
  for (int k = 257; k < 512; ++k)
    info.ADD1SAMPLE24X(sample(k, 3));
  // Samples 256 to 511 make up this second record, all of them in buffer 1.
  ASSERT_TRUE(info.WRITE1REC(file.fd, info.CHRECBUFFER));
  EXPECT_EQ(info.BUFINDEX, 0);
  EXPECT_EQ(info.CHRECBUFFER, info.RECBUFFER[0].data());
  EXPECT_EQ(fileBytes(file.path).size(), 4608u);
}

TEST_F(RecordCycle, FewerValuesLeaveZerosAndFurtherOnesAreDropped) {
  // A sample takes up its position in the record however few values it brings; the signals it
  // leaves out keep the zeros of the cleared buffer.
  info.ADD1SAMPLE24X(sample(0, 1)); // only signal 0
  info.ADD1SAMPLE24X(sample(1, 0)); // none
  // Storing the fourth and fifth value would run past the last of the three blocks, so the builder
  // has to stop at its own signal count.
  TDataArray more = sample(2, 5);   // two values past the three signals
  info.ADD1SAMPLE24X(more);
  TDataArray bad = sample(3, 3);
  bad.NITEMS = -4; // a count below zero stores nothing
  info.ADD1SAMPLE24X(bad);
  EXPECT_EQ(stored(info, 0, 0, 0), value(0, 0));
  EXPECT_EQ(stored(info, 0, 1, 0), 0);
  EXPECT_EQ(stored(info, 0, 2, 0), 0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(stored(info, 0, c, 1), 0);
    EXPECT_EQ(stored(info, 0, c, 2), value(2, c));
    EXPECT_EQ(stored(info, 0, c, 3), 0);
  }
  // Nothing else of either buffer was touched.
  int nonzero = 0;
  for (const bdf::bits24 b : info.RECBUFFER[0])
    nonzero += b.B3[0] || b.B3[1] || b.B3[2];
  // One value from the first sample and three from the third; the empty sample and the one with a
  // negative count add nothing.
  EXPECT_EQ(nonzero, 4);
  EXPECT_TRUE(zero(info.RECBUFFER[1]));
  // All four calls moved the position on, including the one with the negative count, so later
  // samples keep their place in time.
  EXPECT_EQ(info.SMPL, 4);
}

} // namespace
