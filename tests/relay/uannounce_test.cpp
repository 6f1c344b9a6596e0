// The sender of the status ticks in a simulated host (tests/e2e/netns-run): a tick's datagrams
// leave in the order given, those through the window's sender only by the hand-off; a tick given
// while another goes out waits, and a later one takes its place; stopping sends what is left.
// Both senders broadcast to the same port here, so that one socket sees the whole order.
#include "relay/uannounce.h"

#include "platform/udpsocket.h"

#include "relay/ucontrol.h"
#include "relay/urelaybase.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using uannounce::TAnnounceThread;
using uannounce::TMessage;
constexpr int32_t kBase = urelaybase::UDPBASE; // both send to its broadcast port, 4799

class AnnounceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ucontrol::IPLIST.clear(); // one broadcast socket each
    listener.Bind("0.0.0.0", std::to_string(kBase - 1));
    ASSERT_EQ(listener.LastError(), 0) << listener.LastErrorDesc();
    announcer.Start();
  }

  void TearDown() override { announcer.STOP(); }

  // Every datagram that comes within MS of the last one, the event loop running meanwhile
  // (the hand-offs run there) when EVENTS says so.
  std::vector<std::string> received(bool events, int ms = 200) {
    std::vector<std::string> got;
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < ms) {
      if (events)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::string d = listener.RecvPacket(5);
      if (!d.empty()) {
        got.push_back(std::move(d));
        quiet.restart();
      }
    }
    listener.ResetLastError();
    return got;
  }

  ucontrol::TUDPControlOut own{kBase};
  ucontrol::TUDPControlOut shared{kBase};
  platform::TUDPBlockSocket listener;
  TAnnounceThread announcer{own, shared};
};

const auto kMs = std::chrono::milliseconds(1);

TEST_F(AnnounceTest, ATickGoesOutInItsOrderTheSharedSenderOnlyByTheHandOff) {
  announcer.SEND(
      {{"#a", false, kMs}, {"#b", false, kMs}, {"~a:1"}, {"!", true}, {"!p", false, 2 * kMs}});
  EXPECT_EQ(received(false), (std::vector<std::string>{"#a", "#b", "~a:1"}));
  EXPECT_EQ(received(true), (std::vector<std::string>{"!", "!p"}));
}

TEST_F(AnnounceTest, ATickGivenWhileOneGoesOutWaitsAndALaterOneTakesItsPlace) {
  announcer.SEND({{"1a"}, {"1b", true}, {"1c"}});
  // The first tick is going out and waits in its hand-off.
  EXPECT_EQ(received(false), std::vector<std::string>{"1a"});
  announcer.SEND({{"2"}});
  announcer.SEND({{"3a"}, {"3b", true}});
  EXPECT_EQ(received(true), (std::vector<std::string>{"1b", "1c", "3a", "3b"}));
}

TEST_F(AnnounceTest, StoppingSendsWhatWasGivenAndEnds) {
  announcer.SEND({{"a", false, kMs}, {"b", true}, {"c", false, 2 * kMs}});
  announcer.STOP(); // carries out the hand-off meanwhile
  EXPECT_TRUE(announcer.Finished());
  EXPECT_EQ(received(false), (std::vector<std::string>{"a", "b", "c"}));
  announcer.STOP(); // once ended, stopping again is nothing
}

} // namespace
