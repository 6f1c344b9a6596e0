/*
 * Generates the samples that the recorder tests feed to the writer and checks closed files against
 * the same formula. sampleRecord fills a stream record from pattern; expectReadsBack calls pattern
 * again for each stored position, wraps the value to 24 bits and compares it with what EDFlib
 * returns. No state is kept between calls, so a change to pattern alters the written and the
 * expected values together.
 */
#include "tests/recorder/bdf_support.h"

#include "tests/recorder/edfread.h"

#include <edflib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace bdftest {

std::string fileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string padded(std::string_view text, std::size_t width) {
  std::string f(text);
  f.resize(width, ' ');
  return f;
}

// The bias moves the signed 24-bit range to start at zero, so the mask wraps it and the
// subtraction restores the sign: 8388608 becomes 16777216, masks to 0 and ends as -8388608.
int32_t wrap24(int64_t v) { return static_cast<int32_t>(((v + 0x800000) & 0xFFFFFF) - 0x800000); }

std::string dataLabel(int i) {
  return std::string(1, static_cast<char>('A' + i / 32)) + std::to_string(i % 32 + 1);
}

std::vector<std::string> labels(int N) {
  std::vector<std::string> l;
  for (int i = 0; i < N - 2; ++i)
    l.push_back(dataLabel(i));
  l.push_back("Timestamp");
  l.push_back("EventCode");
  return l;
}

int32_t pattern(int k, int c, int N) {
  if (c == N - 1)
    return k % 7 == 0 ? k % 100 + 1 : 0;
  if (c == N - 2)
    return k == 100 ? 8388608 : 1000000 + 2 * k;
  if ((k + c) % 97 == 0)
    return 8388608 + c; // wraps
  // Widened to 64 bits so that a long recording cannot overflow the product; k = 1, c = 0 gives
  // 7919 - 8388608 = -8380689.
  return static_cast<int32_t>((static_cast<int64_t>(k) * 7919 + c * 104729) % 16777216 - 8388608);
}

dataformat::TDataArray sampleRecord(int k, int N) {
  dataformat::TDataArray r{};
  r.INIT();
  r.NITEMS = N;
  for (int c = 0; c < N; ++c)
    r.BUF[c] = pattern(k, c, N);
  return r;
}

void expectReadsBack(const std::string &path, int N, int rate, long long records,
                     const std::function<int(long long)> &patternSampleOf) {
  const edfread::File f = edfread::read(path);
  ASSERT_EQ(f.result, EDFLIB_FILETYPE_BDF) << path;
  ASSERT_EQ(f.signals.size(), static_cast<std::size_t>(N));
  EXPECT_EQ(f.records, records);
  // The header keeps only four decimals of the duration, so the rate needs rounding: 256 / 85.3333
  // is slightly above 3.
  EXPECT_EQ(std::llround(256.0 * EDFLIB_TIME_DIMENSION / static_cast<double>(f.recordDuration)),
            rate);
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

} // namespace bdftest
