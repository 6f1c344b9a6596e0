// What the BDF writer's tests share: named table rows, file bytes, the sample pattern every
// recording of these tests holds and its check through EDFlib, scratch files, and the fixture that
// leaves no BDF file open.
#pragma once

#include "core/dataformat.h"

#include "recorder/bdf.h"

#include "tests/support/bus.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace bdftest {

// Rows of the tables print as their names (a test file brings this in with a using-declaration in
// the namespace of its rows).
template <class Row>
requires requires(const Row &r) { r.name; }
void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

std::string fileBytes(const std::string &path);
// TEXT blank-filled (or cut) to WIDTH.
std::string padded(std::string_view text, std::size_t width);
// What a reader gets back from a stored sample: the low 24 bits, sign-extended.
int32_t wrap24(int64_t v);
// The label of data signal I ("A1" to "A32", "B1", ...), and all N labels of a file.
std::string dataLabel(int i);
std::vector<std::string> labels(int N);

// Sample k of a recording with N signals: data values over the whole 24-bit range and past it
// (every 97th), a timestamp counting in ms (one with bit 23 set, which comes back negative), an
// event code now and then.
int32_t pattern(int k, int c, int N);
// The sample record of pattern sample K for N signals.
dataformat::TDataArray sampleRecord(int k, int N);

// Reads PATH with EDFlib: a BDF file of N signals at RATE with RECORDS records whose sample k of
// signal c is pattern(patternSampleOf(k), c, N) as stored in 24 bits.
void expectReadsBack(
    const std::string &path, int N, int rate, long long records,
    const std::function<int(long long)> &patternSampleOf = [](long long k) { return int(k); });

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
  testsupport::ScratchDir dir;
};

} // namespace bdftest
