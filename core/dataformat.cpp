/*
 * Fills and copies the stream record and its companion types. INITCOPY() rejects a record with a
 * bad value count, whereas the vector-based samples clamp the length of BUF instead. Stream and
 * TLumenflow copies both end in INITCOPYDSAMPLE(), which sizes BUF to a non-negative NITEMS.
 */
#include "core/dataformat.h"

#include <algorithm>
#include <cstring>

namespace dataformat {

void TDataArray::INIT() {
  NMAXITEMS = MAXITEMS;
  NITEMS = -127; // not 0: every writer must set NITEMS before a record leaves it
  TIMESTAMPORIG = 0;
  TIMESTAMPDEST = 0;
  TIMECORRECTION = 0;
  ITEMSIZE = 4;
}

bool TDataArray::INITCOPY(const TDataArray &C) {
  if (!validItems(C.NITEMS))
    return false;
  ITEMSIZE = 4;
  NMAXITEMS = MAXITEMS;
  NITEMS = C.NITEMS;
  TIMESTAMPORIG = C.TIMESTAMPORIG;
  TIMESTAMPDEST = C.TIMESTAMPDEST;
  TIMECORRECTION = C.TIMECORRECTION;
  // Only the used values are copied: with NITEMS 3 that is 12 bytes, and BUF[3] onwards keeps its
  // old content.
  std::memcpy(BUF, C.BUF, sizeof(int32_t) * static_cast<std::size_t>(C.NITEMS));
  std::memcpy(USERDATA, C.USERDATA, sizeof USERDATA);
  std::memcpy(MASKIS24, C.MASKIS24, sizeof MASKIS24);
  return true;
}

bool isElectrode(const TDataArray &rec, int channel) {
  if (channel < 0 || channel >= 32 * 20)
    return false;
  // Channel 37 is bit 5 of MASKIS24[1].
  return (static_cast<uint32_t>(rec.MASKIS24[channel / 32]) >> (channel % 32)) & 1u;
}

void COPYLABEL(TParLabel &dest, const TParLabel &src) { dest = src; }

void INITDSAMPLE(TDataSample &DS, int32_t ITEMS) {
  DS.TIMESTAMPORIG = 0;
  DS.NITEMS = ITEMS;
  DS.BUF.assign(static_cast<std::size_t>(std::max(ITEMS, 0)), 0);
}

void INITCOPYDSAMPLE(TDataSample &DS, const TDataSample &C) {
  DS.TIMESTAMPORIG = C.TIMESTAMPORIG;
  DS.NITEMS = C.NITEMS;
  // NITEMS may claim more values than BUF has: 5 claimed with 3 present copies 3, and the resize
  // below adds two zeros.
  const auto n = std::min(static_cast<std::size_t>(std::max(C.NITEMS, 0)), C.BUF.size());
  DS.BUF.assign(C.BUF.begin(), C.BUF.begin() + static_cast<std::ptrdiff_t>(n));
  DS.BUF.resize(static_cast<std::size_t>(std::max(C.NITEMS, 0)), 0);
}

void INITDSTREAM(TDataStream &DS, int32_t ITEMS) {
  DS.NMAXITEMS = MAXITEMS;
  DS.ITEMSIZE = 4;
  DS.RESERVED.TIMESTAMPDEST = 0;
  DS.RESERVED.TIMECORRECTION = 0;
  INITDSAMPLE(DS.DATASAMPLE, ITEMS);
}

void INITCOPYDSTREAM(TDataStream &DS, const TDataStream &C) {
  DS.NMAXITEMS = MAXITEMS;
  DS.ITEMSIZE = 4;
  DS.RESERVED.TIMESTAMPDEST = C.RESERVED.TIMESTAMPDEST;
  DS.RESERVED.TIMECORRECTION = C.RESERVED.TIMECORRECTION;
  INITCOPYDSAMPLE(DS.DATASAMPLE, C.DATASAMPLE);
}

void INITLFLOW(TLumenflow &LF, const TDataStream &C) {
  INITCOPYDSTREAM(LF.FIRSTSTREAM, C);
  // NSTREAMS counts the entries of DATASTREAM only, without FIRSTSTREAM.
  LF.NSTREAMS = 0;
  LF.DATASTREAM.clear();
}

void ADDLFSTREAM(TLumenflow &LF, const TDataStream &C) {
  LF.NSTREAMS += 1;
  // C must not be an element of LF.DATASTREAM, since growing the vector may move its elements
  // before C is read.
  LF.DATASTREAM.resize(static_cast<std::size_t>(LF.NSTREAMS));
  INITCOPYDSTREAM(LF.DATASTREAM.back(), C);
}

} // namespace dataformat
