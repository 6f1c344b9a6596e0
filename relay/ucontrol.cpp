#include "ucontrol.h"

#include <arpa/inet.h>

namespace ucontrol {

std::vector<std::string> IPLIST;
std::string MYIP{MYIP_UNKNOWN};
std::string SETIP;
uint16_t NCONN = 0;
std::string MSGREDO;
std::string MSGREDOIP;
TUdpManager *UDPMANAGER = nullptr;

using platform::HookReason;
using platform::TUDPBlockSocket;

namespace {

// A new IPv4 socket whose status hook goes to OWNER's ONSTATUS.
template <class Owner> std::unique_ptr<TUDPBlockSocket> hookedSocket(Owner *owner) {
  auto socket = std::make_unique<TUDPBlockSocket>();
  TUDPBlockSocket *reporter = socket.get();
  socket->SetStatusHook([owner, reporter](HookReason reason, const std::string &value) {
    owner->ONSTATUS(*reporter, reason, value);
  });
  return socket;
}

// The status hook of every control socket: errors are dropped where they happen, so that none
// lingers in a socket's last error; nothing is logged.
void resetOnError(TUDPBlockSocket &sender, HookReason reason) {
  if (reason == HookReason::HR_Error)
    sender.ResetLastError();
}

// Detaches the hook first, so that closing reports to nobody.
void freeSocket(std::unique_ptr<TUDPBlockSocket> &socket) {
  if (!socket)
    return;
  socket->SetStatusHook({});
  socket.reset();
}

} // namespace

std::string sendRequestText(const std::string &requester, const std::string &target,
                            const std::string &stream) {
  return MSG_SENDREQUEST + requester + SENDREQUEST_TARGET + target + SENDREQUEST_STREAM + stream;
}

std::string portReplyText(int32_t port) { return MSG_PORTREPLY + std::to_string(port); }

bool isLoopback(const std::string &address) {
  in_addr a{};
  return inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

TUDPControlOut::TUDPControlOut(int32_t port)
    : PORTBCAST(std::to_string(port - 1)), PORTCNTRL(std::to_string(port)) {
  const std::size_t sockets = IPLIST.size() == 2 ? 2 : 1;
  for (std::size_t i = 0; i < sockets; ++i) {
    SOCKBCAST[i] = hookedSocket(this);
    SOCKBCAST[i]->Connect(std::string(BROADCAST_ADDRESS), PORTBCAST);
    SOCKBCAST[i]->EnableBroadcast(true);
  }
}

TUDPControlOut::~TUDPControlOut() {
  for (auto &socket : SOCKBCAST)
    freeSocket(socket);
}

void TUDPControlOut::SENDSTRING(const std::string &S) { SOCKBCAST[0]->SendString(S); }

int32_t TUDPControlOut::OPENDEST(const std::string &IP, const std::string &Msg) {
  SOCKCTRL = hookedSocket(this);
  SOCKCTRL->Connect(IP, PORTCNTRL);
  SOCKCTRL->SendString(Msg);
  freeSocket(SOCKCTRL);
  return 0;
}

void TUDPControlOut::ONSTATUS(TUDPBlockSocket &sender, HookReason reason, const std::string &) {
  resetOnError(sender, reason);
}

TUDPControlIn::TUDPControlIn(int32_t port)
    : PORTBCAST(std::to_string(port - 1)), PORTCNTRL(std::to_string(port)) {
  SOCKBCAST = makeBoundSocket(PORTBCAST);
  SOCKCNTRL = makeBoundSocket(PORTCNTRL);
  IPLIST = SOCKCNTRL->ResolveName(TUDPBlockSocket::LocalName());
  if (IPLIST.empty())
    IPLIST.push_back("0.0.0.0");
}

TUDPControlIn::~TUDPControlIn() {
  freeSocket(SOCKBCAST);
  freeSocket(SOCKCNTRL);
}

std::unique_ptr<TUDPBlockSocket> TUDPControlIn::makeBoundSocket(const std::string &port) {
  auto socket = hookedSocket(this);
  socket->Bind("0.0.0.0", port);
  return socket;
}

void TUDPControlIn::ONSTATUS(TUDPBlockSocket &sender, HookReason reason, const std::string &) {
  resetOnError(sender, reason);
}

void initialization() {
  IPLIST.clear();
  MYIP = std::string(MYIP_UNKNOWN);
  SETIP.clear();
  NCONN = 0;
  MSGREDO.clear();
  MSGREDOIP.clear();
  UDPMANAGER = nullptr;
}

void finalization() {
  MYIP.clear();
  SETIP.clear();
  MSGREDO.clear();
  MSGREDOIP.clear();
}

} // namespace ucontrol
