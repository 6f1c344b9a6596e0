// The record datagram: one stored record image per UDP datagram, and the receiving step that turns
// one datagram into a record of a bus stream with its timestamp moved onto this computer's bus
// clock. Kept apart from the input thread so that the step runs (and is fuzzed) without a window.
#pragma once

#include "core/dataformat.h"
#include "core/usortedq.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace udatagram {

// Mask of the record test on NMAXITEMS.
inline constexpr uint32_t LO16 = 65535;
// The filter's seed: pushed kSeedPushes times, so that the first delay is taken as it is.
inline constexpr int32_t kSeedDelay = 2147483647;
inline constexpr int kSeedPushes = 21;

// The value count of the record a datagram carries, or -1 when the datagram is not a record: it
// must hold the 128 head bytes, a NITEMS of 0..641, exactly 128 + 4 x NITEMS bytes, and an
// NMAXITEMS whose low 16 bits are not all zero. Reads nothing beyond the datagram.
int32_t recordItems(std::string_view datagram);

// 32-bit two's complement arithmetic that wraps, as the record timestamps do.
constexpr int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t wrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The receiving end of one input: the record being processed, the delay filter, the bus stream
// written and its counters. Used on one thread only (the user-interface thread in the relay).
class TRecordIn {
public:
  TRecordIn();
  TRecordIn(const TRecordIn &) = delete;
  TRecordIn &operator=(const TRecordIn &) = delete;

  // Takes one datagram: when it is a record, its TIMESTAMPDEST is corrected by the filtered
  // transit delay and its stored image is appended to HW; true then. Anything else is dropped
  // without a trace: no field below changes and nothing is written.
  bool TAKE(std::string_view datagram);

  dataformat::TDataArray DA{};                   // the record of the datagram being processed
  std::unique_ptr<usortedq::TSortedQueue> ULMIN; // the delay filter, seeded
  void *HW = nullptr;                            // write handle of the bus stream; not owned here
  int32_t NRECV = 0;                             // records written
  int32_t POSWR = 0;                             // result of the last ds_Write
  int32_t D0 = 0;                                // TIMESTAMPORIG - TIMESTAMPDEST, last record
  int32_t DLT = 0;                               // delay the filter gave for the last record
};

} // namespace udatagram
