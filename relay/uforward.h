// The sending end of the record transport, a forward thread that sends every record of one bus
// stream as one datagram to one peer, and the relay's two slot tables of input and forward
// threads (slots 1 to 15) with the routines that fill them and stop what they hold.
#pragma once

#include "platform/thread.h"
#include "platform/udpsocket.h"

#include "relay/uthreadin.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace uforward {

// A sender towards one peer's data port. The remote address is set once at creation and only
// read afterwards (from any thread); the socket is used by its forward thread.
class TUDP_out {
public:
  // Sets the remote address IP:PORT. The socket is not bound (a bind to the port would take the
  // data port from an input of this relay on the same port); the log still shows the bind the
  // sender stands for: "out:bind:255.255.255.255:" + PORT. On the user-interface thread.
  TUDP_out(const std::string &IP, uint16_t Port);
  // Detaches the hook, then frees the socket: no close line.
  ~TUDP_out();
  TUDP_out(const TUDP_out &) = delete;
  TUDP_out &operator=(const TUDP_out &) = delete;

  // Resets the socket's error on an error report, so that a failed send leaves nothing behind;
  // logs "out:bind:" and "out:close:" lines; ignores the rest.
  void ONSTATUS(platform::HookReason Reason, const std::string &Value);

  std::unique_ptr<platform::TUDPBlockSocket> SOCK;
};

// Whether a forward thread keeps to the relay's pace, a 1 ms sleep after its 1st, 9th, 17th ...
// record, or leaves those sleeps out (the benchmark's limit of the path). Either way a burst takes
// at most 901 records and is followed by a 1 ms pause.
enum class Pacing { Paced, Unpaced };

// Sends the records of one stream. Made and started on the user-interface thread, stopped by
// EXIT, waited for and deleted there by the slot routines.
class TForwThread : public platform::Thread {
public:
  // MMF: the stream's name in the buffer directory; IP and PORT: the peer's data port. Sets the
  // window's status text to "Forwarding " + MMF; when the stream gives no read handle it sets
  // "Out of read handles" and throws urelaybase::CreateError, making no thread and no socket. A
  // stream whose buffer file is not there throws CreateError and leaves the status text alone.
  TForwThread(const std::string &MMF, const std::string &IP, uint16_t Port,
              Pacing pacing = Pacing::Paced);
  // On the user-interface thread after the wait: closes the read handle, frees the sender.
  ~TForwThread() override;

  std::unique_ptr<TUDP_out> UDPOUT;
  void *HR = nullptr;               // read handle of the stream
  std::atomic<int32_t> NSAMPLES{0}; // records sent since creation
  std::atomic<int32_t> POS{0};      // the stream's tail position, sampled every 20 records
  std::atomic<bool> EXIT{false};    // stop flag, tested between bursts
  std::string SSTREAM;              // DATAPATH() + the stream's name

protected:
  void EXECUTE() override;

private:
  // Sends the next waiting record; false when none waits.
  bool sendNext();

  const Pacing pacing_;
};

// The slot tables: entries 1 to the count hold threads, the rest are empty; entry 0 is never
// used. User-interface thread only.
extern std::array<uthreadin::TUdpInThread *, 16> UDPINS;
extern int32_t NUDPINS;
extern std::array<TForwThread *, 16> UDPFORWS;
extern int32_t NUDPFORW;
// The stream of the last send request (the Apply button's).
extern std::string SMMF;

// The first empty slot of 1 to 15; 0 when all are taken.
int32_t FINDUDPIN();
int32_t FINDUDPFORW();
// The thread of slot SLOT when that slot is occupied; null for a free slot and for a SLOT outside
// 1 to 15 (0: none).
uthreadin::TUdpInThread *occupiedInput(int32_t slot);
TForwThread *occupiedForward(int32_t slot);
// Holds the thread in slot N, which FINDUDPIN / FINDUDPFORW has just given. Throws
// std::logic_error for any other slot, so that the tables stay compact.
void ADDUDPIN(uthreadin::TUdpInThread *UDPIN, int32_t N);
void ADDUDPFORW(TForwThread *UDPFORW, int32_t N);
// Stops the thread of slot N, waits for it while carrying out its hand-offs, deletes it and moves
// the slots above down by one. An empty or invalid slot: nothing happens.
void FREEUDPIN(int32_t N);
void FREEUDPFORW(int32_t N);
// The same for every input whose peer (SIP) is IP, and every forward whose remote address is IP.
void FREEUDPIN(const std::string &IP);
void FREEUDPFORW(const std::string &IP);
// Empties the input table; empties both tables.
void FREEALLUDPINS();
void FREEALLUDPS();

// The data port for a new input: the lowest of UDPBASE + 1 to UDPBASE + 15 on which no input
// thread (of the table, or a manual listener) listens; 0 when every one is taken. Inputs keep
// their port when they move down a slot, so the slot number alone would not do.
uint16_t NEXTDATAPORT();

// Start-up: both tables empty, counts 0, SMMF empty.
void initialization();
// Releases the strings; stops nothing (the window's destroy handler has emptied the tables).
void finalization();

} // namespace uforward
