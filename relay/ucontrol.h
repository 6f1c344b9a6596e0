// Peer control: the sockets of the control protocol between relays and the module's shared state.
// Relays talk in short text datagrams: broadcasts to the broadcast port (construction port - 1)
// and unicasts to a peer's control port (the construction port). Everything here runs on the
// user-interface thread; no socket failure is ever reported to the user.
#pragma once

#include "udpsocket.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ucontrol {

// Wire texts of the control protocol. Each message is one datagram holding exactly its text (no
// terminator, no line end); its first character says what it is. "^", "!", "x" and "*" are
// broadcasts to the broadcast port; "<" and "." go to a peer's control port.
inline constexpr std::string_view MSG_DISCOVERY = "^"; // "who am I": its echo names our address
inline constexpr std::string_view MSG_ANNOUNCE = "!";  // "I am here", every 100 ms
inline constexpr std::string_view MSG_FAREWELL = "x";  // "I am leaving"
inline constexpr char MSG_SENDREQUEST = '*';  // "*" requester ">" target ":" stream name
inline constexpr char MSG_HEADEROFFER = '<';  // the offered stream's header text itself
inline constexpr char MSG_PORTREPLY = '.';    // "." data port, the answer to a header offer
inline constexpr char SENDREQUEST_TARGET = '>';
inline constexpr char SENDREQUEST_STREAM = ':';

// The send request that asks REQUESTER to offer the stream STREAM to TARGET.
std::string sendRequestText(const std::string &requester, const std::string &target,
                            const std::string &stream);
// The port reply naming the data port PORT (decimal).
std::string portReplyText(int32_t port);

// The limited broadcast address every broadcast goes to.
inline constexpr std::string_view BROADCAST_ADDRESS = "255.255.255.255";
// MYIP until the relay has learnt its own address.
inline constexpr std::string_view MYIP_UNKNOWN = "^";

// True for every address of 127.0.0.0/8 in dotted-decimal form: a host name mapped to 127.0.1.1
// (as Debian does) is as much a loopback address as 127.0.0.1.
bool isLoopback(const std::string &address);

class TUdpManager; // the peer manager thread

// This computer's IPv4 addresses, dotted decimal, in the resolver's order ("0.0.0.0" alone when
// the host name has none); filled by TUDPControlIn. Lives until the process ends.
extern std::vector<std::string> IPLIST;
extern std::string MYIP;      // own address once known; MYIP_UNKNOWN before
extern std::string SETIP;     // sender of the discovery echo
extern uint16_t NCONN;        // entries in the peer list
extern std::string MSGREDO;   // stream name of the pending header offer
extern std::string MSGREDOIP; // address the pending header offer went to
extern TUdpManager *UDPMANAGER; // owned by the window, which creates and stops it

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

// Start-up: empty IPLIST, the other globals at their start values.
void initialization();
// Releases the texts MYIP, SETIP, MSGREDO and MSGREDOIP; IPLIST stays.
void finalization();

} // namespace ucontrol
