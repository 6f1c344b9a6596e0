/*
 * Reads recorder output back so tests can compare it with what was written. readBdf loads a file
 * through edfread, checks its shape, and turns the per-signal columns into one vector per sample;
 * findRecord then places such a sample among captured stream records. entry and compact build the
 * byte strings expected in a raw dump. No state is kept between calls.
 */
#include "tests/recorder/samples.h"

#include "core/uxmlutils.h"

#include "tests/recorder/edfread.h"

#include <edflib.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>

namespace rectest {

namespace {

// The samples EDF holds, one vector of every signal's value per sample.
std::vector<Sample> samplesOf(const edfread::File &edf) {
  std::vector<Sample> samples;
  if (edf.signals.empty())
    return samples;
  for (std::size_t s = 0; s < edf.signals[0].samples.size(); ++s) {
    Sample one;
    // The first signal sets the sample count; at() throws if another signal is shorter.
    for (const edfread::Signal &sig : edf.signals)
      one.push_back(sig.samples.at(s));
    samples.push_back(one);
  }
  return samples;
}

} // namespace

int64_t fileSize(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Shifting as unsigned avoids signed overflow, and the shift back copies bit 23 upwards: 0x800000
// becomes -8388608.
int32_t low24(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 8) >> 8; }

std::vector<Sample> readBdf(const std::string &path, int signals) {
  const edfread::File edf = edfread::read(path);
  if (edf.result != EDFLIB_FILETYPE_BDF)
    throw std::runtime_error("EDFlib does not read " + path + " as a BDF file: result " +
                             std::to_string(edf.result));
  EXPECT_EQ(static_cast<int>(edf.signals.size()), signals);
  if (edf.signals.size() >= 2) {
    EXPECT_EQ(edf.signals[edf.signals.size() - 2].label.substr(0, 9), "Timestamp");
    EXPECT_EQ(edf.signals.back().label.substr(0, 9), "EventCode");
  }
  // The header takes 256 bytes plus 256 per signal; a record holds 256 three-byte samples per
  // signal. Four signals and one record give 1280 + 3072 = 4352.
  EXPECT_EQ(fileSize(path), 256 * (signals + 1) + 768 * signals * edf.records)
      << "a count that matches the size";
  return samplesOf(edf);
}

std::size_t findRecord(const std::vector<dataformat::TDataArray> &records, const Sample &first,
                       int channels) {
  for (std::size_t p = 0; p < records.size(); ++p) {
    // FIRST needs at least two values. Its time was cut to 24 bits in the file, so the record's
    // time is cut likewise; BUF[0], the event code, is skipped below.
    bool same = low24(records[p].TIMESTAMPDEST) == first[first.size() - 2];
    for (int c = 0; c < channels && same; ++c)
      same = records[p].BUF[c + 1] == first[static_cast<std::size_t>(c)];
    if (same)
      return p;
  }
  return records.size();
}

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
  // Cuts the oversized buffer to the length XMLTOSTR returns, so no padding enters a comparison.
  text.resize(static_cast<std::size_t>(uxmlutils::XMLTOSTR(doc.get(), text.data(), text.size())));
  return text;
}

} // namespace rectest
