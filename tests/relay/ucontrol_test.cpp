// The control sockets in a simulated host (tests/e2e/netns-run): the own broadcasts come back,
// unicasts reach a control port, the own-address list follows the host name, and a second relay
// on the same host stays deaf without disturbing the first.
#include "relay/ucontrol.h"

#include "platform/udpsocket.h"

#include "relay/urelaybase.h"
#include "relay/urelayview.h"

#include "tests/relay/hostresolution.h"
#include "tests/relay/recordingview.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::TUDPBlockSocket;
using ucontrol::IPLIST;
using ucontrol::TUDPControlIn;
using ucontrol::TUDPControlOut;

using testhosts::HostResolution;
using testhosts::kHost;
using testhosts::kHostName;
constexpr int32_t kBase = urelaybase::UDPBASE;
// A name no resolver can look up: its first label is longer than DNS allows, so the lookup fails
// at once instead of waiting for a name server this host cannot reach.
const std::string kUnresolvable = std::string(70, 'x') + ".invalid";

// Every test runs in the simulated host, whose name and hosts file some tests change.
class ControlSockets : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(TUDPBlockSocket::LocalName(), kHostName) << "run through tests/e2e/netns-run";
    ucontrol::initialization();
  }
};

// A socket bound on every local address at PORT, as a listening peer would have it.
std::unique_ptr<TUDPBlockSocket> listener(int port) {
  auto socket = std::make_unique<TUDPBlockSocket>();
  socket->Bind("0.0.0.0", std::to_string(port));
  EXPECT_EQ(socket->LastError(), 0) << socket->LastErrorDesc();
  return socket;
}

bool isOwnAddress(const std::string &address) {
  return std::find(IPLIST.begin(), IPLIST.end(), address) != IPLIST.end();
}

TEST(ControlTexts, WireTextsOfTheSixMessages) {
  EXPECT_EQ(ucontrol::kMsgDiscovery, "^");
  EXPECT_EQ(ucontrol::kMsgAnnounce, "!");
  EXPECT_EQ(ucontrol::kMsgFarewell, "x");
  EXPECT_EQ(ucontrol::sendRequestText("192.168.1.10", "192.168.1.20", "eeg"),
            "*192.168.1.10>192.168.1.20:eeg");
  EXPECT_EQ(ucontrol::sendRequestText("^", "", ""), "*^>:");
  EXPECT_EQ(std::string(1, ucontrol::kMsgHeaderOffer), "<");
  EXPECT_EQ(ucontrol::portReplyText(4801), ".4801");
  EXPECT_EQ(ucontrol::kMyIpUnknown, "^");
  EXPECT_EQ(ucontrol::kBroadcastAddress, "255.255.255.255");
}

TEST(ControlTexts, WireTextsOfTheMonitorMessages) {
  EXPECT_EQ(ucontrol::streamAnnouncementText("eeg"), "#eeg");
  EXPECT_EQ(ucontrol::streamAnnouncementText(""), "#");
  EXPECT_EQ(ucontrol::positionReportText("/tmp/eeg1", 4095), "~/tmp/eeg1:4095");
  EXPECT_EQ(ucontrol::positionReportText("/tmp/a:b", -5), "~/tmp/a:b:-5");
}

struct LoopbackCase {
  const char *name;
  std::string address;
  bool loopback;
};

void PrintTo(const LoopbackCase &c, std::ostream *os) { *os << c.name; }

class Loopback : public ::testing::TestWithParam<LoopbackCase> {};

TEST_P(Loopback, AnyAddressOf127Slash8) {
  EXPECT_EQ(ucontrol::isLoopback(GetParam().address), GetParam().loopback);
}

INSTANTIATE_TEST_SUITE_P(Addresses, Loopback,
                         ::testing::Values(LoopbackCase{"Classic", "127.0.0.1", true},
                                           LoopbackCase{"DebianHostName", "127.0.1.1", true},
                                           LoopbackCase{"TopOfTheNet", "127.255.255.254", true},
                                           LoopbackCase{"LanAddress", "10.77.0.1", false},
                                           LoopbackCase{"JustAbove", "128.0.0.1", false},
                                           LoopbackCase{"JustBelow", "126.255.255.255", false},
                                           LoopbackCase{"Unspecified", "0.0.0.0", false},
                                           LoopbackCase{"HostName", "localhost", false},
                                           LoopbackCase{"ShortForm", "127.1", false},
                                           LoopbackCase{"Empty", "", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ControlModule, StartUpAndFinalisation) {
  ucontrol::initialization();
  EXPECT_TRUE(IPLIST.empty());
  EXPECT_EQ(ucontrol::MYIP, "^");
  EXPECT_EQ(ucontrol::SETIP, "");
  EXPECT_EQ(ucontrol::NCONN, 0);
  EXPECT_EQ(ucontrol::MSGREDO, "");
  EXPECT_EQ(ucontrol::MSGREDOIP, "");
  EXPECT_EQ(ucontrol::UDPMANAGER, nullptr);
  IPLIST = {"10.0.0.1"};
  ucontrol::MYIP = "10.0.0.1";
  ucontrol::MSGREDO = "eeg";
  ucontrol::finalization();
  EXPECT_EQ(ucontrol::MYIP, "");
  EXPECT_EQ(ucontrol::MSGREDO, "");
  EXPECT_EQ(IPLIST, std::vector<std::string>{"10.0.0.1"}); // it outlives the module
}

TEST_F(ControlSockets, PortsFollowTheConstructionPort) {
  TUDPControlIn in(kBase);
  TUDPControlOut out(kBase);
  TUDPControlOut monitor(kBase - 3);
  EXPECT_EQ(in.PORTBCAST, "4799");
  EXPECT_EQ(in.PORTCNTRL, "4800");
  EXPECT_EQ(in.SOCKBCAST->LocalPort(), 4799);
  EXPECT_EQ(in.SOCKCNTRL->LocalPort(), 4800);
  EXPECT_EQ(in.SOCKBCAST->LocalAddress(), "0.0.0.0");
  EXPECT_EQ(out.PORTBCAST, "4799");
  EXPECT_EQ(out.PORTCNTRL, "4800");
  EXPECT_EQ(out.SOCKBCAST[0]->RemoteAddress(), "255.255.255.255");
  EXPECT_EQ(out.SOCKBCAST[0]->RemotePort(), 4799);
  EXPECT_EQ(out.SOCKBCAST[0]->LocalPort(), 0); // a sender binds nothing
  EXPECT_EQ(monitor.PORTBCAST, "4796");
  EXPECT_EQ(monitor.PORTCNTRL, "4797");
  EXPECT_EQ(out.SOCKCTRL, nullptr);
}

TEST_F(ControlSockets, OwnBroadcastsComeBackWithAnOwnAddress) {
  TUDPControlIn in(kBase);
  TUDPControlOut out(kBase);
  ASSERT_EQ(IPLIST, std::vector<std::string>{kHost});
  for (const std::string &message :
       {std::string(ucontrol::kMsgDiscovery), std::string(ucontrol::kMsgAnnounce),
        ucontrol::sendRequestText(kHost, kHost, "eeg"), std::string(ucontrol::kMsgFarewell)}) {
    SCOPED_TRACE(message);
    out.SENDSTRING(message);
    EXPECT_EQ(in.SOCKBCAST->RecvPacket(2000), message);
    EXPECT_TRUE(isOwnAddress(in.SOCKBCAST->SenderAddress())) << in.SOCKBCAST->SenderAddress();
    EXPECT_NE(in.SOCKBCAST->SenderPort(), 4799);
  }
  EXPECT_EQ(in.SOCKCNTRL->RecvPacket(20), ""); // broadcasts never reach the control port
}

TEST_F(ControlSockets, MonitorSenderBroadcastsToTheMonitorPort) {
  auto monitorPort = listener(4796);
  TUDPControlOut monitor(kBase - 3);
  monitor.SENDSTRING("#eeg");
  EXPECT_EQ(monitorPort->RecvPacket(2000), "#eeg");
}

TEST_F(ControlSockets, OpenDestReachesTheControlPort) {
  TUDPControlIn in(kBase);
  TUDPControlOut out(kBase);
  const std::string offer = "<?xml version=\"1.0\"?><info sampling_rate=\"512\"/>";
  EXPECT_EQ(out.OPENDEST(kHost, offer), 0);
  EXPECT_EQ(in.SOCKCNTRL->RecvPacket(2000), offer);
  EXPECT_EQ(in.SOCKCNTRL->SenderAddress(), kHost);
  EXPECT_NE(in.SOCKCNTRL->SenderPort(), 4800); // a reply goes to the control port, not here
  EXPECT_EQ(out.SOCKCTRL, nullptr);            // made for the one message only

  EXPECT_EQ(out.OPENDEST(kHostName, ".4801"), 0); // a host name is resolved
  EXPECT_EQ(in.SOCKCNTRL->RecvPacket(2000), ".4801");
  EXPECT_EQ(in.SOCKBCAST->RecvPacket(20), "");
}

TEST_F(ControlSockets, OpenDestToANameThatDoesNotResolveLosesTheMessage) {
  TUDPControlIn in(kBase);
  TUDPControlOut out(kBase);
  EXPECT_EQ(out.OPENDEST(kUnresolvable, ".4801"), 0);
  EXPECT_EQ(out.OPENDEST("", ".4802"), 0);
  EXPECT_EQ(out.SOCKCTRL, nullptr);
  EXPECT_EQ(in.SOCKCNTRL->RecvPacket(100), "");
  // The sender is none the worse for it.
  EXPECT_EQ(out.OPENDEST(kHost, ".4803"), 0);
  EXPECT_EQ(in.SOCKCNTRL->RecvPacket(2000), ".4803");
}

TEST_F(ControlSockets, SecondReceiverOnTheSameHostStaysSilent) {
  TUDPControlIn first(kBase);
  TUDPControlIn second(kBase);
  // Its binds failed; the status hook has dropped the errors.
  EXPECT_EQ(second.SOCKBCAST->LocalPort(), 0);
  EXPECT_EQ(second.SOCKCNTRL->LocalPort(), 0);
  EXPECT_EQ(second.SOCKBCAST->LastError(), 0);
  EXPECT_EQ(second.SOCKCNTRL->LastError(), 0);
  EXPECT_EQ(IPLIST, std::vector<std::string>{kHost});

  TUDPControlOut out(kBase);
  out.SENDSTRING("!");
  EXPECT_EQ(first.SOCKBCAST->RecvPacket(2000), "!");
  EXPECT_EQ(second.SOCKBCAST->RecvPacket(50), "");
  EXPECT_EQ(out.OPENDEST(kHost, ".4801"), 0);
  EXPECT_EQ(first.SOCKCNTRL->RecvPacket(2000), ".4801");
  EXPECT_EQ(second.SOCKCNTRL->RecvPacket(50), "");
}

TEST_F(ControlSockets, FreedReceiversLeaveTheirPorts) {
  { TUDPControlIn in(kBase); }
  TUDPControlIn again(kBase);
  EXPECT_EQ(again.SOCKBCAST->LocalPort(), 4799);
  EXPECT_EQ(again.SOCKCNTRL->LocalPort(), 4800);
}

struct AddressCase {
  const char *name;
  std::string hosts; // the hosts file of the simulated host
  std::string hostName;
  std::vector<std::string> expected; // IPLIST
};

void PrintTo(const AddressCase &c, std::ostream *os) { *os << c.name; }

class OwnAddresses : public ControlSockets, public ::testing::WithParamInterface<AddressCase> {};

// The own addresses come from the host name in the resolver's order, and decide whether each
// sender gets its second broadcast socket; either way a broadcast leaves once.
TEST_P(OwnAddresses, FromTheHostNameAndTheBroadcastSockets) {
  const AddressCase &c = GetParam();
  HostResolution resolution(c.hosts, c.hostName);
  TUDPControlIn in(kBase);
  EXPECT_EQ(IPLIST, c.expected);

  const bool two = c.expected.size() == 2;
  TUDPControlOut out(kBase);
  TUDPControlOut monitor(kBase - 3);
  for (TUDPControlOut *sender : {&out, &monitor}) {
    ASSERT_NE(sender->SOCKBCAST[0], nullptr);
    EXPECT_EQ(sender->SOCKBCAST[1] != nullptr, two);
    if (two) { // made exactly like the first
      EXPECT_EQ(sender->SOCKBCAST[1]->RemoteAddress(), "255.255.255.255");
      EXPECT_EQ(sender->SOCKBCAST[1]->RemotePort(), sender->SOCKBCAST[0]->RemotePort());
    }
  }
  out.SENDSTRING("!");
  EXPECT_EQ(in.SOCKBCAST->RecvPacket(2000), "!");
  EXPECT_EQ(in.SOCKBCAST->RecvPacket(100), "");
}

const std::string kLocalhost = "127.0.0.1 localhost\n";

INSTANTIATE_TEST_SUITE_P(
    HostNames, OwnAddresses,
    ::testing::Values(
        AddressCase{"OneAddress", kLocalhost + "10.77.0.1 tlhost\n", "tlhost", {"10.77.0.1"}},
        AddressCase{"TwoAddresses",
                    kLocalhost + "10.77.0.1 tlhost\n10.77.0.9 tlhost\n",
                    "tlhost",
                    {"10.77.0.1", "10.77.0.9"}},
        AddressCase{"ThreeAddresses",
                    kLocalhost + "10.77.0.1 tlhost\n10.77.0.8 tlhost\n10.77.0.9 tlhost\n",
                    "tlhost",
                    {"10.77.0.1", "10.77.0.8", "10.77.0.9"}},
        AddressCase{"DebianLoopbackName", testhosts::kDebianHosts, "tlhost", {"127.0.1.1"}},
        AddressCase{"IPv6Only",
                    kLocalhost + "fd00::1 " + std::string(64, 'h') + "\n",
                    std::string(64, 'h'),
                    {"0.0.0.0"}},
        AddressCase{"NoAddress", kLocalhost, std::string(64, 'h'), {"0.0.0.0"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ControlSockets, TheInterfacesAddressesLoopbackIncluded) {
  const std::vector<std::string> interfaces = ucontrol::interfaceAddresses();
  EXPECT_NE(std::find(interfaces.begin(), interfaces.end(), kHost), interfaces.end());
  EXPECT_NE(std::find(interfaces.begin(), interfaces.end(), "127.0.0.1"), interfaces.end());
}

struct OwnAddressCase {
  const char *name;
  std::string address;
  std::vector<std::string> listed; // IPLIST, as the host name gave it
  bool loopbackOnly;               // on a computer whose only interface is loopback
  bool own;
};

void PrintTo(const OwnAddressCase &c, std::ostream *os) { *os << c.name; }

class OwnAddress : public ControlSockets, public ::testing::WithParamInterface<OwnAddressCase> {};

// Runs FN on a thread of its own in a network namespace of its own with nothing but loopback, up.
bool onLoopbackOnlyHost(const std::function<bool()> &fn) {
  bool result = false;
  std::thread([&] {
    if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) {
      ADD_FAILURE() << "cannot make a host with loopback only";
      return;
    }
    result = fn();
  }).join();
  return result;
}

// The own addresses are the interfaces' and the host name's; while the computer has another
// address, loopback is not among them, as its own echo never comes from there.
TEST_P(OwnAddress, IsOwn) {
  const OwnAddressCase &c = GetParam();
  IPLIST = c.listed;
  const auto own = [&] { return ucontrol::isOwnAddress(c.address); };
  EXPECT_EQ(c.loopbackOnly ? onLoopbackOnlyHost(own) : own(), c.own);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, OwnAddress,
    ::testing::Values(
        OwnAddressCase{"AnInterfacesAddress", kHost, {}, false, true},
        OwnAddressCase{"ListedByTheHostName", "10.9.9.9", {"10.9.9.9"}, false, true},
        OwnAddressCase{"AnotherHostsAddress", "10.77.0.2", {kHost}, false, false},
        OwnAddressCase{"Empty", "", {""}, false, false},
        OwnAddressCase{"LoopbackBesideALanAddress", "127.0.0.1", {kHost}, false, false},
        OwnAddressCase{
            "TheHostNamesLoopbackBesideALanAddress", "127.0.1.1", {"127.0.1.1"}, false, false},
        OwnAddressCase{"LoopbackOnAHostWithNothingElse", "127.0.0.1", {"127.0.1.1"}, true, true},
        OwnAddressCase{
            "TheHostNamesLoopbackOnAHostWithNothingElse", "127.0.1.1", {"127.0.1.1"}, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

// A view whose handling of the own echo has a fault of ours in it.
class FaultyView : public testrelayview::RecordingView {
public:
  void ownEchoCame() override { throw std::logic_error("a fault of ours"); }
};

// The relay's control sockets for one test, made and freed as the window makes and frees them.
struct RelaySockets {
  RelaySockets() { ucontrol::makeControlSockets(); }
  ~RelaySockets() { ucontrol::freeControlSockets(); }
};

// Ticks until the view has logged LINE; false after 200 ticks.
bool tickUntilLogged(ucontrol::TUdpManager &manager, const testrelayview::RecordingView &view,
                     const std::string &line) {
  for (int i = 0; i < 200; ++i) {
    manager.EXECUTE_THR();
    if (std::find(view.lines.begin(), view.lines.end(), line) != view.lines.end())
      return true;
  }
  return false;
}

// What a bad message raises ends that message; a programming error is not taken for one.
TEST_F(ControlSockets, ABadMessageEndsQuietlyButALogicErrorEscapesTheTick) {
  FaultyView view;
  RelaySockets sockets;
  ucontrol::TUdpManager manager; // never started: the test runs its ticks
  ucontrol::MSGREDOIP = kHost;   // a pending offer to this host, whose reply is no number
  ucontrol::UDPOUT->OPENDEST(kHost, ".48o1");
  EXPECT_TRUE(tickUntilLogged(manager, view, ".48o1"));

  ucontrol::UDPOUT->SENDSTRING("^");
  EXPECT_THROW(for (int i = 0; i < 200; ++i) manager.EXECUTE_THR(), std::logic_error);
}

} // namespace
