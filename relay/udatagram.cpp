/*
 * Checks that a datagram is a stored record and, in TAKE, shifts its destination timestamp by the
 * filtered clock difference before appending it to the bus stream.
 */
#include "relay/udatagram.h"

#include "core/ulflib.h"

#include <cstring>

namespace udatagram {

using dataformat::TDataArray;

int32_t recordItems(std::string_view datagram) {
  if (datagram.size() < dataformat::kHeadBytes)
    return -1;
  int32_t nitems = 0;
  int32_t nmaxitems = 0;
  // Copied out because the datagram's bytes need not be aligned for an int32_t.
  std::memcpy(&nitems, datagram.data() + offsetof(TDataArray, NITEMS), sizeof nitems);
  std::memcpy(&nmaxitems, datagram.data() + offsetof(TDataArray, NMAXITEMS), sizeof nmaxitems);
  if (!dataformat::validItems(nitems) || datagram.size() != dataformat::storedImageBytes(nitems))
    return -1;
  if ((static_cast<uint32_t>(nmaxitems) & LO16) == 0)
    return -1;
  return nitems;
}

TRecordIn::TRecordIn() : ULMIN(usortedq::TSortedQueue::CREATE()) {
  DA.INIT();
  for (int i = 0; i < kSeedPushes; ++i)
    ULMIN->PUSH(kSeedDelay);
}

bool TRecordIn::TAKE(std::string_view datagram) {
  const int32_t nitems = recordItems(datagram);
  if (nitems < 0)
    return false;
  // Overwrites just the datagram's length: after a longer record, DA keeps old values past NITEMS,
  // which the write below leaves out.
  std::memcpy(&DA, datagram.data(), datagram.size());
  // This computer's bus clock minus the sender's at send time: transit plus the clock offset.
  const int32_t D = wrapSub(static_cast<int32_t>(ulflib::DS_TIMESTAMPMS()), DA.TIMECORRECTION);
  // With the local clock at 5000 and TIMECORRECTION 4200, D is 800; if the filter gives 800, a
  // TIMESTAMPDEST of 4100 becomes 4900.
  DLT = ULMIN->PUSHPOP(D);
  DA.TIMESTAMPDEST = wrapAdd(DA.TIMESTAMPDEST, DLT);
  D0 = wrapSub(DA.TIMESTAMPORIG, DA.TIMESTAMPDEST);
  POSWR = static_cast<int32_t>(
      ulflib::DS_WRITE(HW, &DA, static_cast<int32_t>(dataformat::storedImageBytes(nitems))));
  NRECV = wrapAdd(NRECV, 1);
  return true;
}

} // namespace udatagram
