/*
 * Sends the records of a bus stream to a peer as UDP datagrams and keeps the tables of running
 * input and forwarding threads. A forwarder opens its read handle and socket before its thread
 * starts, then reads, stamps and sends records in bursts until told to stop. Both tables are
 * filled from slot 1 without gaps, and freeing a thread moves the later ones down, so a slot
 * number is good only until the next removal. A free data port is found by looking at the inputs
 * and the listeners together.
 */
#include "relay/uforward.h"

#include "core/dataformat.h"
#include "core/ulflib.h"
#include "core/ustream.h"

#include "relay/urelaybase.h"
#include "relay/urelayview.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace uforward {

using dataformat::TDataArray;
using uthreadin::TUdpInThread;

std::array<TUdpInThread *, 16> UDPINS{};
int32_t NUDPINS = 0;
std::array<TForwThread *, 16> UDPFORWS{};
int32_t NUDPFORW = 0;
std::string SMMF;

namespace {

// Slots run from 1 to 15; index 0 of the tables stays empty, so 0 can mean "no slot".
constexpr int kSlots = 15;
constexpr int32_t kBurstRecords = 901;
constexpr int32_t kPaceEvery = 8; // one 1 ms sleep after the 1st, 9th, 17th ... record
constexpr int32_t kTailEvery = 20;
constexpr auto kPause = std::chrono::milliseconds(1);

} // namespace

TUDP_out::TUDP_out(const std::string &IP, uint16_t Port)
    : SOCK(std::make_unique<platform::TUDPBlockSocket>()) {
  SOCK->SetStatusHook([this](platform::HookReason r, const std::string &v) { ONSTATUS(r, v); });
  SOCK->Connect(IP, std::to_string(Port));
  ONSTATUS(platform::HookReason::HR_Bind, "255.255.255.255:" + std::to_string(Port));
}

TUDP_out::~TUDP_out() {
  // The hook captures this; taking it off first keeps the closing socket from calling into an
  // object being destroyed.
  SOCK->SetStatusHook({});
  SOCK.reset();
}

void TUDP_out::ONSTATUS(platform::HookReason Reason, const std::string &Value) {
  switch (Reason) {
  case platform::HookReason::HR_Error:
    SOCK->ResetLastError();
    break;
  case platform::HookReason::HR_Bind:
    urelaybase::showLine("out:bind:" + Value);
    break;
  case platform::HookReason::HR_SocketClose:
    urelaybase::showLine("out:close:" + Value);
    break;
  }
}

TForwThread::TForwThread(const std::string &MMF, const std::string &IP, uint16_t Port,
                         Pacing pacing)
    : pacing_(pacing) {
  SSTREAM = urelaybase::DATAPATH() + MMF;
  // The bus makes a stream that is not there: a stream gone since the offer would come back empty.
  if (!ustream::streamExists(SSTREAM))
    throw urelaybase::CreateError("the stream " + SSTREAM + " is gone");
  HR = ulflib::DS_OPENREAD(SSTREAM.c_str());
  if (!HR) {
    urelayview::VIEW()->setStatusText("Out of read handles");
    throw urelaybase::CreateError("Out of read handles");
  }
  SetPriority(platform::ThreadPriority::Lower);
  // The destructor does not run when a constructor throws, so the read handle is closed here by
  // hand.
  try {
    UDPOUT = std::make_unique<TUDP_out>(IP, Port);
    Start();
  } catch (...) {
    UDPOUT.reset();
    ulflib::DS_CLOSEREAD(HR);
    throw;
  }
  urelayview::VIEW()->setStatusText("Forwarding " + MMF);
}

// The thread must have ended before this runs, since EXECUTE uses both HR and UDPOUT; freeSlot
// waits for it first.
TForwThread::~TForwThread() {
  ulflib::DS_CLOSEREAD(HR);
  UDPOUT.reset();
}

// False means that nothing was there to read and ends the burst; a record that is skipped still
// gives true, so the ones behind it are reached.
bool TForwThread::sendNext() {
  void *place = nullptr;
  const auto NMB = static_cast<int32_t>(ulflib::DS_READPTR(HR, &place));
  if (NMB <= 0)
    return false;
  auto *PDA = static_cast<TDataArray *>(place);
  // Another program wrote this record: its count is read once, and a record whose stored image
  // would reach past what was written (or past the record) is not sent.
  const int32_t nitems = std::atomic_ref<int32_t>(PDA->NITEMS).load(std::memory_order_relaxed);
  // A count of 100 gives 128 + 400 = 528 bytes; if the bus reports only 400 for the record, it is
  // skipped.
  const std::size_t length = dataformat::storedImageBytes(nitems);
  if (length == 0 || length > static_cast<std::size_t>(NMB))
    return true;
  // The stamp goes into the bus's record itself: every later reader of it sees the send time.
  std::atomic_ref<int32_t>(PDA->TIMECORRECTION)
      .store(static_cast<int32_t>(ulflib::DS_TIMESTAMPMS()), std::memory_order_relaxed);
  UDPOUT->SOCK->SendBuffer(PDA, length);
  const int32_t sent = NSAMPLES.fetch_add(1) + 1;
  if (sent % kTailEvery == 0)
    POS.store(static_cast<int32_t>(ulflib::DS_TAILPOS(HR)));
  if (pacing_ == Pacing::Paced && sent % kPaceEvery == 1)
    std::this_thread::sleep_for(kPause);
  return true;
}

// EXIT is looked at only between bursts, so a stop can wait for up to 901 records; if all are sent
// paced, that is at least 112 pauses of 1 ms. The pause after each burst also keeps an empty
// stream from spinning the thread.
void TForwThread::EXECUTE() {
  while (!Terminated() && !EXIT.load()) {
    int32_t C = 0;
    while (C < kBurstRecords && sendNext())
      ++C;
    std::this_thread::sleep_for(kPause);
  }
}

namespace {

void stop(TUdpInThread *t) { t->EXIT.store(1); }
void stop(TForwThread *t) { t->EXIT.store(true); }
const std::string &peerOf(const TUdpInThread *t) { return t->SIP; }
std::string peerOf(const TForwThread *t) { return t->UDPOUT->SOCK->RemoteAddress(); }

template <class T> int32_t findFree(const std::array<T *, 16> &table) {
  for (int32_t n = 1; n <= kSlots; ++n)
    if (!table[n])
      return n;
  return 0;
}

template <class T> T *occupied(const std::array<T *, 16> &table, int32_t count, int32_t slot) {
  return slot >= 1 && slot <= count ? table[static_cast<std::size_t>(slot)] : nullptr;
}

template <class T> void add(std::array<T *, 16> &table, int32_t &count, T *thread, int32_t N) {
  // A full table makes findFree return 0, which an N of 0 would match, hence the separate test.
  if (!thread || N != findFree(table) || N == 0)
    throw std::logic_error("slot " + std::to_string(N) + " is not the first free slot");
  table[N] = thread;
  ++count;
}

// Blocks until the thread has ended, and only then deletes it; an empty or out-of-range slot is
// left alone.
template <class T> void freeSlot(std::array<T *, 16> &table, int32_t &count, int32_t N) {
  if (N < 1 || N > kSlots || !table[N])
    return;
  T *thread = table[N];
  stop(thread);
  thread->WaitFor();
  delete thread;
  // Closes the gap: with slots 1 to 5 in use and N = 3, the threads of 4 and 5 move to 3 and 4,
  // and 5 becomes empty.
  for (int32_t n = N; n < kSlots; ++n)
    table[n] = table[n + 1];
  table[kSlots] = nullptr;
  --count;
}

template <class T>
void freePeer(std::array<T *, 16> &table, int32_t &count, const std::string &IP) {
  for (int32_t n = 1; n <= kSlots;) {
    if (table[n] && peerOf(table[n]) == IP)
      freeSlot(table, count, n); // the next thread has moved into slot n: look at it again
    else
      ++n;
  }
}

} // namespace

int32_t FINDUDPIN() { return findFree(UDPINS); }
int32_t FINDUDPFORW() { return findFree(UDPFORWS); }
TUdpInThread *occupiedInput(int32_t slot) { return occupied(UDPINS, NUDPINS, slot); }
TForwThread *occupiedForward(int32_t slot) { return occupied(UDPFORWS, NUDPFORW, slot); }
void ADDUDPIN(TUdpInThread *UDPIN, int32_t N) { add(UDPINS, NUDPINS, UDPIN, N); }
void ADDUDPFORW(TForwThread *UDPFORW, int32_t N) { add(UDPFORWS, NUDPFORW, UDPFORW, N); }
void FREEUDPIN(int32_t N) { freeSlot(UDPINS, NUDPINS, N); }
void FREEUDPFORW(int32_t N) { freeSlot(UDPFORWS, NUDPFORW, N); }
void FREEUDPIN(const std::string &IP) { freePeer(UDPINS, NUDPINS, IP); }
void FREEUDPFORW(const std::string &IP) { freePeer(UDPFORWS, NUDPFORW, IP); }

// Slot 1 is freed each time because the rest move down into it; once the table is empty, the
// remaining rounds do nothing.
void FREEALLUDPINS() {
  for (int i = 0; i < kSlots; ++i)
    FREEUDPIN(1);
}

void FREEALLUDPS() {
  for (int i = 0; i < kSlots; ++i) {
    FREEUDPIN(1);
    FREEUDPFORW(1);
  }
}

// Reserves nothing: until an input or listener holds the port, a second call returns the same one.
// With UDPBASE + 1 taken and UDPBASE + 2 free it gives the latter, and 0 when all 15 are taken.
uint16_t NEXTDATAPORT() {
  auto taken = [](int32_t port) {
    for (const TUdpInThread *t : UDPINS)
      if (t && t->PORTIN == port)
        return true;
    for (const TUdpInThread *t : uthreadin::LISTENERS)
      if (t->PORTIN == port)
        return true;
    return false;
  };
  for (int32_t n = 1; n <= kSlots; ++n)
    if (!taken(urelaybase::UDPBASE + n))
      return static_cast<uint16_t>(urelaybase::UDPBASE + n);
  return 0;
}

// Drops the pointers without stopping or deleting threads, so it belongs before the first one is
// added.
void initialization() {
  UDPINS.fill(nullptr);
  UDPFORWS.fill(nullptr);
  NUDPINS = 0;
  NUDPFORW = 0;
  SMMF.clear();
}

void finalization() { SMMF.clear(); }

} // namespace uforward
