// Self-checking records for the bus tests: every word of record N and its length derive from N, so
// a reader can tell a torn, lost, doubled or reordered record from the bytes alone.
#pragma once

#include "lumenflow/lumen_flow.h"

#include <cstdint>
#include <cstring>

namespace busrecords {

struct Record {
  uint32_t words[DS_RECORD_SIZE / 4];
};

// Length of record N: 8 to DS_RECORD_SIZE bytes, a multiple of 4, varying from record to record.
inline uint32_t lengthOf(uint64_t n) {
  return 8 + 4 * static_cast<uint32_t>((n * 37) % (DS_RECORD_SIZE / 4 - 1));
}

inline uint32_t wordOf(uint64_t n, uint32_t i) {
  return static_cast<uint32_t>(n * 2654435761u) ^ (i * 40503u);
}

// Record N: its number in the first word, then words derived from N.
inline void make(Record &r, uint64_t n) {
  r.words[0] = static_cast<uint32_t>(n);
  for (uint32_t i = 1; i < lengthOf(n) / 4; ++i)
    r.words[i] = wordOf(n, i);
}

// The number of the record in R when it has LEN bytes and all of them are right, else -1.
inline int64_t check(const void *r, uint32_t len) {
  uint32_t w[DS_RECORD_SIZE / 4];
  if (len < 8 || len > DS_RECORD_SIZE)
    return -1;
  std::memcpy(w, r, len);
  const uint64_t n = w[0];
  if (lengthOf(n) != len)
    return -1;
  for (uint32_t i = 1; i < len / 4; ++i)
    if (w[i] != wordOf(n, i))
      return -1;
  return static_cast<int64_t>(n);
}

} // namespace busrecords
