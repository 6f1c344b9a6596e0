// Peer control: the sockets of the control protocol between relays and the relay's own three, the
// module's shared state and the peer manager, which keeps the peer list and runs the handshake of a
// stream transfer. Relays talk in short text datagrams: broadcasts to the broadcast port
// (construction port - 1) and unicasts to a peer's control port (the construction port). Everything
// here runs on the user-interface thread, except the peer manager's receive polls and its lookups
// of a send request's target, which wait on its own thread; no socket failure is ever reported to
// the user.
#pragma once

#include "platform/thread.h"
#include "platform/udpsocket.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ucontrol {

// Wire texts of the control protocol. Each message is one datagram holding exactly its text (no
// terminator, no line end); its first character says what it is. "^", "!", "x" and "*" are
// broadcasts to the broadcast port; "<" and "." go to a peer's control port.
inline constexpr std::string_view kMsgDiscovery = "^"; // "who am I": its echo names our address
inline constexpr std::string_view kMsgAnnounce = "!";  // "I am here", every 100 ms
inline constexpr std::string_view kMsgFarewell = "x";  // "I am leaving"
inline constexpr char kMsgSendRequest = '*';           // "*" requester ">" target ":" stream name
inline constexpr char kMsgHeaderOffer = '<';           // the offered stream's header text itself
inline constexpr char kMsgPortReply = '.'; // "." data port, the answer to a header offer
inline constexpr char kSendRequestTarget = '>';
inline constexpr char kSendRequestStream = ':';

// The send request that asks REQUESTER to offer the stream STREAM to TARGET.
std::string sendRequestText(const std::string &requester, const std::string &target,
                            const std::string &stream);
// The port reply naming the data port PORT (decimal).
std::string portReplyText(int32_t port);

// Wire texts of the monitor messages, one datagram each as above, which UDPL broadcasts to the
// monitor port every status tick; nothing answers them.
inline constexpr char kMsgStream = '#';   // "#" stream name: a stream of the buffer directory
inline constexpr char kMsgPosition = '~'; // "~" stream ":" position: a slot's stream position

// The stream announcement of the stream STREAM (a name in the buffer directory).
std::string streamAnnouncementText(const std::string &stream);
// The position report of STREAM (a full path) at POSITION (decimal, with "-" when negative).
std::string positionReportText(const std::string &stream, int32_t position);

// The limited broadcast address every broadcast goes to.
inline constexpr std::string_view kBroadcastAddress = "255.255.255.255";
// MYIP until the relay has learnt its own address.
inline constexpr std::string_view kMyIpUnknown = "^";

// True for every address of 127.0.0.0/8 in dotted-decimal form: a host name mapped to 127.0.1.1
// (as Debian does) is as much a loopback address as 127.0.0.1.
bool isLoopback(const std::string &address);

// The IPv4 addresses of this computer's network interfaces, dotted decimal, read anew at every
// call (loopback included); empty when they cannot be read.
std::vector<std::string> interfaceAddresses();
// True when ADDRESS (dotted decimal) is one of this computer's own: listed in IPLIST or held by
// one of its interfaces; a loopback address only while the computer has no other. Only a
// discovery message from such a sender is the relay's own echo.
bool isOwnAddress(const std::string &address);

class TUdpManager;

// This computer's IPv4 addresses, dotted decimal, in the resolver's order ("0.0.0.0" alone when
// the host name has none); filled by TUDPControlIn. Lives until the process ends.
extern std::vector<std::string> IPLIST;
extern std::string MYIP;  // own address once known; kMyIpUnknown before
extern std::string SETIP; // sender of the own discovery echo: one of the own addresses
extern uint16_t NCONN;    // entries in the peer list
// The pending header offer: the last one sent, until its target says farewell.
extern std::string MSGREDO;     // its stream name
extern std::string MSGREDOIP;   // the address it went to
extern TUdpManager *UDPMANAGER; // the peer manager, owned by the window (FormCreate to FormDestroy)

// The sender of control messages: broadcasts to port - 1, and header offers and port replies to
// a peer's control port (port). Its sockets are not bound, so they send from ephemeral ports.
class TUDPControlOut {
public:
  // Builds the broadcast sender; when IPLIST holds exactly two addresses at this moment, a second
  // one is made the same way, which never sends. Make TUDPControlIn first: it fills IPLIST.
  explicit TUDPControlOut(int32_t port);
  ~TUDPControlOut();
  TUDPControlOut(const TUDPControlOut &) = delete;
  TUDPControlOut &operator=(const TUDPControlOut &) = delete;

  // One datagram S to 255.255.255.255 at PORTBCAST; a failed send is lost without a word.
  void SENDSTRING(const std::string &S);
  // One datagram MSG to the control port of IP (dotted decimal or a host name) through a socket
  // that lives only for this call. Always 0: a target that does not resolve loses the message.
  int32_t OPENDEST(const std::string &IP, const std::string &Msg);

  // Resets the reporting socket's last error on every error; every other reason is ignored.
  void ONSTATUS(platform::TUDPBlockSocket &sender, platform::HookReason reason,
                const std::string &value);

  std::string PORTBCAST; // decimal
  std::string PORTCNTRL; // decimal
  std::array<std::unique_ptr<platform::TUDPBlockSocket>, 2> SOCKBCAST;
  std::unique_ptr<platform::TUDPBlockSocket> SOCKCTRL; // only during OPENDEST
};

// The receivers: SOCKBCAST on every local address at port - 1, SOCKCNTRL at port. Bound without
// address sharing, so a second relay on the same host gets sockets that stay silent.
class TUDPControlIn {
public:
  // Binds both sockets and fills IPLIST with the host name's IPv4 addresses.
  explicit TUDPControlIn(int32_t port);
  ~TUDPControlIn();
  TUDPControlIn(const TUDPControlIn &) = delete;
  TUDPControlIn &operator=(const TUDPControlIn &) = delete;

  // As TUDPControlOut::ONSTATUS.
  void ONSTATUS(platform::TUDPBlockSocket &sender, platform::HookReason reason,
                const std::string &value);

  std::string PORTBCAST;
  std::string PORTCNTRL;
  std::unique_ptr<platform::TUDPBlockSocket> SOCKBCAST;
  std::unique_ptr<platform::TUDPBlockSocket> SOCKCNTRL;

private:
  std::unique_ptr<platform::TUDPBlockSocket> makeBoundSocket(const std::string &port);
};

// The control sockets, made by makeControlSockets and freed by freeControlSockets, which the
// window's creation and destruction call. UDPIN receives on the peer manager's thread while it
// runs, UDPL sends on the status sender's thread while it runs; every other use is on the
// user-interface thread.
extern std::unique_ptr<TUDPControlIn> UDPIN;   // receives on 4799 and 4800
extern std::unique_ptr<TUDPControlOut> UDPOUT; // broadcasts to 4799, offers to 4800
extern std::unique_ptr<TUDPControlOut> UDPL;   // monitor messages to 4796

// Makes UDPIN, UDPOUT and UDPL, in this order: the receiver learns the own addresses, which decide
// how the senders are made.
void makeControlSockets();
// Frees UDPIN, UDPOUT and UDPL, in this order, which closes their sockets.
void freeControlSockets();

// The peer manager. Its thread ticks (EXECUTE_THR), sleeps 20 ms and starts over, until EXIT. A
// tick takes at most one datagram from the broadcast port and then one from the control port of
// UDPIN, each poll waiting up to 10 ms on this thread, and hands each datagram that
// came to the user-interface thread, which acts on it there while this thread waits: discovery
// echo, peer announcement, farewell and send request on the broadcast port; header offer and port
// reply on the control port. A send request of ours is acted on in two hand-offs: the first reads
// the stream's header, then this thread looks up the target, then the second sends the offer; the
// next message is taken only after that, so the order of messages stays. So neither the waits nor
// a slow name server hold the window, nor the inputs waiting in their hand-offs. A message that
// cannot be understood, or that fails while it is handled (a runtime error), ends there; the
// manager goes on. Any other exception is a fault of the program: it ends the manager and reaches
// the error dialog. Made by the window, suspended, once it is the current view; the window stops
// it, waits for it and deletes it before it stops being the view, so that the handling always has a
// view to show what it does.
class TUdpManager : public platform::Thread {
public:
  static constexpr int kMaxPeers = 16; // own addresses included

  // Suspended, with an empty peer list; NCONN keeps its value.
  TUdpManager();

  // One tick: the two polls on the calling thread, the handling of what came on the
  // user-interface thread.
  void EXECUTE_THR();
  // Enters S at the end of the peer list and of the window's address box; its index, or -1 when
  // S is listed already or the list is full.
  int32_t ADDIP(const std::string &S);
  // Takes S out of the peer list (the later entries move up) and refills the address box; the
  // index it had, or -1 when it was not listed.
  int32_t REMOVEIP(const std::string &S);

  int32_t PORTIN = 0;                      // data port of the header offer being accepted
  std::string SFROM;                       // sender of the datagram being handled
  std::array<std::string, kMaxPeers> SIPS; // the peer list: entries 0 to NCONN - 1, no gaps
  std::string STRIN;                       // the datagram being handled
  // SFROM and STRIN are written by a poll on the manager's thread and read by the handling on
  // the user-interface thread, which the poll waits for.
  std::atomic<bool> EXIT{false}; // set by the window, read by the thread between ticks

protected:
  void EXECUTE() override;

private:
  // Takes one datagram from SOCKET and, when one came, has ACT handle it on the user-interface
  // thread.
  void poll(platform::TUDPBlockSocket &socket, const std::function<void()> &act);
  // Takes one datagram from SOCKET into STRIN and SFROM, waiting up to the poll time; false when
  // none came (an empty datagram counts as none).
  bool receive(platform::TUDPBlockSocket &socket);
  // Acts on STRIN as it came on the broadcast port, or on the control port.
  void onBroadcast();
  void onControl();
  void onFarewell();
  // Checks a send request and, when it is ours, reads the offer it asks for into offer_.
  void onSendRequest();
  void onHeaderOffer();
  void onPortReply();

  // A header offer that a send request of ours asks for.
  struct Offer {
    std::string target; // as the request names it: dotted decimal or a host name
    std::string header; // the stream's header text
    std::string stream; // its name
  };
  // Looks up the target on this thread, then has the user-interface thread send the offer and
  // make it the pending one; a target that does not resolve loses it.
  void sendOffer(const Offer &offer);

  // Made by onSendRequest on the user-interface thread, taken by poll() on this thread after the
  // hand-off: the hand-off's end orders the two.
  std::optional<Offer> offer_;
  const std::function<void()> onBroadcast_ = [this] { onBroadcast(); };
  const std::function<void()> onControl_ = [this] { onControl(); };
};

// Start-up: empty IPLIST, the other globals at their start values.
void initialization();
// Releases the texts MYIP, SETIP, MSGREDO and MSGREDOIP; IPLIST stays.
void finalization();

} // namespace ucontrol
