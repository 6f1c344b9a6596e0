// The receiving end of the record transport: an input thread listens on one UDP port and turns
// every record datagram into a record of a bus stream of its own, its timestamp moved onto this
// computer's bus clock.
#pragma once

#include "platform/thread.h"
#include "platform/udpsocket.h"

#include "relay/udatagram.h"
#include "relay/urelaybase.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace uthreadin {

// An input that would write a stream another writer writes: this relay (another input or a
// manual listener) or another program. Its message says which.
class StreamTaken : public urelaybase::CreateError {
public:
  using CreateError::CreateError;
};

// One input. Made, fully set up and started on the user-interface thread; its body only receives
// and hands the datagrams to the user-interface thread, where the records are written
// (PROCESSDATA).
// Stopped by EXIT, waited for and then deleted on the user-interface thread (the slot routines of
// uforward, or FREELISTENERS for manual listeners).
class TUdpInThread : public platform::Thread, public udatagram::TRecordIn {
public:
  // The manual listener: writes the stream DATAPATH() + NAME + (PORT - UDPBASE) (4444 gives
  // "incoming-356"), takes datagrams from IP only (from anyone when IP is empty), and is held in
  // LISTENERS until FREELISTENERS. Throws StreamTaken when another writer writes the stream, and
  // CreateError when it cannot be opened for writing or PORT (1 to 65535) cannot be bound.
  TUdpInThread(const std::string &Name, uint16_t Rate, const std::string &IP, uint16_t Port);

  // An input for a header offer from IP, on data port PORT: the stream is the header's stream
  // name plus the slot number (PORT - UDPBASE), its header area holds the compact header and a
  // zero byte, and "/tmp/in.xml" and "/tmp/" + that name + ".xml" hold the header's indented form
  // (an inspection file that cannot be written is logged, "... not written: " and why, and the
  // input is made all the same). Fails, leaving nothing behind but "/tmp/in.xml", by throwing a
  // std::runtime_error whose message says why: uxmlutils::XmlError (not well-formed, or the
  // compact header does not fit the header area with its zero byte), CreateError (no numeric
  // "sampling_rate", stream name not a plain file name, stream not opened, PORT 0 or not bound),
  // StreamTaken (another writer writes the stream).
  TUdpInThread(const std::string &Header, const std::string &IP, uint16_t Port);

  // The release, on the user-interface thread after the body has ended: closes the socket without
  // a close line, closes the stream and logs SBUF + "closed.".
  ~TUdpInThread() override;

  // The datagrams received since the last hand-off, each in turn in DATA: on the user-interface
  // thread, through the hand-off.
  void PROCESSDATA();
  // Status hook of the socket: "in:bind " and "in:close " lines; other reports are ignored.
  void ONSTATUS(platform::HookReason Reason, const std::string &Value);

  std::string SIP;    // the only sender taken ("" for the manual listener)
  std::string SBUF;   // the bus stream written, a full path
  int32_t PORTIN = 0; // the UDP port listened on
  std::string DATA;   // the datagram PROCESSDATA takes, then the last one it took
  std::unique_ptr<platform::TUDPBlockSocket> SOCK;
  std::atomic<int32_t> EXIT{0}; // stop flag: not 0 = stop

protected:
  void EXECUTE() override;

private:
  // The steps both constructors end with, SIP and SBUF set: the socket bound to PORT, the stream
  // opened with HEADER (when not empty) and a zero byte in its header area, the start. Throws,
  // leaving no socket and no stream, when a step fails.
  void open(uint16_t Rate, uint16_t Port, std::string_view header);
  // Detaches the hook and frees the socket, so that no close line is logged.
  void closeSocket();
  // Receives one datagram, waiting at most TIMEOUTMS, and keeps it in batch_ when it comes from
  // SIP (or SIP is empty). False when none arrived: a time-out, an error or an empty datagram.
  bool receive(int timeoutMs);

  // Received, from the right sender, not yet handed over; the worker fills it, PROCESSDATA
  // empties it while the worker waits in the hand-off.
  std::vector<std::string> batch_;

  const std::function<void()> process_ = [this] { PROCESSDATA(); };
};

// Manual listeners made by the first constructor, in the order they were made. Read and changed
// on the user-interface thread only.
extern std::vector<TUdpInThread *> LISTENERS;

// Stops every manual listener, waits for it while carrying out its hand-offs, and releases it.
// Called by the window's destroy handler after the slot tables are empty.
void FREELISTENERS();

} // namespace uthreadin
