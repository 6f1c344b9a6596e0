// The hub merge: one step merges the records of several bus streams into the hub stream, paced
// and timestamped by the first member (the master). Called every 25 ms by the window that hosts
// the hub, on its user-interface thread only.
#pragma once

#include "core/dataformat.h"

#include <cstdint>
#include <span>

namespace usyncstream {

inline constexpr int kMaxMembers = 10; // the master and nine others

// Last record read from each member (entry 0: the master); zero-filled at start, so a member that
// has delivered nothing has NITEMS 0.
extern dataformat::TDataArray SAMPLE[kMaxMembers];
// The merged record, reused by every step.
extern dataformat::TDataArray SAMPLEOUT;

// One merge step over the read handles of the hub list, in list order (item 0 the master):
// writes one merged whole record to HWLF for every master record beyond the STACKDEPTH newest.
// Members past the tenth are not merged; the merged record never holds more than 641 values; a
// record whose NITEMS lies outside 0..641 is consumed and skipped. Allocates nothing.
void SYNCSTREAMDATA(std::span<const dataformat::LFHANDLE> LBLUMENFLOW, int32_t STACKDEPTH,
                    dataformat::LFHANDLE HWLF);
// The same step under its second name.
inline void READSTREAMDATA(std::span<const dataformat::LFHANDLE> LBLUMENFLOW, int32_t STACKDEPTH,
                           dataformat::LFHANDLE HWLF) {
  SYNCSTREAMDATA(LBLUMENFLOW, STACKDEPTH, HWLF);
}

void initialization();

} // namespace usyncstream
