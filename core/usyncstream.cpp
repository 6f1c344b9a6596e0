#include "core/usyncstream.h"

#include "core/ulflib.h"

#include <algorithm>
#include <cstring>

namespace usyncstream {

using dataformat::MAXITEMS;
using dataformat::TDataArray;

TDataArray SAMPLE[kMaxMembers];
TDataArray SAMPLEOUT;

namespace {

// A library count or result taken as a signed number, as the merge compares it.
int32_t asSigned(uint32_t v) { return static_cast<int32_t>(v); }

// Copies N values from FROM into SAMPLEOUT.BUF at AT, as far as the record has room.
void putValues(int32_t at, const int32_t *from, int32_t n) {
  const int32_t room = std::clamp(MAXITEMS - at, 0, n);
  if (room > 0)
    std::memcpy(&SAMPLEOUT.BUF[at], from, sizeof(int32_t) * static_cast<std::size_t>(room));
}

// Takes every record of member I not later than the master time T into the block at K.
void mergeMember(dataformat::LFHANDLE h, int i, uint32_t T, int32_t k) {
  static TDataArray SAMPLETMP; // working storage of the step; static so the step allocates nothing
  if (k < MAXITEMS)
    SAMPLEOUT.BUF[k] = 0;
  while (asSigned(ulflib::DS_PEEK(h, &SAMPLETMP)) > 0) {
    if (!dataformat::validItems(SAMPLETMP.NITEMS)) {
      ulflib::DS_READ(h, &SAMPLETMP); // written by another program: consumed, never copied
      continue;
    }
    const int64_t member = static_cast<int32_t>(SAMPLETMP.TIMESTAMPDEST);
    if (member > static_cast<int64_t>(T))
      return;
    TDataArray &s = SAMPLE[i];
    if (asSigned(ulflib::DS_READ(h, &s)) <= 0)
      return;
    if (!dataformat::validItems(s.NITEMS)) {
      s.NITEMS = 0;
      continue;
    }
    if (k < MAXITEMS && SAMPLEOUT.BUF[k] == 0)
      SAMPLEOUT.BUF[k] = s.BUF[0];
    if (s.NITEMS > 1)
      putValues(k + 1, &s.BUF[1], s.NITEMS - 1);
  }
}

} // namespace

void SYNCSTREAMDATA(std::span<const dataformat::LFHANDLE> LBLUMENFLOW, int32_t STACKDEPTH,
                    dataformat::LFHANDLE HWLF) {
  if (LBLUMENFLOW.empty())
    return;
  const auto members = std::min<std::size_t>(LBLUMENFLOW.size(), kMaxMembers);
  dataformat::LFHANDLE master = LBLUMENFLOW[0];
  while (asSigned(ulflib::DS_NODESTOREAD(master)) > STACKDEPTH) {
    TDataArray &m = SAMPLE[0];
    if (asSigned(ulflib::DS_READ(master, &m)) <= 0)
      return;
    if (!dataformat::validItems(m.NITEMS)) {
      m.NITEMS = 0;
      continue;
    }
    putValues(0, m.BUF, m.NITEMS);
    SAMPLEOUT.NITEMS = m.NITEMS;
    const auto T = static_cast<uint32_t>(m.TIMESTAMPDEST);
    SAMPLEOUT.TIMESTAMPORIG = static_cast<int32_t>(T);
    SAMPLEOUT.TIMESTAMPDEST = static_cast<int32_t>(T);
    for (std::size_t i = 1; i < members; ++i) {
      const int32_t k = SAMPLEOUT.NITEMS;
      mergeMember(LBLUMENFLOW[i], static_cast<int>(i), T, k);
      SAMPLEOUT.NITEMS = std::min(MAXITEMS, k + SAMPLE[i].NITEMS);
    }
    ulflib::DS_WRITE(HWLF, &SAMPLEOUT, static_cast<int32_t>(sizeof SAMPLEOUT));
  }
}

void initialization() { SAMPLEOUT.INIT(); }

} // namespace usyncstream
