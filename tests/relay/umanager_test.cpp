// The peer manager in a simulated host against scripted peers on a second host of the same link:
// discovery, the peer list, farewells, send requests and port replies, each as another relay
// sends it, and the refusals of everything that must not be acted on.
#include "core/ulflib.h"

#include "relay/radiogroup.h"
#include "relay/ucontrol.h"
#include "relay/uforward.h"
#include "relay/uthreadin.h"
#include "relay/utide.h"

#include "tests/relay/hostresolution.h"
#include "tests/relay/manager_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace testmanager;

TEST_F(ManagerTest, TheOwnDiscoveryEchoTeachesTheAddressWhichTheCaptionShows) {
  EXPECT_EQ(ucontrol::SETIP, kHost);
  EXPECT_EQ(ucontrol::MYIP, kHost);
  EXPECT_EQ(form->windowTitle().toStdString(), "Tidelink:   10.77.0.1");
  EXPECT_FALSE(form->Timer2->isActive()); // one shot
  EXPECT_EQ(items(form->cbIps), std::vector<std::string>{kHost});
  EXPECT_EQ(form->cbIps->currentText(), ""); // offered, not chosen
  EXPECT_EQ(manager().SIPS[0], kHost);
  EXPECT_EQ(ucontrol::NCONN, 1);

  // Discovery messages after that change nothing, and the own announcements are never welcomed.
  Peer peer;
  peer.broadcast("^");
  settleBroadcasts();
  EXPECT_EQ(ucontrol::SETIP, kHost);
  EXPECT_EQ(form->windowTitle().toStdString(), "Tidelink:   10.77.0.1");
  EXPECT_EQ(testpeers::logCount("Welcome,10.77.0.1"), 0);
}

TEST_F(ManagerTest, AnnouncementsAreIgnoredWhileTheOwnAddressIsUnknown) {
  ucontrol::MYIP = std::string(ucontrol::kMyIpUnknown);
  Peer peer;
  peer.broadcast("!");
  settleBroadcasts();
  EXPECT_EQ(testpeers::logCount("Welcome,10.77.0.2"), 0);
  EXPECT_EQ(ucontrol::NCONN, 1);
}

TEST_F(ManagerTest, EachPeerIsWelcomedOnceAndListedInTheOrderItCame) {
  Peer second(2), third(3);
  for (int i = 0; i < 3; ++i)
    second.broadcast("!");
  third.broadcast("!");
  second.broadcast("!");
  settleBroadcasts();
  EXPECT_EQ(testpeers::logCount("Welcome,10.77.0.2"), 1);
  EXPECT_EQ(testpeers::logCount("Welcome,10.77.0.3"), 1);
  EXPECT_EQ(items(form->cbIps), (std::vector<std::string>{kHost, peerAddress(2), peerAddress(3)}));
  EXPECT_EQ(ucontrol::NCONN, 3);
  EXPECT_EQ(manager().SIPS[2], peerAddress(3));
  EXPECT_EQ(manager().SIPS[3], "");
}

TEST_F(ManagerTest, TheSeventeenthAddressIsNeitherListedNorWelcomed) {
  std::vector<std::unique_ptr<Peer>> peers;
  for (int n = testpeers::kFirstPeer; n <= testpeers::kLastPeer; ++n) {
    peers.push_back(std::make_unique<Peer>(n));
    peers.back()->broadcast("!");
  }
  settleBroadcasts();
  EXPECT_EQ(ucontrol::NCONN, 16); // the own address and 15 peers
  EXPECT_EQ(form->cbIps->count(), 16);
  EXPECT_EQ(manager().SIPS[15], peerAddress(16));
  EXPECT_EQ(testpeers::logCount("Welcome,10.77.0.16"), 1);
  EXPECT_EQ(testpeers::logCount("Welcome,10.77.0.17"), 0);
  EXPECT_EQ(manager().ADDIP(peerAddress(17)), -1);
}

TEST_F(ManagerTest, AFarewellStopsTheSlotsOfItsPeerOnlyAndTakesItOffTheList) {
  Peer second(2), third(3), fourth(4);
  for (Peer *p : {&second, &third, &fourth})
    p->broadcast("!");
  settleBroadcasts();
  ASSERT_EQ(acceptedOffer(second, "alpha"), ".4801");
  ASSERT_EQ(acceptedOffer(third, "beta"), ".4802");
  LocalStream eeg("/tmp/eeg", kEeg);
  apply("eeg.#", peerAddress(3));
  ASSERT_TRUE(third.awaitControl().has_value()); // the header offer
  third.toRelay(".5000");
  ASSERT_TRUE(waitUntil([] { return logHas("Connected."); }));
  ASSERT_EQ(uforward::NUDPINS, 2);
  ASSERT_EQ(uforward::NUDPFORW, 1);

  third.broadcast("x");
  ASSERT_TRUE(waitUntil([] { return logHas("Bye,10.77.0.3"); }));
  const auto lines = testtransport::logLines();
  const auto at = [&](const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  EXPECT_LT(at("x"), at("/tmp/beta2closed."));
  EXPECT_LT(at("/tmp/beta2closed."), at("Bye,10.77.0.3"));
  EXPECT_EQ(uforward::NUDPINS, 1);
  EXPECT_EQ(uforward::UDPINS[1]->SIP, peerAddress(2));
  EXPECT_EQ(uforward::NUDPFORW, 0);
  EXPECT_EQ(form->rgUdpIn->itemIndex(), 0); // the last occupied input slot
  EXPECT_EQ(form->rgForw->itemIndex(), -1); // none left
  EXPECT_EQ(ucontrol::NCONN, 3);
  EXPECT_EQ(manager().SIPS[1], peerAddress(2));
  EXPECT_EQ(manager().SIPS[2], peerAddress(4));
  EXPECT_EQ(manager().SIPS[3], "");
  EXPECT_EQ(manager().SIPS[15], "");
  EXPECT_EQ(items(form->cbIps), (std::vector<std::string>{kHost, peerAddress(2), peerAddress(4)}));
  EXPECT_EQ(form->cbIps->currentText(), "");
}

TEST_F(ManagerTest, AFarewellFromAPeerNotListedIsOnlyLogged) {
  Peer stranger(5);
  stranger.broadcast("x");
  settleBroadcasts();
  // The message itself reaches the log, but without a list entry there is no "Bye" line and the
  // count stays.
  EXPECT_EQ(testpeers::logCount("x"), 1);
  EXPECT_FALSE(logHas("Bye,10.77.0.5"));
  EXPECT_EQ(ucontrol::NCONN, 1);
}

TEST_F(ManagerTest, TextsFromPeersAreLoggedAsOneLineAndCutWhenLong) {
  Peer stranger(5);
  // The line break is logged as the visible symbol U+240A. Otherwise the second half would stand
  // in the log as a line of its own, looking like a welcome by this relay.
  stranger.broadcast("x\nWelcome,6.6.6.6");
  stranger.broadcast("x" + std::string(60000, 'y'));
  settleBroadcasts();
  EXPECT_EQ(testpeers::logCount("x\u240AWelcome,6.6.6.6"), 1);
  EXPECT_FALSE(logHas("Welcome,6.6.6.6"));
  // The message has 1 + 60000 bytes. The log keeps the first 1024, the x and 1023 times y, and
  // then names the full size of 60001.
  EXPECT_EQ(testpeers::logCount("x" + std::string(1023, 'y') + "... (60001 bytes)"), 1);
}

TEST_F(ManagerTest, ApplyOffersTheStreamHeaderToTheTarget) {
  LocalStream eeg("/tmp/eeg", kEeg);
  Peer target(2);
  apply("eeg.#", peerAddress(2));
  EXPECT_EQ(uforward::SMMF, "eeg");
  const auto offer = target.awaitControl();
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(*offer, kEeg); // the header area's text up to its zero byte
  EXPECT_EQ(target.lastSender(), kHost);
  EXPECT_TRUE(logHas("*10.77.0.1>10.77.0.2:eeg"));
  EXPECT_EQ(ucontrol::MSGREDO, "eeg");
  EXPECT_EQ(ucontrol::MSGREDOIP, peerAddress(2));
}

TEST_F(ManagerTest, FurtherColonsBelongToTheStreamName) {
  LocalStream odd("/tmp/a:b", testpeers::streamHeader("a:b", 3));
  Peer target(2);
  // Broadcast directly, without the window. The target ends at the first colon after the
  // greater-than sign, and all that follows is the name, here "a:b".
  testpeers::broadcastFromHost("*10.77.0.1>10.77.0.2:a:b");
  const auto offer = target.awaitControl();
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(*offer, testpeers::streamHeader("a:b", 3));
  EXPECT_EQ(ucontrol::MSGREDO, "a:b");
}

struct IgnoredRequest {
  const char *name;
  std::string text;
  bool fromPeer; // sent by another relay rather than by this one
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the
// bytes of the struct.
void PrintTo(const IgnoredRequest &c, std::ostream *os) { *os << c.name; }

class SendRequestTest : public ManagerTest, public ::testing::WithParamInterface<IgnoredRequest> {};

TEST_P(SendRequestTest, IsLoggedAndIgnored) {
  LocalStream eeg("/tmp/eeg", kEeg);
  Peer target(2), other(3);
  const IgnoredRequest &c = GetParam();
  if (c.fromPeer)
    other.broadcast(c.text);
  else
    testpeers::broadcastFromHost(c.text);
  settleBroadcasts();
  EXPECT_EQ(testpeers::logCount(c.text), 1);
  EXPECT_FALSE(target.awaitControl(200).has_value()) << "a header offer left";
  EXPECT_EQ(ucontrol::MSGREDO, "");
  EXPECT_EQ(ucontrol::MSGREDOIP, "");
  EXPECT_FALSE(testtransport::exists("/tmp/nosuch.#")); // nothing is made for a request
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SendRequestTest,
    ::testing::Values(IgnoredRequest{"NamingAnotherRequester", "*10.77.0.9>10.77.0.2:eeg", false},
                      IgnoredRequest{"FromAForeignSender", "*10.77.0.1>10.77.0.2:eeg", true},
                      IgnoredRequest{"WithoutGreaterThan", "*10.77.0.1:eeg", false},
                      IgnoredRequest{"WithoutColon", "*10.77.0.1>10.77.0.2", false},
                      IgnoredRequest{"ColonOnlyBeforeGreaterThan", "*10.77.0.1:eeg>10.77.0.2",
                                     false},
                      IgnoredRequest{"DotDot", "*10.77.0.1>10.77.0.2:..", false},
                      IgnoredRequest{"Slash", "*10.77.0.1>10.77.0.2:../eeg", false},
                      IgnoredRequest{"EmptyStreamName", "*10.77.0.1>10.77.0.2:", false},
                      IgnoredRequest{"StreamThatIsNotThere", "*10.77.0.1>10.77.0.2:nosuch", false}),
    [](const auto &info) { return std::string(info.param.name); });

// A stranger on the peer host broadcasts "^" all through the relay's start-up, about as often as
// the manager takes a message, so that some of them come between the relay's own echo and the
// moment it takes its address.
class StrangerDiscoveryTest : public ManagerTest {
protected:
  bool learnOwnAddress() const override { return false; }
  void SetUp() override {
    testpeers::makePeerHost();
    stranger = std::make_unique<Peer>(5);
    discovering = std::thread([this] {
      while (!stop.load()) {
        stranger->broadcast("^");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    ManagerTest::SetUp();
  }
  void TearDown() override {
    stopDiscovering();
    ManagerTest::TearDown();
  }
  void stopDiscovering() {
    stop.store(true);
    if (discovering.joinable())
      discovering.join();
  }

  std::unique_ptr<Peer> stranger;
  std::atomic<bool> stop{false};
  std::thread discovering;
};

TEST_F(StrangerDiscoveryTest, AStrangersDiscoveryIsNoOwnEchoAndItsSendRequestIsIgnored) {
  ASSERT_TRUE(waitUntil([] { return ucontrol::MYIP != ucontrol::kMyIpUnknown; }));
  stopDiscovering();
  EXPECT_EQ(ucontrol::MYIP, kHost);
  EXPECT_EQ(ucontrol::SETIP, kHost);

  LocalStream eeg("/tmp/eeg", kEeg);
  Peer target(3);
  const std::string request = "*10.77.0.1>" + peerAddress(3) + ":eeg";
  stranger->broadcast(request);
  settleBroadcasts();
  EXPECT_EQ(testpeers::logCount(request), 1);
  EXPECT_FALSE(target.awaitControl(200).has_value()) << "a header offer left";
  EXPECT_EQ(ucontrol::MSGREDO, "");
  EXPECT_EQ(ucontrol::MSGREDOIP, "");
}

// Another user of this computer broadcasts "^" to the loopback address all through the relay's
// start-up, on a host whose name maps to a loopback address as Debian maps it: a loopback sender
// is no echo of ours, so the relay learns the address its peers see and acts on its own requests.
class LocalUserDiscoveryTest : public ManagerTest {
protected:
  bool learnOwnAddress() const override { return false; }
  void SetUp() override {
    hosts =
        std::make_unique<testhosts::HostResolution>(testhosts::kDebianHosts, testhosts::kHostName);
    stranger = std::make_unique<testtransport::OtherUser>(
        "while :; do printf '^' >/dev/udp/127.0.0.1/4799; sleep 0.02; done 2>/dev/null");
    ManagerTest::SetUp();
  }
  void TearDown() override {
    stranger.reset();
    ManagerTest::TearDown();
    hosts.reset();
  }

  std::unique_ptr<testhosts::HostResolution> hosts;
  std::unique_ptr<testtransport::OtherUser> stranger;
};

TEST_F(LocalUserDiscoveryTest, ALoopbackSenderIsNoOwnEchoWhileTheHostHasALanAddress) {
  ASSERT_EQ(ucontrol::IPLIST, std::vector<std::string>{"127.0.1.1"});
  ASSERT_TRUE(waitUntil([] { return ucontrol::MYIP != ucontrol::kMyIpUnknown; }));
  EXPECT_EQ(ucontrol::MYIP, kHost);
  EXPECT_EQ(ucontrol::SETIP, kHost);
  EXPECT_EQ(form->windowTitle().toStdString(), "Tidelink:   10.77.0.1");
  stranger.reset();

  // An own announcement sent since is handled, and not welcomed.
  testpeers::BroadcastListener announcements(4799);
  ASSERT_TRUE(announcements.await("!"));
  settleBroadcasts();
  EXPECT_EQ(testpeers::logCount("Welcome,10.77.0.1"), 0);

  LocalStream eeg("/tmp/eeg", kEeg);
  Peer target(3);
  apply("eeg.#", peerAddress(3));
  EXPECT_EQ(target.awaitControl(), std::optional<std::string>(kEeg));
}

class PortReplyTest : public ManagerTest {
protected:
  void SetUp() override {
    ManagerTest::SetUp();
    eeg = std::make_unique<LocalStream>("/tmp/eeg", kEeg);
    target = std::make_unique<Peer>(2);
    apply("eeg.#", peerAddress(2));
    ASSERT_TRUE(target->awaitControl().has_value());
  }
  void TearDown() override {
    ManagerTest::TearDown();
    target.reset();
    eeg.reset();
  }
  std::unique_ptr<LocalStream> eeg;
  std::unique_ptr<Peer> target;
};

TEST_F(PortReplyTest, ThePortReplyStartsAForwardThatSendsTheStream) {
  // The data port is opened before the reply names it, so the first record finds a listener.
  const auto data = target->listenOn(4801);
  target->toRelay(".4801");
  ASSERT_TRUE(waitUntil([] { return logHas("Connected."); }));
  EXPECT_TRUE(logHas(".4801"));
  ASSERT_EQ(uforward::NUDPFORW, 1);
  EXPECT_EQ(uforward::UDPFORWS[1]->UDPOUT->SOCK->RemoteAddress(), peerAddress(2));
  EXPECT_EQ(uforward::UDPFORWS[1]->UDPOUT->SOCK->RemotePort(), 4801);
  EXPECT_EQ(form->rgForw->itemIndex(), 0);
  EXPECT_EQ(form->FSTATUSTEXT, "Forwarding eeg");

  const dataformat::TDataArray rec = testtransport::record(9, 4);
  eeg->write(rec);
  const std::string got = data->RecvPacket(3000);
  ASSERT_EQ(got.size(), dataformat::storedImageBytes(9));
  EXPECT_EQ(got.substr(8), image(rec).substr(8)); // all but the two stamps of the road
}

TEST_F(PortReplyTest, AReplyAbove65535AddressesTheLow16BitsOfItsNumber) {
  target->toRelay(".70337"); // 65536 + 4801
  ASSERT_TRUE(waitUntil([] { return logHas("Connected."); }));
  EXPECT_EQ(uforward::UDPFORWS[1]->UDPOUT->SOCK->RemotePort(), 4801);
}

TEST_F(PortReplyTest, OnlyTheSecondOfTwoTargetsIsAccepted) {
  Peer second(3);
  // The second request replaces the remembered target. The first peer has received an offer too,
  // but its reply now comes from an address that is no longer awaited.
  apply("eeg.#", peerAddress(3));
  ASSERT_TRUE(second.awaitControl().has_value());
  target->toRelay(".4801");
  settleControl();
  EXPECT_TRUE(logHas(".4801"));
  EXPECT_FALSE(logHas("Connected."));
  second.toRelay(".4802");
  ASSERT_TRUE(waitUntil([] { return logHas("Connected."); }));
  ASSERT_EQ(uforward::NUDPFORW, 1);
  EXPECT_EQ(uforward::UDPFORWS[1]->UDPOUT->SOCK->RemoteAddress(), peerAddress(3));
}

// A name no resolver can look up: its first label is longer than DNS allows, so the lookup fails
// at once instead of asking a name server.
const std::string kUnresolvable = std::string(70, 'x') + ".invalid";

TEST_F(PortReplyTest, ARequestWhoseTargetDoesNotResolveLeavesThePendingOffer) {
  LocalStream emg("/tmp/emg", testpeers::streamHeader("emg", 3));
  testpeers::broadcastFromHost("*10.77.0.1>" + kUnresolvable + ":emg");
  settleBroadcasts();
  EXPECT_EQ(ucontrol::MSGREDO, "eeg");
  EXPECT_EQ(ucontrol::MSGREDOIP, peerAddress(2));
  // The earlier target's reply is still taken, for the earlier stream.
  target->toRelay(".4801");
  ASSERT_TRUE(waitUntil([] { return logHas("Connected."); }));
  ASSERT_EQ(uforward::NUDPFORW, 1);
  EXPECT_EQ(uforward::UDPFORWS[1]->SSTREAM, "/tmp/eeg");
}

TEST_F(PortReplyTest, AReplyForAStreamGoneSinceTheOfferMakesNoStream) {
  eeg.reset(); // the writer ends and its buffer file goes
  ASSERT_FALSE(testtransport::exists("/tmp/eeg.#"));
  target->toRelay(".4801");
  settleControl();
  EXPECT_TRUE(logHas(".4801"));
  EXPECT_FALSE(logHas("Connected."));
  EXPECT_EQ(uforward::NUDPFORW, 0);
  EXPECT_FALSE(testtransport::exists("/tmp/eeg.#")); // no empty stray stream
}

struct FarewellCase {
  const char *name;
  int from;    // peer address number saying farewell; the offer went to 2
  bool listed; // announced before, so in the peer list
  bool ends;   // the pending offer ends with it
};

void PrintTo(const FarewellCase &c, std::ostream *os) { *os << c.name; }

class FarewellTest : public PortReplyTest, public ::testing::WithParamInterface<FarewellCase> {};

// The relay an offer went to has left: a reply from it afterwards starts nothing.
TEST_P(FarewellTest, OfTheOffersTargetEndsThePendingOffer) {
  const FarewellCase &c = GetParam();
  std::unique_ptr<Peer> other = c.from == 2 ? nullptr : std::make_unique<Peer>(c.from);
  Peer &leaving = other ? *other : *target;
  if (c.listed) {
    leaving.broadcast("!");
    settleBroadcasts();
  }
  leaving.broadcast("x");
  settleBroadcasts();
  EXPECT_EQ(ucontrol::MSGREDO, c.ends ? "" : "eeg");
  EXPECT_EQ(ucontrol::MSGREDOIP, c.ends ? "" : peerAddress(2));
  target->toRelay(".4801");
  settleControl();
  EXPECT_TRUE(logHas(".4801"));
  EXPECT_EQ(logHas("Connected."), !c.ends);
  EXPECT_EQ(uforward::NUDPFORW, c.ends ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Farewells, FarewellTest,
                         ::testing::Values(FarewellCase{"OfAListedTarget", 2, true, true},
                                           FarewellCase{"OfATargetNotListed", 2, false, true},
                                           FarewellCase{"OfAnotherRelay", 3, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

struct IgnoredReply {
  const char *name;
  std::string text;
  int from; // peer address number
};

void PrintTo(const IgnoredReply &c, std::ostream *os) { *os << c.name; }

class IgnoredReplyTest : public PortReplyTest,
                         public ::testing::WithParamInterface<IgnoredReply> {};

// Runs with a request to peer 2 pending, so a refusal is due to the reply's sender or number and
// not to a lack of something to start.
TEST_P(IgnoredReplyTest, IsLoggedAndStartsNothing) {
  const IgnoredReply &c = GetParam();
  Peer other(3);
  (c.from == 2 ? *target : other).toRelay(c.text);
  settleControl();
  EXPECT_EQ(testpeers::logCount(c.text), 1);
  EXPECT_FALSE(logHas("Connected."));
  EXPECT_EQ(uforward::NUDPFORW, 0);

  // The manager goes on: a good reply afterwards is taken.
  target->toRelay(".4801");
  // The refused reply must leave the pending request in place; if it were cleared, this good reply
  // would start nothing.
  EXPECT_TRUE(waitUntil([] { return logHas("Connected."); }));
}

// The number must consist of digits alone, so a plus sign is refused as well. 65536 is made of
// digits, but its low 16 bits are 0, which is no port to send to; 70337 in the test above leaves
// 4801 and is taken.
INSTANTIATE_TEST_SUITE_P(Replies, IgnoredReplyTest,
                         ::testing::Values(IgnoredReply{"FromAnotherAddress", ".4801", 3},
                                           IgnoredReply{"NotANumber", ".48o1", 2},
                                           IgnoredReply{"NoNumber", ".", 2},
                                           IgnoredReply{"Signed", ".+4801", 2},
                                           IgnoredReply{"PortZero", ".65536", 2}),
                         [](const auto &info) { return std::string(info.param.name); });

// Without a served send request there is neither a remembered stream nor a remembered target, so a
// well-formed reply has nothing to start.
TEST_F(ManagerTest, AReplyWithoutAnyOfferIsOnlyLogged) {
  Peer peer(2);
  peer.toRelay(".4801");
  settleControl();
  EXPECT_TRUE(logHas(".4801"));
  EXPECT_EQ(uforward::NUDPFORW, 0);
}

struct WrongPortCase {
  const char *name;
  std::string text;
  bool toControlPort; // else to the broadcast port
};

void PrintTo(const WrongPortCase &c, std::ostream *os) { *os << c.name; }

class WrongPortTest : public ManagerTest, public ::testing::WithParamInterface<WrongPortCase> {};

// Each message is recognised on its own port only, and an empty datagram on neither.
TEST_P(WrongPortTest, IsIgnoredWithoutALogLine) {
  const WrongPortCase &c = GetParam();
  Peer peer(2);
  // Drops the lines from opening the window, so that the exact count of two below holds.
  form->Memo1->clear();
  if (c.toControlPort)
    peer.toRelay(c.text);
  else
    peer.broadcast(c.text);
  // The order of the two calls sets the order of the markers in the log. Both are needed, since a
  // case may use either port and each marker covers its own.
  settleBroadcasts();
  settleControl();
  // Only the two markers are in the log.
  const auto lines = testtransport::logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("*settle", 0), 0u);
  EXPECT_EQ(lines[1].rfind(".settle", 0), 0u);
  EXPECT_EQ(uforward::NUDPINS, 0);
  EXPECT_EQ(ucontrol::NCONN, 1);
  EXPECT_FALSE(peer.awaitControl(100).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Messages, WrongPortTest,
    ::testing::Values(WrongPortCase{"AnnouncementOnTheControlPort", "!", true},
                      WrongPortCase{"FarewellOnTheControlPort", "x", true},
                      WrongPortCase{"SendRequestOnTheControlPort", "*10.77.0.1>10.77.0.2:eeg",
                                    true},
                      WrongPortCase{"HeaderOfferOnTheBroadcastPort", offerHeader("emg"), false},
                      WrongPortCase{"PortReplyOnTheBroadcastPort", ".4801", false},
                      WrongPortCase{"UnknownOnTheControlPort", "?", true},
                      WrongPortCase{"UnknownOnTheBroadcastPort", "?", false},
                      WrongPortCase{"EmptyOnTheControlPort", "", true},
                      WrongPortCase{"EmptyOnTheBroadcastPort", "", false}),
    [](const auto &info) { return std::string(info.param.name); });

// The manager waits for its datagrams on its own thread: while it waits on the control port, the
// window's thread is free for the inputs. A broadcast is taken off its socket while the window's
// thread does nothing, and a record that came meanwhile is written between the handling of that
// broadcast and of the control message of the same tick.
TEST_F(ManagerTest, TheWindowCarriesOutAnInputsHandOffWhileTheManagerWaitsInItsReceive) {
  fillInputs(1);
  const uthreadin::TUdpInThread *input = uforward::UDPINS[1];
  form->Timer1->stop(); // no own announcements come in between
  testtransport::runEvents(300);
  settleBroadcasts();
  settleControl();
  // The records written when each line came to the log.
  std::vector<std::pair<std::string, int32_t>> seen;
  const auto watch = QObject::connect(form->Memo1, &QPlainTextEdit::textChanged, [&] {
    seen.emplace_back(testtransport::logLines().back(), input->NRECV);
  });

  Peer peer(2);
  peer.broadcast("*first");
  ASSERT_TRUE(waitHeld([] { return queuedAt(4799) == 0; }))
      << "the broadcast waits for the window's thread";
  peer.toRelay(".second");
  peer.toRelay(image(testtransport::record(5, 1)), 4801);
  ASSERT_TRUE(waitHeld([] { return queuedAt(4801) == 0; }));
  // The input hands its record over meanwhile, and waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(waitUntil([&] { return logHas(".second"); }));
  QObject::disconnect(watch);

  const std::vector<std::pair<std::string, int32_t>> expected{{"*first", 0}, {".second", 1}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(input->NRECV, 1);
}

// The window stops the manager before its farewell: a message the manager holds is carried out
// then (its input opened and its reply sent) and stopped with the other slots, and nothing leaves
// after the farewell.
TEST_F(ManagerTest, AMessageTheManagerHoldsIsCarriedOutBeforeTheFarewellAndNothingLeavesAfterIt) {
  form->Timer1->stop(); // no own broadcast comes in front of the offer
  settleBroadcasts();
  Peer peer(2);
  testpeers::WireTap wire;
  peer.toRelay(offerHeader("emg"));
  // Without the event loop the manager takes the offer and waits in its hand-off with it.
  ASSERT_TRUE(waitHeld([] { return queuedAt(4800) == 0; })) << "the offer waits for the manager";
  form.reset();

  const std::vector<testpeers::Sent> sent = wire.sent();
  const testpeers::Sent reply{peerAddress(2), 4800, ".4801"};
  const testpeers::Sent farewell{"255.255.255.255", 4799, "x"};
  const auto at = [&](const testpeers::Sent &d) {
    return std::find(sent.begin(), sent.end(), d) - sent.begin();
  };
  EXPECT_LT(at(reply), at(farewell));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), farewell);
  EXPECT_EQ(uforward::NUDPINS, 0);
  EXPECT_EQ(ucontrol::UDPMANAGER, nullptr);
  EXPECT_TRUE(testtransport::portFree(4801)); // the input's thread and socket are gone
}

} // namespace
