// The peer manager's side of header offers: the input slot, the data port its reply names, and
// the offers it refuses.
#include "core/ulflib.h"

#include "relay/radiogroup.h"
#include "relay/ucontrol.h"
#include "relay/uforward.h"
#include "relay/uthreadin.h"
#include "relay/utide.h"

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

TEST_F(ManagerTest, AHeaderOfferIsAcceptedOnAFreeDataPortWhichTheReplyNames) {
  // A manual listener holds 4801, so the input gets the next port.
  form->edListen->setText("4801");
  form->Button1Click();
  Peer peer(2);
  EXPECT_EQ(acceptedOffer(peer, "emg"), ".4802");
  EXPECT_EQ(peer.lastSender(), kHost);
  EXPECT_TRUE(logHas("Request to accept connection."));
  EXPECT_TRUE(logHas("listening to port 4802"));
  EXPECT_EQ(form->FSTATUSTEXT, "listening to port 4802");
  ASSERT_EQ(uforward::NUDPINS, 1);
  const uthreadin::TUdpInThread *input = uforward::UDPINS[1];
  EXPECT_EQ(input->SIP, peerAddress(2));
  EXPECT_EQ(input->PORTIN, 4802);
  EXPECT_EQ(input->SBUF, "/tmp/emg2");
  EXPECT_EQ(form->rgUdpIn->itemIndex(), 0);

  // Records from the peer land in the new stream.
  peer.toRelay(image(testtransport::record(5, 1)), 4802);
  EXPECT_TRUE(waitUntil([&] { return input->NRECV == 1; }));
}

// The header area's text of the stream PATH.
std::string headerOf(const std::string &path) {
  void *rh = ulflib::DS_OPENREAD(path.c_str());
  EXPECT_NE(rh, nullptr);
  const std::string text = rh ? ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(rh)) : "";
  if (rh)
    ulflib::DS_CLOSEREAD(rh);
  return text;
}

// An offer whose input stream (name and slot) another writer writes is refused like an offer
// that cannot be taken, with one line that says why; that stream stays as it was.
TEST_F(ManagerTest, AnOfferForAStreamAnotherProgramWritesIsRefused) {
  testtransport::OtherProcess source("probe1");
  const std::string header = headerOf("/tmp/probe1");
  void *rh = ulflib::DS_OPENREAD("/tmp/probe1");
  ASSERT_NE(rh, nullptr);
  Peer peer(2);
  peer.toRelay(offerHeader("probe"));
  settleControl();
  EXPECT_EQ(testpeers::logCount("Request to accept connection."), 1);
  EXPECT_EQ(testpeers::logCount("Offer refused: another program writes /tmp/probe1"), 1);
  EXPECT_FALSE(peer.awaitControl(200).has_value()) << "a port reply left";
  EXPECT_EQ(uforward::NUDPINS, 0);
  EXPECT_TRUE(testtransport::portFree(4801));
  EXPECT_EQ(headerOf("/tmp/probe1"), header);
  EXPECT_FALSE(testtransport::exists("/tmp/probe1.xml"));
  // Every record in it is still the source's own: its sample index runs on without a gap.
  const auto records = testtransport::readAll(rh);
  ASSERT_GE(records.size(), 2u);
  for (std::size_t i = 1; i < records.size(); ++i)
    EXPECT_EQ(records[i].rec.USERDATA[0], records[i - 1].rec.USERDATA[0] + 1);
  ulflib::DS_CLOSEREAD(rh);

  // The manager goes on: an offer of another stream is taken.
  EXPECT_EQ(acceptedOffer(peer, "emg"), ".4801");
}

TEST_F(ManagerTest, AnOfferForTheStreamOfAManualListenerIsRefused) {
  form->edListen->setText("4811"); // writes /tmp/incoming11, which "incoming1" in slot 1 would be
  form->Button1Click();
  const std::string header = headerOf("/tmp/incoming11");
  Peer peer(2);
  peer.toRelay(offerHeader("incoming1"));
  settleControl();
  EXPECT_EQ(testpeers::logCount("Offer refused: this relay writes /tmp/incoming11 already"), 1);
  EXPECT_FALSE(peer.awaitControl(200).has_value()) << "a port reply left";
  EXPECT_EQ(uforward::NUDPINS, 0);
  EXPECT_EQ(headerOf("/tmp/incoming11"), header);
}

// A stream that only readers hold (a recorder still reading what an input of an earlier run of the
// relay wrote) has no writer: an offer takes it, and the reader goes on with the new records.
TEST_F(ManagerTest, AStreamOnlyAReaderHoldsIsTakenByTheOffer) {
  {
    LocalStream earlier("/tmp/eeg1", testpeers::streamHeader("eeg", 5));
    earlier.write(testtransport::record(5, 1));
  }
  void *recorder = ulflib::DS_OPENREAD("/tmp/eeg1");
  ASSERT_NE(recorder, nullptr);
  Peer peer(2);
  ASSERT_EQ(acceptedOffer(peer, "eeg"), ".4801");
  peer.toRelay(image(testtransport::record(5, 2)), 4801);
  ASSERT_TRUE(waitUntil([&] { return ulflib::DS_NODESTOREAD(recorder) > 0; }));
  const auto records = testtransport::readAll(recorder);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].rec.USERDATA[0], testtransport::record(5, 2).USERDATA[0]);
  ulflib::DS_CLOSEREAD(recorder);
}

// Another writer that has the stream open counts however many records it wrote, none included.
class OpenWriterTest : public ManagerTest, public ::testing::WithParamInterface<int> {};

TEST_P(OpenWriterTest, RefusesTheOfferForTheStreamAnEndedInputLeft) {
  Peer peer(2);
  peer.broadcast("!");
  ASSERT_EQ(acceptedOffer(peer, "emg"), ".4801");
  void *recorder = ulflib::DS_OPENREAD("/tmp/emg1");
  ASSERT_NE(recorder, nullptr);
  peer.broadcast("x");
  ASSERT_TRUE(waitUntil([] { return logHas("/tmp/emg1closed."); }));

  {
    LocalStream other("/tmp/emg1", testpeers::streamHeader("emg1", 3));
    for (int i = 0; i < GetParam(); ++i)
      other.write(testtransport::record(3, i));
    peer.broadcast("!");
    peer.toRelay(offerHeader("emg"));
    settleControl();
    EXPECT_EQ(testpeers::logCount("Offer refused: another program writes /tmp/emg1"), 1);
    EXPECT_FALSE(peer.awaitControl(200).has_value()) << "a port reply left";
    EXPECT_EQ(uforward::NUDPINS, 0);
  }
  ulflib::DS_CLOSEREAD(recorder);
}

INSTANTIATE_TEST_SUITE_P(Records, OpenWriterTest, ::testing::Values(0, 4096),
                         [](const auto &info) { return "Wrote" + std::to_string(info.param); });

// The stream goes with its input (farewell or the relay closed) unless a reader still holds it;
// one that is held is taken again when its peer comes back, and its reader reads on.
TEST_F(ManagerTest, AnEndedInputsStreamGoesUnlessAReaderHoldsIt) {
  Peer peer(2);
  peer.broadcast("!");
  ASSERT_EQ(acceptedOffer(peer, "emg"), ".4801");
  ASSERT_TRUE(testtransport::exists("/tmp/emg1.#"));
  peer.broadcast("x");
  ASSERT_TRUE(waitUntil([] { return logHas("/tmp/emg1closed."); }));
  EXPECT_FALSE(testtransport::exists("/tmp/emg1.#"));

  peer.broadcast("!");
  ASSERT_EQ(acceptedOffer(peer, "emg"), ".4801");
  void *recorder = ulflib::DS_OPENREAD("/tmp/emg1");
  ASSERT_NE(recorder, nullptr);
  peer.broadcast("x");
  ASSERT_TRUE(waitUntil([] { return testpeers::logCount("/tmp/emg1closed.") == 2; }));
  EXPECT_TRUE(testtransport::exists("/tmp/emg1.#"));

  peer.broadcast("!");
  ASSERT_EQ(acceptedOffer(peer, "emg"), ".4801");
  peer.toRelay(image(testtransport::record(5, 1)), 4801);
  ASSERT_TRUE(waitUntil([&] { return ulflib::DS_NODESTOREAD(recorder) > 0; }));
  EXPECT_EQ(testtransport::readAll(recorder).size(), 1u);
  ulflib::DS_CLOSEREAD(recorder);

  form.reset(); // closing the relay ends the input, which nobody reads now
  EXPECT_FALSE(testtransport::exists("/tmp/emg1.#"));
}

// The manual listener asks as an offer does: a stream that an input or another program writes
// is not written a second time.
TEST_F(ManagerTest, ListenIsRefusedForTheStreamOfAnInput) {
  fillInputs(5);
  Peer peer(2);
  ASSERT_EQ(acceptedOffer(peer, "incoming-35"), ".4806"); // the stream of a listener on 4444
  form->edListen->setText("4444");
  form->Button1Click();
  EXPECT_EQ(testpeers::logCount("Listen refused: this relay writes /tmp/incoming-356 already"), 1);
  EXPECT_TRUE(uthreadin::LISTENERS.empty());
  EXPECT_TRUE(testtransport::portFree(4444));
}

TEST_F(ManagerTest, ListenIsRefusedForAStreamAnotherProgramWrites) {
  testtransport::OtherProcess source("incoming-356");
  form->edListen->setText("4444");
  form->Button1Click();
  EXPECT_EQ(testpeers::logCount("Listen refused: another program writes /tmp/incoming-356"), 1);
  EXPECT_TRUE(uthreadin::LISTENERS.empty());
  EXPECT_FALSE(logHas("listening to port 4444"));
}

TEST_F(ManagerTest, AHeaderOfferFindingAllFifteenInputSlotsTakenGetsNoReply) {
  fillInputs(15);
  Peer peer(3);
  peer.toRelay(offerHeader("emg"));
  settleControl();
  EXPECT_EQ(testpeers::logCount("Request to accept connection."), 1);
  EXPECT_EQ(testpeers::logCount("Offer refused: all input slots are taken"), 1);
  EXPECT_FALSE(peer.awaitControl(200).has_value());
  EXPECT_EQ(uforward::NUDPINS, 15);
}

TEST_F(ManagerTest, AnOfferThatCannotBeParsedIsDroppedAndTheNextOneIsHandled) {
  Peer peer(2);
  peer.toRelay("<stream name=\"emg\"");
  EXPECT_EQ(acceptedOffer(peer, "emg"), ".4801"); // the only reply
  EXPECT_FALSE(peer.awaitControl(200).has_value());
  EXPECT_EQ(testpeers::logCount("Request to accept connection."), 2);
  EXPECT_EQ(uforward::NUDPINS, 1);
}

TEST_F(ManagerTest, AnInputInSlotElevenLeavesTheRadioSelectionAlone) {
  fillInputs(10);
  form->rgUdpIn->setItemIndex(4);
  Peer peer(3);
  EXPECT_EQ(acceptedOffer(peer, "emg"), ".4811");
  EXPECT_EQ(uforward::NUDPINS, 11);
  EXPECT_EQ(form->rgUdpIn->itemIndex(), 4);
}

// A send request of eeg to the first peer, its header offer received there.

} // namespace
