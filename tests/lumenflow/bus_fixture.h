// The fixture of the bus tests through the C ABI: a scratch directory with the bus loaded, and
// self-checking records written and read by number.
#pragma once

#include "core/ulflib.h"

#include "tests/lumenflow/records.h"
#include "tests/support/bus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace busfixture {

class Bus : public testing::Test {
protected:
  static void SetUpTestSuite() { testsupport::loadBus(); }
  std::string path(const std::string &name) const { return dir.path() + name; }

  testsupport::ScratchDir dir;
};

inline void writeRecord(void *wh, uint64_t n) {
  busrecords::Record r;
  busrecords::make(r, n);
  ulflib::DS_WRITE(wh, &r, static_cast<int32_t>(busrecords::lengthOf(n)));
}

// The record number read next through RH with ds_Read, -1 for none or a wrong record.
inline int64_t readNumber(void *rh) {
  busrecords::Record r;
  const uint32_t len = ulflib::DS_READ(rh, &r);
  return len == 0 ? -1 : busrecords::check(&r, len);
}

inline std::string fileBytes(const std::string &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

template <typename T> T fieldAt(const std::string &bytes, std::size_t offset) {
  T v{};
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

} // namespace busfixture
