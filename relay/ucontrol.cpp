#include "relay/ucontrol.h"

#include "core/ulflib.h"
#include "core/ustream.h"

#include "platform/convert.h"

#include "relay/uforward.h"
#include "relay/urelaybase.h"
#include "relay/urelayview.h"
#include "relay/uthreadin.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

namespace ucontrol {

std::vector<std::string> IPLIST;
std::string MYIP{kMyIpUnknown};
std::string SETIP;
uint16_t NCONN = 0;
std::string MSGREDO;
std::string MSGREDOIP;
TUdpManager *UDPMANAGER = nullptr;
std::unique_ptr<TUDPControlIn> UDPIN;
std::unique_ptr<TUDPControlOut> UDPOUT;
std::unique_ptr<TUDPControlOut> UDPL;

using platform::HookReason;
using platform::TUDPBlockSocket;

namespace {

// The monitor sender is made with the base port minus 3, so that it broadcasts to 4796.
constexpr int32_t kMonitorSenderOffset = 3;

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
  return kMsgSendRequest + requester + kSendRequestTarget + target + kSendRequestStream + stream;
}

std::string portReplyText(int32_t port) { return kMsgPortReply + std::to_string(port); }

std::string streamAnnouncementText(const std::string &stream) { return kMsgStream + stream; }

std::string positionReportText(const std::string &stream, int32_t position) {
  return kMsgPosition + stream + ':' + std::to_string(position);
}

bool isLoopback(const std::string &address) {
  in_addr a{};
  return inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::vector<std::string> interfaceAddresses() {
  std::vector<std::string> found;
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0)
    return found;
  for (const ifaddrs *i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
      continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto *a = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
    if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof text))
      found.emplace_back(text);
  }
  freeifaddrs(list);
  return found;
}

bool isOwnAddress(const std::string &address) {
  if (address.empty())
    return false;
  const std::vector<std::string> interfaces = interfaceAddresses();
  // A broadcast's own echo leaves by a network interface and comes back from its address; from
  // loopback comes only what a local program sends there, and any user may run one.
  const auto onTheNetwork = [](const std::string &a) { return !isLoopback(a); };
  if (isLoopback(address) && std::any_of(interfaces.begin(), interfaces.end(), onTheNetwork))
    return false;
  const auto listed = [&](const std::vector<std::string> &addresses) {
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
  };
  return listed(IPLIST) || listed(interfaces);
}

TUDPControlOut::TUDPControlOut(int32_t port)
    : PORTBCAST(std::to_string(port - 1)), PORTCNTRL(std::to_string(port)) {
  const std::size_t sockets = IPLIST.size() == 2 ? 2 : 1;
  for (std::size_t i = 0; i < sockets; ++i) {
    SOCKBCAST[i] = hookedSocket(this);
    SOCKBCAST[i]->Connect(std::string(kBroadcastAddress), PORTBCAST);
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

void makeControlSockets() {
  UDPIN = std::make_unique<TUDPControlIn>(urelaybase::UDPBASE);
  UDPOUT = std::make_unique<TUDPControlOut>(urelaybase::UDPBASE);
  UDPL = std::make_unique<TUDPControlOut>(urelaybase::UDPBASE - kMonitorSenderOffset);
}

void freeControlSockets() {
  UDPIN.reset();
  UDPOUT.reset();
  UDPL.reset();
}

namespace {

constexpr int kPollMs = 10;                                // each receive poll of a tick
constexpr auto kTickPause = std::chrono::milliseconds(20); // between two ticks
constexpr auto kReplyPause = std::chrono::milliseconds(1); // input started, then the port reply
// Texts from peers are logged up to this many bytes: a legitimate message is far shorter, and a
// flood of the largest datagrams cannot fill the log's 10000 lines with megabytes.
constexpr std::size_t kLoggedBytes = 1024;

void log(const std::string &text) { urelayview::VIEW()->SHOWMSG(text); }

// A text received from a peer, for the log.
void logPeerText(const std::string &text) {
  if (text.size() <= kLoggedBytes) {
    log(text);
    return;
  }
  std::string shown = text.substr(0, kLoggedBytes);
  shown += "... (" + std::to_string(text.size()) + " bytes)";
  log(shown);
}

// The IPv4 address of NAME: NAME itself when it is one in dotted decimal, else the first address
// it resolves to; empty when it resolves to none. Any thread; it may wait for a name server.
std::string ipv4Of(const std::string &name) {
  in_addr a{};
  if (inet_pton(AF_INET, name.c_str(), &a) == 1)
    return name;
  const std::vector<std::string> found = TUDPBlockSocket::LookupName(name);
  return found.empty() ? std::string() : found.front();
}

} // namespace

TUdpManager::TUdpManager() {
  // The peer list is this manager's; its count starts with it.
  NCONN = 0;
}

void TUdpManager::EXECUTE() {
  while (!Terminated() && !EXIT.load()) {
    EXECUTE_THR();
    std::this_thread::sleep_for(kTickPause);
  }
}

void TUdpManager::EXECUTE_THR() {
  // The sockets outlive this thread: made before it starts, freed after its end. The view is
  // reached only by the handling, on the user-interface thread.
  if (!UDPIN)
    return;
  poll(*UDPIN->SOCKBCAST, onBroadcast_);
  poll(*UDPIN->SOCKCNTRL, onControl_);
}

void TUdpManager::poll(TUDPBlockSocket &socket, const std::function<void()> &act) {
  // Each message is handled by itself: what a bad message raises (a text that is no number, a
  // header that cannot be parsed, an input or forward that cannot be made, a file not written:
  // runtime errors all) ends that message and nothing else. A logic error is a fault of ours and
  // is not swallowed: it ends the manager and reaches the error dialog.
  try {
    if (!receive(socket))
      return;
    Synchronize(act);
    if (std::optional<Offer> offer = std::exchange(offer_, std::nullopt))
      sendOffer(*offer);
  } catch (const std::runtime_error &) {
  }
}

void TUdpManager::sendOffer(const Offer &offer) {
  // Here, on this thread: a name server that is slow to answer holds neither the window nor the
  // inputs. A target that resolves to no address loses the offer, as a failed send would; the
  // pending offer stays, so that its target's reply is still taken.
  const std::string address = ipv4Of(offer.target);
  if (address.empty())
    return;
  Synchronize([&] {
    UDPOUT->OPENDEST(address, offer.header);
    MSGREDO = offer.stream;
    MSGREDOIP = address;
  });
}

bool TUdpManager::receive(TUDPBlockSocket &socket) {
  std::string text = socket.RecvPacket(kPollMs);
  socket.ResetLastError();
  if (text.empty())
    return false;
  STRIN = std::move(text);
  SFROM = socket.SenderAddress();
  return true;
}

void TUdpManager::onBroadcast() {
  switch (STRIN[0]) {
  case kMsgDiscovery[0]:
    // Our own echo teaches us our address; a later one changes nothing. Another host's "^" is
    // no echo of ours: its sender would become an address whose send requests we act on.
    if (MYIP == kMyIpUnknown && isOwnAddress(SFROM)) {
      SETIP = SFROM;
      urelayview::VIEW()->ownEchoCame();
    }
    break;
  case kMsgAnnounce[0]:
    if (MYIP != kMyIpUnknown && SFROM != MYIP) {
      const int32_t n = ADDIP(SFROM);
      if (n >= 0)
        log("Welcome," + SIPS[static_cast<std::size_t>(n)]);
    }
    break;
  case kMsgFarewell[0]:
    onFarewell();
    break;
  case kMsgSendRequest:
    onSendRequest();
    break;
  default:
    break;
  }
}

void TUdpManager::onControl() {
  switch (STRIN[0]) {
  case kMsgHeaderOffer:
    onHeaderOffer();
    break;
  case kMsgPortReply:
    onPortReply();
    break;
  default:
    break;
  }
}

void TUdpManager::onFarewell() {
  logPeerText(STRIN);
  // The relay our offer went to has left: a reply it sent late must start no forward to it.
  if (SFROM == MSGREDOIP) {
    MSGREDO.clear();
    MSGREDOIP.clear();
  }
  if (REMOVEIP(SFROM) < 0)
    return;
  uforward::FREEUDPIN(SFROM);
  urelayview::VIEW()->selectInputSlot(uforward::NUDPINS);
  uforward::FREEUDPFORW(SFROM);
  urelayview::VIEW()->selectForwardSlot(uforward::NUDPFORW);
  log("Bye," + SFROM);
}

void TUdpManager::onSendRequest() {
  logPeerText(STRIN);
  // "*" requester ">" target ":" stream; further ":" belong to the stream name.
  const std::size_t PIP = STRIN.find(kSendRequestTarget);
  if (PIP == std::string::npos)
    return;
  const std::size_t colon = STRIN.find(kSendRequestStream, PIP + 1);
  if (colon == std::string::npos)
    return;
  const std::string requester = STRIN.substr(1, PIP - 1);
  const std::string target = STRIN.substr(PIP + 1, colon - PIP - 1);
  const std::string stream = STRIN.substr(colon + 1);
  // Only our own request, come back from the broadcast, is acted on.
  if (requester != MYIP || (SFROM != MYIP && SFROM != SETIP))
    return;
  if (!urelaybase::isPlainName(stream))
    return;
  const ustream::ReadHandle rh = ustream::openStream(urelaybase::DATAPATH() + stream);
  if (!rh)
    return;
  // Sent once the manager's thread has looked up the target.
  offer_ = Offer{
      target, std::string(ustream::headerText(ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(rh.get())))),
      stream};
}

void TUdpManager::onHeaderOffer() {
  log("Request to accept connection.");
  const int32_t n = uforward::FINDUDPIN();
  if (n == 0) {
    log("Offer refused: all input slots are taken");
    return;
  }
  // Not simply UDPBASE + n: an input that moved down a slot keeps its port.
  PORTIN = uforward::NEXTDATAPORT();
  if (PORTIN == 0) {
    log("Offer refused: every data port is taken");
    return;
  }
  urelayview::VIEW()->selectInputSlot(n);
  uthreadin::TUdpInThread *input = nullptr;
  try {
    input = new uthreadin::TUdpInThread(STRIN, SFROM, static_cast<uint16_t>(PORTIN));
  } catch (const std::runtime_error &refused) {
    // The reason may quote the peer's header: shown like any other text from a peer.
    logPeerText(std::string("Offer refused: ") + refused.what());
    return;
  }
  uforward::ADDUDPIN(input, n); // n is the first free slot, found just now
  const std::string status = "listening to port " + std::to_string(PORTIN);
  urelayview::VIEW()->setStatusText(status);
  log(status);
  std::this_thread::sleep_for(kReplyPause);
  UDPOUT->OPENDEST(SFROM, portReplyText(PORTIN));
}

void TUdpManager::onPortReply() {
  logPeerText(STRIN);
  if (MSGREDOIP.empty() || SFROM != MSGREDOIP)
    return;
  // The low 16 bits of the number; port 0 names no port at all.
  const auto port = static_cast<uint16_t>(platform::StrToInt(STRIN.substr(1)));
  if (port == 0)
    return;
  const int32_t n = uforward::FINDUDPFORW();
  if (n == 0)
    return;
  auto *forward = new uforward::TForwThread(MSGREDO, SFROM, port);
  uforward::ADDUDPFORW(forward, n); // n is the first free slot, found just now
  urelayview::VIEW()->selectForwardSlot(n);
  log("Connected.");
}

int32_t TUdpManager::ADDIP(const std::string &S) {
  if (S.empty())
    return -1;
  for (int32_t i = 0; i < kMaxPeers; ++i) {
    std::string &entry = SIPS[static_cast<std::size_t>(i)];
    if (entry == S)
      return -1;
    if (entry.empty()) {
      entry = S;
      if (urelayview::TRelayView *view = urelayview::VIEW())
        view->peerAdded(S);
      ++NCONN;
      return i;
    }
  }
  return -1;
}

int32_t TUdpManager::REMOVEIP(const std::string &S) {
  if (S.empty())
    return -1;
  for (int32_t i = 0; i < kMaxPeers; ++i) {
    if (SIPS[static_cast<std::size_t>(i)] != S)
      continue;
    for (int32_t j = i; j + 1 < kMaxPeers; ++j)
      SIPS[static_cast<std::size_t>(j)] = std::move(SIPS[static_cast<std::size_t>(j + 1)]);
    SIPS[kMaxPeers - 1].clear();
    --NCONN;
    if (urelayview::TRelayView *view = urelayview::VIEW())
      view->UPDATEIPLIST();
    return i;
  }
  return -1;
}

void initialization() {
  IPLIST.clear();
  MYIP = std::string(kMyIpUnknown);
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
