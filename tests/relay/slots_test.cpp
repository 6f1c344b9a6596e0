// The slot tables with real input and forward threads in a simulated host.
#include "core/ulflib.h"

#include "relay/uforward.h"
#include "relay/uthreadin.h"

#include "tests/relay/transport.h"

namespace {

using testtransport::kHost;
using testtransport::kOther;
using uforward::FINDUDPFORW;
using uforward::FINDUDPIN;
using uforward::NUDPFORW;
using uforward::NUDPINS;
using uforward::UDPFORWS;
using uforward::UDPINS;
using uthreadin::TUdpInThread;

// Runs each test on empty slot tables and checks in TearDown that they are empty again. The writer
// opened in SetUp stays open for the whole test, because the threads made by addForward read its
// stream.
class SlotTest : public testtransport::ModuleTest {
protected:
  void SetUp() override {
    ModuleTest::SetUp();
    // A stream for the forward threads to read.
    hw = ulflib::DS_OPENWRITE("/tmp/src", 0, 512);
    ASSERT_NE(hw, nullptr);
  }
  void TearDown() override {
    ModuleTest::TearDown(); // empties both tables
    EXPECT_EQ(NUDPINS, 0);
    EXPECT_EQ(NUDPFORW, 0);
    // The writer is closed last, once the base class has ended the forwards that read from it.
    ulflib::DS_CLOSEWRITE(hw);
  }

  // An input for an offer from PEER, registered as the peer manager does it.
  TUdpInThread *addInput(const std::string &peer = kHost) {
    // FINDUDPIN gives the first free slot, counted from 1, or 0 when the table is full, which this
    // helper does not check: call it for at most fifteen inputs at a time. Port and slot are
    // chosen separately, so they can differ after a slot was freed.
    const int32_t n = FINDUDPIN();
    auto *t = new TUdpInThread(testtransport::offerHeader("s"), peer, uforward::NEXTDATAPORT());
    uforward::ADDUDPIN(t, n);
    return t;
  }
  uforward::TForwThread *addForward(const std::string &peer = kHost) {
    const int32_t n = FINDUDPFORW();
    auto *t = new uforward::TForwThread("src", peer, 4790);
    uforward::ADDUDPFORW(t, n);
    return t;
  }

  void *hw = nullptr;
};

TEST_F(SlotTest, TheFirstFreeSlotIsFoundUntilAllFifteenAreTaken) {
  EXPECT_EQ(FINDUDPIN(), 1);
  for (int i = 0; i < 3; ++i)
    addInput();
  EXPECT_EQ(FINDUDPIN(), 4);
  EXPECT_EQ(NUDPINS, 3);
  for (int i = 3; i < 15; ++i)
    addInput();
  EXPECT_EQ(FINDUDPIN(), 0);
  EXPECT_EQ(uforward::NEXTDATAPORT(), 0);
  // Port 4800 + n in slot n holds here because the slots were filled in order with none freed in
  // between.
  for (int n = 1; n <= 15; ++n)
    EXPECT_EQ(UDPINS[n]->PORTIN, 4800 + n);
  EXPECT_EQ(UDPINS[0], nullptr);
}

TEST_F(SlotTest, FreeingTheMiddleOfThreeInputsClosesTheGapAndTheMovedOneKeepsItsPort) {
  addInput();
  TUdpInThread *second = addInput();
  TUdpInThread *third = addInput();
  // The reader is opened before the slot is freed, so that it sees a record that arrives after the
  // move.
  void *rh = ulflib::DS_OPENREAD(third->SBUF.c_str());
  const std::string closed = second->SBUF + "closed.";
  uforward::FREEUDPIN(2);
  EXPECT_TRUE(view->logged(closed));
  EXPECT_EQ(UDPINS[2], third);
  EXPECT_EQ(UDPINS[3], nullptr);
  EXPECT_EQ(NUDPINS, 2);
  EXPECT_EQ(third->PORTIN, 4803);
  // The datagram goes to the old port 4803 and shows that the thread still receives and writes its
  // stream from slot 2.
  testtransport::Sender(4803).send(testtransport::record(3, 1));
  ASSERT_TRUE(testtransport::waitUntil([&] { return third->NRECV == 1; }));
  EXPECT_EQ(testtransport::readAll(rh).size(), 1u);
  ulflib::DS_CLOSEREAD(rh);
  // Slot 3 is free, but its port is still in use: the new input gets the freed port.
  EXPECT_EQ(FINDUDPIN(), 3);
  EXPECT_EQ(uforward::NEXTDATAPORT(), 4802);
  TUdpInThread *fourth = addInput();
  EXPECT_EQ(UDPINS[3], fourth);
  EXPECT_EQ(fourth->PORTIN, 4802);
  // The number in the stream name follows the port, not the slot: 4802 gives 2, although this
  // input sits in slot 3.
  EXPECT_EQ(fourth->SBUF, "/tmp/s2");
}

TEST_F(SlotTest, NoDataPortIsOfferedOnWhichAManualListenerListens) {
  // The listener is never passed to ADDUDPIN, so it takes no slot, yet its port 4801 is skipped.
  new TUdpInThread("incoming", 100, "", 4801);
  EXPECT_EQ(uforward::NEXTDATAPORT(), 4802);
}

TEST_F(SlotTest, FreeingTheFirstOfFifteenForwardsLeavesFourteen) {
  // Sixteen entries let the index equal the slot number; entry 0 stays unused.
  std::array<uforward::TForwThread *, 16> made{};
  for (int n = 1; n <= 15; ++n)
    made[n] = addForward();
  EXPECT_EQ(FINDUDPFORW(), 0);
  uforward::FREEUDPFORW(1);
  EXPECT_EQ(NUDPFORW, 14);
  for (int n = 1; n <= 14; ++n)
    EXPECT_EQ(UDPFORWS[n], made[n + 1]);
  // After the shift made[15] sits in slot 14, so slot 15 must be cleared or the same thread would
  // be listed twice.
  EXPECT_EQ(UDPFORWS[15], nullptr);
  EXPECT_EQ(FINDUDPFORW(), 15);
}

TEST_F(SlotTest, FreeingByAddressRemovesNeighboursFromThatPeerOnly) {
  TUdpInThread *a = addInput(kHost);
  addInput(kOther);
  addInput(kOther);
  TUdpInThread *d = addInput(kHost);
  // The two matches are in slots 2 and 3. Removing the first moves the second into slot 2, so a
  // walk that simply stepped on would miss it.
  uforward::FREEUDPIN(kOther);
  EXPECT_EQ(NUDPINS, 2);
  EXPECT_EQ(UDPINS[1], a);
  EXPECT_EQ(UDPINS[2], d);
  EXPECT_EQ(UDPINS[3], nullptr);

  uforward::TForwThread *f = addForward(kOther);
  addForward(kHost);
  addForward(kHost);
  uforward::FREEUDPFORW(kHost);
  EXPECT_EQ(NUDPFORW, 1);
  EXPECT_EQ(UDPFORWS[1], f);
  // Nothing for an address without threads, nor for empty or invalid slots.
  uforward::FREEUDPFORW("10.77.0.99");
  // Slots 0 and 16 lie outside 1 to 15, and 5 is empty with two inputs left.
  uforward::FREEUDPIN(0);
  uforward::FREEUDPIN(5);
  uforward::FREEUDPIN(16);
  EXPECT_EQ(NUDPFORW, 1);
  EXPECT_EQ(NUDPINS, 2);
}

TEST_F(SlotTest, FreeAllEmptiesBothTables) {
  for (int i = 0; i < 4; ++i)
    addInput();
  addForward();
  addForward();
  uforward::FREEALLUDPINS();
  EXPECT_EQ(NUDPINS, 0);
  EXPECT_EQ(NUDPFORW, 2);
  for (int i = 0; i < 4; ++i)
    addInput();
  uforward::FREEALLUDPS();
  EXPECT_EQ(NUDPINS, 0);
  EXPECT_EQ(NUDPFORW, 0);
  for (int n = 0; n <= 15; ++n) {
    EXPECT_EQ(UDPINS[n], nullptr);
    EXPECT_EQ(UDPFORWS[n], nullptr);
  }
  // The four inputs of each round used these ports, so they are free only if the sockets were
  // closed too.
  for (int port = 4801; port <= 4804; ++port)
    EXPECT_TRUE(testtransport::portFree(static_cast<uint16_t>(port)));
}

TEST_F(SlotTest, AnInputBlockedInItsHandOffEndsWhenFreedAndItsRecordIsWritten) {
  TUdpInThread *t = addInput();
  void *rh = ulflib::DS_OPENREAD(t->SBUF.c_str());
  testtransport::Sender(4801).send(testtransport::record(3, 1));
  // The event loop does not run: the thread receives and then waits in its hand-off.
  ASSERT_TRUE(testtransport::waitTaken(4801));
  // The record has left the socket but is not counted yet. FREEUDPIN is called on the very thread
  // whose event loop the hand-off waits for, so it has to end that wait itself.
  EXPECT_EQ(t->NRECV, 0);
  uforward::FREEUDPIN(1);
  EXPECT_EQ(NUDPINS, 0);
  EXPECT_EQ(testtransport::readAll(rh).size(), 1u);
  ulflib::DS_CLOSEREAD(rh);
}

TEST_F(SlotTest, OnlyTheSlotThatFindGaveIsTaken) {
  TUdpInThread *t = addInput();
  // With slot 1 taken, FINDUDPIN would give 2: slot 1 is refused as occupied, 3 as leaving a gap,
  // and a null thread even at the right slot.
  EXPECT_THROW(uforward::ADDUDPIN(t, 1), std::logic_error);
  EXPECT_THROW(uforward::ADDUDPIN(t, 3), std::logic_error);
  EXPECT_THROW(uforward::ADDUDPIN(nullptr, 2), std::logic_error);
  EXPECT_EQ(NUDPINS, 1);
}

} // namespace
