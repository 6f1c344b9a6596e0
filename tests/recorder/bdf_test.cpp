// The BDF writer: header bytes at their offsets, 24-bit records, the replay into the monitoring
// stream through the real bus, and the file routines; every closed file is read back with EDFlib.
#include "recorder/bdf.h"
#include "tests/support/bus.h"
#include "tests/recorder/edfread.h"
#include "core/ulflib.h"

#include <edflib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

using dataformat::TDataArray;

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

// Rows of the tables below print as their names.
template <class Row>
  requires requires(const Row &r) { r.name; }
void PrintTo(const Row &row, std::ostream *os) {
  *os << row.name;
}

std::string fileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string padded(std::string_view text, std::size_t width) {
  std::string f(text);
  f.resize(width, ' ');
  return f;
}

// What a reader gets back from a stored sample: the low 24 bits, sign-extended.
int32_t wrap24(int64_t v) { return static_cast<int32_t>(((v + 0x800000) & 0xFFFFFF) - 0x800000); }

std::string dataLabel(int i) { return std::string(1, static_cast<char>('A' + i / 32)) + std::to_string(i % 32 + 1); }

std::vector<std::string> labels(int N) {
  std::vector<std::string> l;
  for (int i = 0; i < N - 2; ++i)
    l.push_back(dataLabel(i));
  l.push_back("Timestamp");
  l.push_back("EventCode");
  return l;
}

// The header of N signals as the file format lays it out, built here field by field from the
// format's tables, with the given start date and time.
std::string expectedHeader(int N, std::string_view duration, std::string_view date, std::string_view time) {
  std::string h = "\xFF"
                  "BIOSEMI";
  h += padded("", 80) + padded("", 80) + std::string(date) + std::string(time);
  h += padded(std::to_string(256 * (N + 1)), 8) + padded("24BIT  LUMENFLOW", 44) + padded("-1", 8);
  h += padded(duration, 8) + padded(std::to_string(N), 4);
  struct Row {
    std::string label, type, dim, pmin, pmax, reserved;
  };
  std::vector<Row> rows;
  for (int i = 0; i < N - 2; ++i)
    rows.push_back({dataLabel(i), "Active Electrode", "uV", "-262143", "262143", "EEG"});
  rows.push_back({"Timestamp", "Milliseconds", "Integer", "-8388607", "8388607", "TIMESTAMP"});
  rows.push_back({"EventCode", "Triggers and Status", "Integer", "-8388607", "8388607", "TRIG"});
  for (auto &r : rows) h += padded(r.label, 16);
  for (auto &r : rows) h += padded(r.type, 80);
  for (auto &r : rows) h += padded(r.dim, 8);
  for (auto &r : rows) h += padded(r.pmin, 8);
  for (auto &r : rows) h += padded(r.pmax, 8);
  for (int i = 0; i < N; ++i) h += "-8388607";
  for (int i = 0; i < N; ++i) h += padded("8388607", 8);
  for (int i = 0; i < N; ++i) h += padded("", 80);
  for (int i = 0; i < N; ++i) h += padded("256", 8);
  for (auto &r : rows) h += padded(r.reserved, 32);
  return h;
}

// The bytes that EDF_hdr::WRITE puts into a new file.
std::string writtenHeader(const bdf::EDF_hdr &h, const testsupport::ScratchDir &dir) {
  const std::string path = dir.path() + "header.bin";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  EXPECT_TRUE(h.WRITE(fd));
  ::close(fd);
  return fileBytes(path);
}

// Sample k of a recording with N signals: data values over the whole 24-bit range and past it
// (every 97th), a timestamp counting in ms (one with bit 23 set, which comes back negative), an
// event code now and then.
int32_t pattern(int k, int c, int N) {
  if (c == N - 1)
    return k % 7 == 0 ? k % 100 + 1 : 0;
  if (c == N - 2)
    return k == 100 ? 8388608 : 1000000 + 2 * k;
  if ((k + c) % 97 == 0)
    return 8388608 + c; // wraps
  return static_cast<int32_t>((static_cast<int64_t>(k) * 7919 + c * 104729) % 16777216 - 8388608);
}

TDataArray sampleRecord(int k, int N) {
  TDataArray r{};
  r.INIT();
  r.NITEMS = N;
  for (int c = 0; c < N; ++c)
    r.BUF[c] = pattern(k, c, N);
  return r;
}

// Reads PATH with EDFlib: a BDF file of N signals at RATE with RECORDS records whose sample k of
// signal c is pattern(patternSampleOf(k), c, N) as stored in 24 bits.
void expectReadsBack(const std::string &path, int N, int rate, long long records,
                     const std::function<int(long long)> &patternSampleOf = [](long long k) { return int(k); }) {
  const edfread::File f = edfread::read(path);
  ASSERT_EQ(f.result, EDFLIB_FILETYPE_BDF) << path;
  ASSERT_EQ(f.signals.size(), static_cast<std::size_t>(N));
  EXPECT_EQ(f.records, records);
  EXPECT_EQ(std::llround(256.0 * EDFLIB_TIME_DIMENSION / static_cast<double>(f.recordDuration)), rate);
  const auto names = labels(N);
  for (int c = 0; c < N; ++c) {
    const edfread::Signal &s = f.signals[c];
    EXPECT_EQ(s.label, padded(names[c], 16));
    EXPECT_EQ(s.samplesInRecord, 256);
    EXPECT_EQ(s.digMin, -8388607);
    EXPECT_EQ(s.digMax, 8388607);
    EXPECT_EQ(s.physMax, c < N - 2 ? 262143 : 8388607);
    ASSERT_EQ(s.samples.size(), static_cast<std::size_t>(records * 256)) << names[c];
    // EDFlib clips to the declared digital range: the stored -8388608 reads as -8388607.
    for (long long k = 0; k < records * 256; ++k)
      ASSERT_EQ(s.samples[k], std::max(wrap24(pattern(patternSampleOf(k), c, N)), -8388607))
          << names[c] << " sample " << k;
  }
}

// An fd on a fresh scratch file, closed at the end.
struct ScratchFile {
  std::string path;
  int fd;
  explicit ScratchFile(const testsupport::ScratchDir &dir, const char *name = "data.bin")
      : path(dir.path() + name), fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)) {}
  ~ScratchFile() { ::close(fd); }
};


// Leaves the module without an open file after every test, whatever the test did.
class Bdf : public testing::Test {
protected:
  void SetUp() override { testsupport::loadBus(); }
  void TearDown() override { bdf::CLOSEBDFFILE(); }
  testsupport::ScratchDir dir_;
};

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
  testsupport::ScratchDir dir_;
};

TEST_P(HeaderLayout, MatchesTheFormatByteForByte) {
  const HeaderCase &c = GetParam();
  const std::time_t before = std::time(nullptr);
  bdf::EDF_hdr h(c.N, c.rate, 256);
  const std::time_t after = std::time(nullptr);
  const std::string bytes = writtenHeader(h, dir_);
  ASSERT_EQ(bytes.size(), static_cast<std::size_t>(256 * (c.N + 1)));
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 255);

  // The start date and time: the local time of construction, "dd.mm.yy" and "hh.mm.ss".
  const std::string date = bytes.substr(168, 8), time = bytes.substr(176, 8);
  ASSERT_TRUE(std::regex_match(date, std::regex(R"(\d\d\.\d\d\.\d\d)"))) << date;
  ASSERT_TRUE(std::regex_match(time, std::regex(R"(\d\d\.\d\d\.\d\d)"))) << time;
  std::tm t{};
  t.tm_mday = std::stoi(date.substr(0, 2));
  t.tm_mon = std::stoi(date.substr(3, 2)) - 1;
  t.tm_year = std::stoi(date.substr(6, 2)) + 100;
  t.tm_hour = std::stoi(time.substr(0, 2));
  t.tm_min = std::stoi(time.substr(3, 2));
  t.tm_sec = std::stoi(time.substr(6, 2));
  t.tm_isdst = -1;
  const std::time_t stamped = std::mktime(&t);
  EXPECT_GE(stamped, before - 1);
  EXPECT_LE(stamped, after + 1);

  EXPECT_EQ(bytes, expectedHeader(c.N, c.duration, date, time));

  // The block starts, from the widths in the format's table.
  const int N = c.N;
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
  EXPECT_EQ(h.EEG_CHNS, N - 2);
  EXPECT_EQ(h.EVENTCHNS, 0);
  EXPECT_EQ(h.STARTINGCH, 0);
  EXPECT_EQ(h.COMPRESS, 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, HeaderLayout,
                         testing::Values(HeaderCase{"Two", 2, 512, ".5000"}, HeaderCase{"Three", 3, 256, "1.0000"},
                                         HeaderCase{"ThirtyFour", 34, 1, "256.0000"},
                                         HeaderCase{"ThirtyFive", 35, 3, "85.3333"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Header, FieldsAtTheirFileOffsets) {
  testsupport::ScratchDir dir;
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
  const std::string wide = writtenHeader(bdf::EDF_hdr(35, 512, 256), dir);
  EXPECT_EQ(wide.substr(256 + 31 * 16, 48), padded("A32", 16) + padded("B1", 16) + padded("Timestamp", 16));
}

struct DurationCase {
  const char *name;
  double rate;
  const char *field;
};

class Duration : public testing::TestWithParam<DurationCase> {};

TEST_P(Duration, FourDecimalsWithAPoint) {
  bdf::EDF_hdr h(3, GetParam().rate, 256);
  EXPECT_EQ(std::string(h.CHDATARECINSECS, 8), GetParam().field);
}

INSTANTIATE_TEST_SUITE_P(Rates, Duration,
                         testing::Values(DurationCase{"Hz512", 512, ".5000   "}, DurationCase{"Hz1000", 1000, ".2560   "},
                                         DurationCase{"Hz2048", 2048, ".1250   "}, DurationCase{"Hz256", 256, "1.0000  "},
                                         DurationCase{"Hz100", 100, "2.5600  "}, DurationCase{"Hz3", 3, "85.3333 "},
                                         DurationCase{"Hz1", 1, "256.0000"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Sets LC_ALL to a locale whose decimal separator is a comma: an installed one, or one built here
// into a scratch directory; restores the C locale at the end.
class CommaLocale {
public:
  CommaLocale() {
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"})
      if (std::setlocale(LC_ALL, name)) {
        active_ = true;
        return;
      }
    const std::string target = dir_.path() + "de_DE.UTF-8";
    const std::string cmd = "localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
      return;
    ::setenv("LOCPATH", dir_.path().c_str(), 1);
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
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
  CommaLocale comma;
  if (!comma.active())
    GTEST_SKIP() << "no comma locale can be set or built here (localedef and the de_DE sources)";
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.1f", 0.5);
  ASSERT_STREQ(printed, "0,5"); // the locale is in force for the C library
  bdf::EDF_hdr h(3, 3, 256);
  EXPECT_EQ(std::string(h.CHDATARECINSECS, 8), "85.3333 ");
  EXPECT_EQ(std::string(bdf::EDF_hdr(3, 512, 256).CHDATARECINSECS, 8), ".5000   ");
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
  bdf::EDF_hdr h(3, 512, 256);
  h.setStartDateTime(t);
  EXPECT_EQ(std::string(h.CHDD_MM_YY, 8), c.date);
  EXPECT_EQ(std::string(h.CHHH_MM_SS, 8), c.time);
}

INSTANTIATE_TEST_SUITE_P(LocalTimes, StartDateTime,
                         testing::Values(StartCase{"Ordinary", 124, 2, 5, 7, 8, 9, "05.03.24", "07.08.09"},
                                         StartCase{"LastCenturyLeapSecond", 99, 11, 31, 23, 59, 60, "31.12.99",
                                                   "23.59.59"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Header, RecordConstructorMakesPlainNumberSignals) {
  testsupport::ScratchDir dir;
  TDataArray rec{};
  rec.NITEMS = 35; // 36 signals, 34 of them data signals
  rec.MASKIS24[0] = 0b101; // signals 0 and 2 are electrodes
  rec.MASKIS24[1] = 0b10;  // and signal 33, bit 1 of the second word
  bdf::EDF_hdr h(rec, 512, 256);
  EXPECT_EQ(h.ICHN, 36);
  EXPECT_EQ(h.EEG_CHNS, 34);
  const std::string bytes = writtenHeader(h, dir);
  const int N = 36;
  const auto field = [&](int32_t block, int width, int i) { return bytes.substr(256 + block + width * i, width); };
  for (int i = 0; i < N - 2; ++i) {
    const bool uv = i == 0 || i == 2 || i == 33;
    SCOPED_TRACE(i);
    EXPECT_EQ(field(bdf::OFFSLABELS, 16, i), padded(dataLabel(i), 16));
    EXPECT_EQ(field(bdf::OFFSTYPE(N), 80, i), padded(uv ? "Active Electrode" : "24bit Numbers", 80));
    EXPECT_EQ(field(bdf::OFFSPHYSDIM(N), 8, i), padded(uv ? "uV" : "Integer", 8));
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
  EXPECT_THROW(bdf::EDF_hdr(3, std::nan(""), 256), std::invalid_argument);
  EXPECT_THROW(bdf::EDF_hdr(3, 512, 0), std::invalid_argument);
  TDataArray rec{};
  rec.NITEMS = 641; // 642 signals
  EXPECT_THROW(bdf::EDF_hdr(rec, 512, 256), std::invalid_argument);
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

TEST_P(SetterCut, KeepsTheFieldsFirstCharactersAndNothingElse) {
  const CutCase &c = GetParam();
  testsupport::ScratchDir dir;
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

INSTANTIATE_TEST_SUITE_P(
    Setters, SetterCut,
    testing::Values(
        CutCase{"Label", [](auto &h) { h.SETLABEL(0, "ABCDEFGHIJKLMNOPQRST"); }, 256, 16, "ABCDEFGHIJKLMNOP"},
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
        CutCase{"DigMinOfAll", [](auto &h) { h.SETDIGMIN(-1); }, 256 + 360, 24, "-1      -1      -1"},
        CutCase{"SamplesOfAll", [](auto &h) { h.SETSAMPLESINREC(123456789); }, 256 + 648, 24,
                "123456781234567812345678"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Trim, CutsAtTheFirstBlankInPlace) {
  char text[] = "256     ";
  EXPECT_EQ(bdf::TRIM(text), "256");
  EXPECT_EQ(text[3], '\0');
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
  int32_t readBack;
};

class Bits24 : public testing::TestWithParam<Bits24Case> {
protected:
  testsupport::ScratchDir dir_;
};

TEST_P(Bits24, StoredAsItsLowThreeBytes) {
  const Bits24Case &c = GetParam();
  const bdf::bits24 b = bdf::TBits24(c.value).B3();
  EXPECT_EQ(b.B3[0], c.b0);
  EXPECT_EQ(b.B3[1], c.b1);
  EXPECT_EQ(b.B3[2], c.b2);
  EXPECT_EQ(bdf::TBits24(b).L, c.readBack);

  // And so in the file: the value as the only data sample of a record of three signals.
  bdf::EDF_hdr h(3, 512, 256);
  bdf::EDF_ADinfo info(h);
  ScratchFile file(dir_);
  TDataArray s{};
  s.NITEMS = 1;
  s.BUF[0] = c.value;
  info.ADD1SAMPLE24X(s);
  s.NITEMS = 0;
  for (int k = 1; k < 256; ++k)
    info.ADD1SAMPLE24X(s);
  ASSERT_TRUE(info.WRITE1REC(file.fd, info.RECBUFFER[0].data()));
  const std::string bytes = fileBytes(file.path);
  ASSERT_EQ(bytes.size(), 3u * 256 * 3);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), c.b0);
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]), c.b1);
  EXPECT_EQ(static_cast<uint8_t>(bytes[2]), c.b2);
  EXPECT_EQ(bytes.find_first_not_of('\0', 3), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Values, Bits24,
                         testing::Values(Bits24Case{"Max24", 8388607, 0xFF, 0xFF, 0x7F, 8388607},
                                         Bits24Case{"Min24", -8388608, 0x00, 0x00, 0x80, -8388608},
                                         Bits24Case{"PastMax24", 8388608, 0x00, 0x00, 0x80, -8388608},
                                         Bits24Case{"MinusOne", -1, 0xFF, 0xFF, 0xFF, -1},
                                         Bits24Case{"Small", 0x123456, 0x56, 0x34, 0x12, 0x123456}),
                         [](const auto &info) { return std::string(info.param.name); });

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
  EXPECT_EQ(info.CHRECBUFFER, info.RECBUFFER[0].data());
  for (const auto &buffer : info.RECBUFFER) {
    ASSERT_EQ(buffer.size(), 768u);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](bdf::bits24 b) { return !b.B3[0] && !b.B3[1] && !b.B3[2]; }));
  }
  EXPECT_EQ(bdf::EDF_ADinfo(*std::make_unique<bdf::EDF_hdr>(40, 3, 256)).FSAMPLINGRATE, 3);
  EXPECT_EQ(bdf::EDF_ADinfo(*std::make_unique<bdf::EDF_hdr>(4, 100, 10)).ISAMPLESINREC, 10);
}

TEST(Records, BuilderRefusesAHeaderWhoseNumbersAreNoNumbers) {
  bdf::EDF_hdr bytes(3, 512, 256);
  std::memcpy(bytes.CHBYTESINHEADER, "1O24    ", 8);
  EXPECT_THROW(bdf::EDF_ADinfo{bytes}, std::invalid_argument);
  bdf::EDF_hdr samples(3, 512, 256);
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
  static TDataArray sample(int k, int n) {
    TDataArray s{};
    s.NITEMS = n;
    for (int c = 0; c < n; ++c)
      s.BUF[c] = value(k, c);
    return s;
  }
  static int32_t stored(const bdf::EDF_ADinfo &info, int buffer, int c, int k) {
    return bdf::TBits24(info.RECBUFFER[buffer][256 * c + k]).L;
  }
  static bool zero(const std::vector<bdf::bits24> &b) {
    return std::all_of(b.begin(), b.end(), [](bdf::bits24 x) { return !x.B3[0] && !x.B3[1] && !x.B3[2]; });
  }

  testsupport::ScratchDir dir_;
  bdf::EDF_hdr hdr_{3, 512, 256};
  bdf::EDF_ADinfo info_{hdr_};
};

TEST_F(RecordCycle, RecordWrittenAfterExactly256Samples) {
  ScratchFile file(dir_);
  for (int k = 0; k < 255; ++k)
    ASSERT_EQ(info_.ADD1SAMPLE24X(sample(k, 3)), k + 1);
  ASSERT_EQ(info_.ADD1SAMPLE24X(sample(255, 3)), 0);
  bdf::Pbits24 full = info_.CHRECBUFFER;
  ASSERT_TRUE(info_.WRITE1REC(file.fd, full));
  EXPECT_EQ(info_.BUFINDEX, 1);
  EXPECT_EQ(info_.CHRECBUFFER, info_.RECBUFFER[1].data());
  EXPECT_TRUE(zero(info_.RECBUFFER[1]));

  // Block c holds the 256 samples of signal c, three bytes each, least significant first.
  const std::string bytes = fileBytes(file.path);
  ASSERT_EQ(bytes.size(), 2304u);
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 256; ++k) {
      const auto at = static_cast<std::size_t>(3 * (256 * c + k));
      const uint32_t v = static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
                         static_cast<uint8_t>(bytes[at + 2]) << 16;
      ASSERT_EQ(static_cast<int32_t>(v), value(k, c)) << c << " " << k;
    }

  // Sample 257 opens the other buffer at its first position.
  EXPECT_EQ(info_.ADD1SAMPLE24X(sample(256, 3)), 1);
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(stored(info_, 1, c, 0), value(256, c));
  EXPECT_EQ(stored(info_, 1, 0, 1), 0);

  // The next full record alternates back to buffer 0.
  for (int k = 257; k < 512; ++k)
    info_.ADD1SAMPLE24X(sample(k, 3));
  ASSERT_TRUE(info_.WRITE1REC(file.fd, info_.CHRECBUFFER));
  EXPECT_EQ(info_.BUFINDEX, 0);
  EXPECT_EQ(info_.CHRECBUFFER, info_.RECBUFFER[0].data());
  EXPECT_EQ(fileBytes(file.path).size(), 4608u);
}

TEST_F(RecordCycle, FewerValuesLeaveZerosAndFurtherOnesAreDropped) {
  info_.ADD1SAMPLE24X(sample(0, 1)); // only signal 0
  info_.ADD1SAMPLE24X(sample(1, 0)); // none
  TDataArray more = sample(2, 5);    // two values past the three signals
  info_.ADD1SAMPLE24X(more);
  TDataArray bad = sample(3, 3);
  bad.NITEMS = -4; // a count below zero stores nothing
  info_.ADD1SAMPLE24X(bad);
  EXPECT_EQ(stored(info_, 0, 0, 0), value(0, 0));
  EXPECT_EQ(stored(info_, 0, 1, 0), 0);
  EXPECT_EQ(stored(info_, 0, 2, 0), 0);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(stored(info_, 0, c, 1), 0);
    EXPECT_EQ(stored(info_, 0, c, 2), value(2, c));
    EXPECT_EQ(stored(info_, 0, c, 3), 0);
  }
  // Nothing else of either buffer was touched.
  int nonzero = 0;
  for (const bdf::bits24 b : info_.RECBUFFER[0])
    nonzero += b.B3[0] || b.B3[1] || b.B3[2];
  EXPECT_EQ(nonzero, 4);
  EXPECT_TRUE(zero(info_.RECBUFFER[1]));
  EXPECT_EQ(info_.SMPL, 4);
}

// ---------------------------------------------------------------------------------------------
// Replay into the monitoring stream and the file routines

// A reader of the monitoring stream, opened before anything is replayed into it.
class Monitor {
public:
  Monitor() : rh_(ulflib::DS_OPENREAD(bdf::MONITORSTREAM)) { EXPECT_NE(rh_, nullptr); }
  ~Monitor() { ulflib::DS_CLOSEREAD(rh_); }
  Monitor(const Monitor &) = delete;
  Monitor &operator=(const Monitor &) = delete;
  // Every record waiting, each checked to be a whole record.
  std::vector<TDataArray> drain() {
    std::vector<TDataArray> got;
    auto rec = std::make_unique<TDataArray>();
    while (const uint32_t n = ulflib::DS_READ(rh_, rec.get())) {
      EXPECT_EQ(n, dataformat::WHOLERECORDBYTES);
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
  const std::string path = dir_.path() + "replay.bdf";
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
    EXPECT_TRUE(std::all_of(std::begin(r.USERDATA), std::end(r.USERDATA), [](int32_t v) { return v == 0; }));
    EXPECT_TRUE(std::all_of(std::begin(r.MASKIS24), std::end(r.MASKIS24), [](int32_t v) { return v == 0; }));
    EXPECT_EQ(r.BUF[0], wrap24(pattern(s, N - 1, N)));
    for (int d = 0; d < N - 2; ++d)
      ASSERT_EQ(r.BUF[d + 1], wrap24(pattern(s, d, N))) << d;
    EXPECT_EQ(r.BUF[N - 1], wrap24(pattern(s, N - 2, N))); // the timestamp, just past NITEMS
    EXPECT_TRUE(std::all_of(r.BUF + N, r.BUF + dataformat::MAXITEMS, [](int32_t v) { return v == 0; }));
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
  const std::string path = dir_.path() + "sizes.bdf";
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
  const std::string path = dir_.path() + "300.bdf";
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
  const std::string path = dir_.path() + "paused.bdf";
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
  const std::string path = dir_.path() + "crash.bdf";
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
  const std::string path = dir_.path() + "no-such-dir/rec.bdf";
  const bool monitorExisted = std::filesystem::exists("/tmp/Recording.#");
  EXPECT_FALSE(bdf::INITBDFFILE(path.c_str(), 3, 512));
  expectNothingOpen();
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "no-such-dir"));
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
  const std::string path = dir_.path() + "pipe.bdf";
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
  const std::string path = dir_.path() + "refused.bdf";
  const bool monitorExisted = std::filesystem::exists("/tmp/Recording.#");
  EXPECT_FALSE(bdf::INITBDFFILE(path.c_str(), GetParam().signals, GetParam().rate));
  expectNothingOpen();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::exists("/tmp/Recording.#"), monitorExisted);
  EXPECT_FALSE(bdf::lastError().empty());
}

INSTANTIATE_TEST_SUITE_P(Arguments, Refusal,
                         testing::Values(RefusalCase{"OneSignal", 1, 512}, RefusalCase{"NoSignals", 0, 512},
                                         RefusalCase{"NegativeSignals", -3, 512},
                                         RefusalCase{"MoreThanARecordHolds", 642, 512},
                                         RefusalCase{"ZeroRate", 3, 0}, RefusalCase{"NegativeRate", 3, -512},
                                         RefusalCase{"RateWithoutADuration", 3, bdf::MAXRATE + 1}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Bdf, LargestCountsAreTaken) {
  const std::string path = dir_.path() + "edge.bdf";
  ASSERT_TRUE(bdf::INITBDFFILE(path.c_str(), 640, bdf::MAXRATE)) << bdf::lastError();
  EXPECT_EQ(std::string(bdf::HDR->CHDATARECINSECS, 8), ".0001   ");
  for (int k = 0; k < 256; ++k)
    (void)bdf::ADDBDFSAMPLEX(sampleRecord(k, 640), false);
  ASSERT_TRUE(bdf::CLOSEBDFFILE());
  expectReadsBack(path, 640, bdf::MAXRATE, 1);

  // One signal more still fits a stream record; EDFlib stops at 640 signals, so only its size.
  ASSERT_TRUE(bdf::INITBDFFILE(path.c_str(), bdf::MAXSIGNALS, 512)) << bdf::lastError();
  for (int k = 0; k < 256; ++k)
    (void)bdf::ADDBDFSAMPLEX(sampleRecord(k, bdf::MAXSIGNALS), false);
  ASSERT_TRUE(bdf::CLOSEBDFFILE());
  EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(headerBytes(641) + recordBytes(641)));
}

TEST_F(Bdf, RefusalLeavesAnOpenFileOpen) {
  const std::string path = dir_.path() + "kept.bdf";
  ASSERT_TRUE(bdf::INITBDFFILE(path.c_str(), 3, 512));
  EXPECT_FALSE(bdf::INITBDFFILE((dir_.path() + "other.bdf").c_str(), 3, 0));
  EXPECT_TRUE(bdf::ISOPEN);
  for (int k = 0; k < 256; ++k)
    (void)bdf::ADDBDFSAMPLEX(sampleRecord(k, 3), false);
  ASSERT_TRUE(bdf::CLOSEBDFFILE());
  expectReadsBack(path, 3, 512, 1);
}

TEST_F(Bdf, SecondInitClosesTheFirstFileWithItsCount) {
  Monitor monitor;
  const std::string first = dir_.path() + "first.bdf", second = dir_.path() + "second.bdf";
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
  const std::string path = dir_.path() + "full.bdf";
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
  EXPECT_NE(bdf::lastError().find("cannot write a data record"), std::string::npos) << bdf::lastError();
  EXPECT_NE(bdf::lastError().find(std::strerror(EFBIG)), std::string::npos) << bdf::lastError();
  EXPECT_EQ(std::filesystem::file_size(path), static_cast<uintmax_t>(one));
  EXPECT_TRUE(bdf::ISOPEN);

  // With room again the recording goes on after its last whole record.
  for (int k = 512; k < 768; ++k)
    results.push_back(bdf::ADDBDFSAMPLEX(sampleRecord(k, 3), false));
  EXPECT_EQ(results[767], one + recordBytes(3));
  ASSERT_TRUE(bdf::CLOSEBDFFILE()) << bdf::lastError();
  expectReadsBack(path, 3, 512, 2, [](long long k) { return static_cast<int>(k < 256 ? k : k + 256); });
}

TEST_F(Bdf, FailedHeaderWriteLeavesNothing) {
  const std::string path = dir_.path() + "short.bdf";
  bool made;
  {
    FileSizeLimit limit(300); // the fixed header fits, the signal header does not
    made = bdf::INITBDFFILE(path.c_str(), 3, 512);
  }
  EXPECT_FALSE(made);
  expectNothingOpen();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_NE(bdf::lastError().find("cannot write the header of " + path), std::string::npos) << bdf::lastError();
}

} // namespace
