// The relay window's status work in a simulated host: the listing of the buffer directory into
// the send box and the local stream list, the monitor messages and the announcement as a peer
// host receives them, the slot covers and the selected slots' counters, the own addresses, and the
// buttons "Listen" and "Apply". The 100 ms timer is stopped and its handler called directly, so
// that every tick is one the test made.
#include "core/ulflib.h"

#include "platform/convert.h"
#include "platform/udpsocket.h"

#include "relay/radiogroup.h"
#include "relay/ucontrol.h"
#include "relay/uforward.h"
#include "relay/urelaybase.h"
#include "relay/uthreadin.h"
#include "relay/utide.h"

#include "tests/relay/peers.h"
#include "tests/support/bus.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testpeers::BroadcastListener;
using testpeers::kHost;
using testpeers::peerAddress;
using testtransport::logHas;

std::vector<std::string> items(const QComboBox *box) {
  std::vector<std::string> out;
  for (int i = 0; i < box->count(); ++i)
    out.push_back(box->itemText(i).toStdString());
  return out;
}

std::vector<std::string> items(const QListWidget *list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i)
    out.push_back(list->item(i)->text().toStdString());
  return out;
}

// The first N names of the last listing, without the hub's buffer file.
std::vector<std::string> listedWithoutHub(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i)
    if (utide::DIRMMF[static_cast<std::size_t>(i)] != "Lumenflow.#")
      out.push_back(utide::DIRMMF[static_cast<std::size_t>(i)]);
  return out;
}

void touch(const std::string &path) { std::ofstream(path) << "x"; }

// A window whose buffer directory is a scratch directory of the test, with the monitor port and
// the broadcast port heard on the peer host; the 100 ms timer stopped.
class StatusTest : public testpeers::PeerTest {
protected:
  void SetUp() override {
    PeerTest::SetUp();
    form->Timer1->stop();
    form->edBufferDir->setText(QString::fromStdString(dir.path()));
    // A tick that ran before the timer stopped may still be going out; its peer announcement
    // waits for the event loop.
    monitor.await([](const std::string &) { return false; }, 300);
    monitor.drain();
    control.drain();
  }

  // One tick, and the monitor messages it sent: they go out after it, the "!" last.
  std::vector<std::string> tick() {
    form->Timer1Timer();
    std::vector<std::string> sent;
    EXPECT_TRUE(monitor.await([&](const std::string &got) {
      sent.push_back(got);
      return got == "!";
    }));
    for (std::string &late : monitor.drain())
      sent.push_back(std::move(late));
    return sent;
  }

  testsupport::ScratchDir dir;
  BroadcastListener monitor{4796};
  BroadcastListener control{4799};
};

TEST_F(StatusTest, AnEmptyDirectoryGivesEmptyListsAndTheAnnouncementOnBothPorts) {
  EXPECT_EQ(tick(), std::vector<std::string>{"!"});
  EXPECT_EQ(control.drain(), std::vector<std::string>{"!"});
  EXPECT_EQ(form->NMMFS, 0);
  EXPECT_EQ(form->cbMMFs->count(), 0);
  EXPECT_EQ(form->lbLocStrm->count(), 0);
}

TEST_F(StatusTest, TheHubFileIsListedButNeitherShownNorAnnounced) {
  for (const char *name : {"eeg.#", "Lumenflow.#", "emg.#", "notes.txt"})
    touch(dir.path() + name);
  const std::vector<std::string> sent = tick();
  EXPECT_EQ(form->NMMFS, 3);
  const std::vector<std::string> shown = listedWithoutHub(3);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(items(form->cbMMFs), shown);
  EXPECT_EQ(items(form->lbLocStrm), shown);
  EXPECT_EQ(form->cbMMFs->currentText(), ""); // offered, not chosen
  std::vector<std::string> announced;
  for (const std::string &name : shown)
    announced.push_back("#" + name.substr(0, name.size() - 2));
  announced.push_back("!");
  EXPECT_EQ(sent, announced);
}

TEST_F(StatusTest, AFileReplacedByAnotherKeepsTheOldNameInTheListsButNotInTheAnnouncements) {
  touch(dir.path() + "a.#");
  touch(dir.path() + "b.#");
  tick();
  fs::rename(dir.path() + "b.#", dir.path() + "c.#");
  const std::vector<std::string> sent = tick();
  EXPECT_EQ(form->lbLocStrm->findItems("b.#", Qt::MatchExactly).size(), 1);
  EXPECT_EQ(form->lbLocStrm->findItems("c.#", Qt::MatchExactly).size(), 0);
  EXPECT_NE(form->cbMMFs->findText("b.#"), -1);
  EXPECT_EQ(form->cbMMFs->findText("c.#"), -1);
  EXPECT_NE(std::find(sent.begin(), sent.end(), "#c"), sent.end());
  EXPECT_EQ(std::find(sent.begin(), sent.end(), "#b"), sent.end());
}

// The tick returns before its datagrams are out: they leave after it, in the tick's order, the
// peer announcement once the window's thread is free for it, then the monitor's "!".
TEST_F(StatusTest, TheTickLeavesItsDatagramsToGoOutAfterItInOrder) {
  for (int i = 0; i < 20; ++i)
    touch(dir.path() + "s" + std::to_string(i) + ".#");
  testpeers::fillInputs(1);
  const uthreadin::TUdpInThread *input = uforward::UDPINS[1];
  const std::string report = "~" + input->SBUF + ":" + std::to_string(input->POSWR);
  form->Timer1Timer();
  std::vector<std::string> announced;
  for (const std::string &name : listedWithoutHub(form->NMMFS))
    announced.push_back("#" + name.substr(0, name.size() - 2));
  ASSERT_GE(announced.size(), 20u);
  std::vector<std::string> before = announced;
  before.push_back(report);
  // Without the event loop, nothing follows the position report.
  EXPECT_EQ(monitor.drain(), before);
  EXPECT_EQ(control.drain(), std::vector<std::string>{});
  EXPECT_TRUE(monitor.await("!"));
  EXPECT_EQ(control.drain(), std::vector<std::string>{"!"});
  EXPECT_EQ(monitor.drain(), std::vector<std::string>{});
}

TEST_F(StatusTest, ANewCountRebuildsTheListsAndEmptiesTheChosenStream) {
  touch(dir.path() + "a.#");
  tick();
  form->cbMMFs->setEditText("a.#");
  tick();
  EXPECT_EQ(form->cbMMFs->currentText(), "a.#"); // the same count keeps it
  touch(dir.path() + "b.#");
  tick();
  EXPECT_EQ(form->cbMMFs->count(), 2);
  EXPECT_EQ(form->cbMMFs->currentText(), "");
}

struct CoverCase {
  const char *name;
  int inputs;
  QRect cover;
};

void PrintTo(const CoverCase &c, std::ostream *os) { *os << c.name; }

class CoverTest : public StatusTest, public ::testing::WithParamInterface<CoverCase> {};

// The cover lies over the radio items of the free slots: from the first free item to the end.
TEST_P(CoverTest, LiesOverTheItemsOfTheFreeInputSlots) {
  testpeers::fillInputs(GetParam().inputs);
  tick();
  EXPECT_EQ(form->Memo3->geometry(), GetParam().cover);
  EXPECT_EQ(form->rgUdpIn->title(), "Data in: "); // the caption was set anew; nothing is selected
}

INSTANTIATE_TEST_SUITE_P(Counts, CoverTest,
                         ::testing::Values(CoverCase{"One", 1, QRect(66, 39, 584, 24)},
                                           CoverCase{"Three", 3, QRect(198, 39, 452, 24)},
                                           CoverCase{"Nine", 9, QRect(594, 39, 56, 24)},
                                           CoverCase{"Ten", 10, QRect(660, 39, 0, 24)},
                                           CoverCase{"Twelve", 12, QRect(792, 39, 0, 24)}),
                         [](const auto &info) { return std::string(info.param.name); });

// A forward of the stream "fw" of the buffer directory to a peer, with a writer of its own.
class ForwardStatusTest : public StatusTest {
protected:
  void SetUp() override {
    StatusTest::SetUp();
    stream = std::make_unique<testpeers::LocalStream>(dir.path() + "fw",
                                                      testpeers::streamHeader("fw", 3));
  }
  void TearDown() override {
    form.reset(); // the forwards go first
    stream.reset();
    StatusTest::TearDown();
  }
  uforward::TForwThread *addForward(uint16_t port = 5000) {
    auto *forward = new uforward::TForwThread("fw", peerAddress(2), port);
    uforward::ADDUDPFORW(forward, uforward::FINDUDPFORW());
    return forward;
  }
  std::unique_ptr<testpeers::LocalStream> stream;
};

TEST_F(ForwardStatusTest, TheForwardCoverMovesWithTheForwardSlots) {
  for (int i = 0; i < 3; ++i)
    addForward();
  tick();
  EXPECT_EQ(form->Memo2->geometry(), QRect(198, 64, 452, 24));
  EXPECT_EQ(form->rgForw->title(), "Data out:");
}

TEST_F(ForwardStatusTest, TheSelectedSlotsShowTheirCountersAndNoSelectionShowsNothing) {
  testpeers::fillInputs(1);
  uthreadin::TUdpInThread *input = uforward::UDPINS[1];
  input->NRECV = 12;
  input->POSWR = 34;
  input->D0 = -7;
  uforward::TForwThread *forward = addForward();
  forward->NSAMPLES.store(25);
  forward->POS.store(99);
  form->rgUdpIn->setItemIndex(0);
  form->rgForw->setItemIndex(0);
  tick();
  EXPECT_EQ(form->lbRecvBuf->text(), "12");
  EXPECT_EQ(form->ProgressBar2->value(), 34);
  EXPECT_EQ(form->Label1->text(), "-7");
  EXPECT_EQ(form->lbIpPort->text(), "25");
  EXPECT_EQ(form->ProgressBar1->value(), 99);

  form->rgUdpIn->setItemIndex(-1);
  form->rgForw->setItemIndex(-1);
  tick();
  EXPECT_EQ(form->lbRecvBuf->text(), "");
  EXPECT_EQ(form->ProgressBar2->value(), 0);
  EXPECT_EQ(form->Label1->text(), "-7"); // kept
  EXPECT_EQ(form->lbIpPort->text(), "");
  EXPECT_EQ(form->ProgressBar1->value(), 0);
}

TEST_F(ForwardStatusTest, TheSlotGroupsCaptionTheSelectedSlot) {
  testpeers::fillInputs(1);
  addForward(4809);
  form->rgUdpIn->item(0)->click(); // as the user selects it
  EXPECT_EQ(form->rgUdpIn->title().toStdString(), "Data in: port 4801 -> " + dir.path() + "s01");
  form->rgForw->item(0)->click();
  EXPECT_EQ(form->rgForw->title().toStdString(),
            "Data out: " + dir.path() + "fw -> 10.77.0.2:4809");
  form->rgUdpIn->item(3)->click();
  EXPECT_EQ(form->rgUdpIn->title(), "Data in: ");
  form->rgForw->item(1)->click();
  EXPECT_EQ(form->rgForw->title(), "Data out:");
}

TEST_F(StatusTest, ACaptionShowsAStreamNameWithPercentSignsAsItIs) {
  uforward::ADDUDPIN(
      new uthreadin::TUdpInThread(testtransport::offerHeader("a%1%2"), peerAddress(2), 4801), 1);
  form->rgUdpIn->item(0)->click();
  EXPECT_EQ(form->rgUdpIn->title().toStdString(), "Data in: port 4801 -> " + dir.path() + "a%1%21");
}

TEST_F(StatusTest, TheClockLabelShowsTheLow24BitsOfTheBusClock) {
  const uint32_t before = ulflib::DS_TIMESTAMPMS() & 0xFFFFFF;
  tick();
  const uint32_t after = ulflib::DS_TIMESTAMPMS() & 0xFFFFFF;
  const uint32_t shown = form->Label8->text().toUInt();
  if (before <= after) { // not across a wrap of the 24 bits
    EXPECT_GE(shown, before);
    EXPECT_LE(shown, after);
  }
}

struct OwnAddressCase {
  const char *name;
  std::vector<std::string> own;
  std::string caption;
  std::string myip;
};

void PrintTo(const OwnAddressCase &c, std::ostream *os) { *os << c.name; }

// A window whose own address is not learnt yet.
class OwnAddressTest : public testpeers::PeerTest,
                       public ::testing::WithParamInterface<OwnAddressCase> {
protected:
  bool learnOwnAddress() const override { return false; }
};

TEST_P(OwnAddressTest, TheOneShotTimerEntersTheOwnAddressesAndShowsThem) {
  const OwnAddressCase &c = GetParam();
  ucontrol::IPLIST = c.own;
  ucontrol::SETIP = "10.77.0.5"; // the echo came from here
  form->Timer2->start();
  form->Timer2Timer();
  EXPECT_FALSE(form->Timer2->isActive());
  EXPECT_EQ(form->windowTitle().toStdString(), c.caption);
  EXPECT_EQ(ucontrol::MYIP, c.myip);
  EXPECT_EQ(items(form->cbIps)[0], c.myip);
  EXPECT_EQ(form->cbIps->count(), 2);
  EXPECT_EQ(ucontrol::NCONN, 2);
}

INSTANTIATE_TEST_SUITE_P(Lists, OwnAddressTest,
                         ::testing::Values(OwnAddressCase{"LoopbackFirst",
                                                          {"127.0.0.1", "10.9.9.9"},
                                                          "Tidelink:   10.77.0.5  10.9.9.9",
                                                          "10.77.0.5"},
                                           OwnAddressCase{"HostNameOnLoopback",
                                                          {"127.0.1.1", "10.9.9.9"},
                                                          "Tidelink:   10.77.0.5  10.9.9.9",
                                                          "10.77.0.5"},
                                           OwnAddressCase{"LanFirst",
                                                          {"10.9.9.8", "10.9.9.9"},
                                                          "Tidelink:   10.9.9.8  10.9.9.9",
                                                          "10.9.9.8"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(StatusTest, ListenStartsOneMoreManualListenerAtEveryPress) {
  form->edBufferDir->setText("/tmp/");
  form->edListen->setText("4444");
  form->Button1Click();
  uthreadin::TUdpInThread *first = utide::INUDP;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->SBUF, "/tmp/incoming-356");
  EXPECT_EQ(first->PORTIN, 4444);
  form->edListen->setText("4445");
  form->Button1Click();
  EXPECT_NE(utide::INUDP, first);
  EXPECT_EQ(utide::INUDP->PORTIN, 4445);
  EXPECT_EQ(uthreadin::LISTENERS.size(), 2u);
  EXPECT_TRUE(logHas("in:bind 0.0.0.0:4444"));
  EXPECT_TRUE(logHas("listening to port 4444"));
  EXPECT_TRUE(logHas("listening to port 4445"));
  EXPECT_EQ(form->FSTATUSTEXT, "listening to port 4445");
  EXPECT_EQ(uforward::NUDPINS, 0); // not a slot

  // A port that a listener holds already is not listened to again: its stream has a writer.
  form->Button1Click();
  EXPECT_TRUE(logHas("Listen refused: this relay writes /tmp/incoming-355 already"));
  EXPECT_EQ(testpeers::logCount("listening to port 4445"), 1);
  EXPECT_EQ(uthreadin::LISTENERS.size(), 2u);

  // A port that something else holds cannot be bound: the error dialog says so.
  platform::TUDPBlockSocket taken;
  taken.Bind("0.0.0.0", "4446");
  ASSERT_EQ(taken.LastError(), 0);
  form->edListen->setText("4446");
  EXPECT_THROW(form->Button1Click(), urelaybase::CreateError);
  EXPECT_EQ(uthreadin::LISTENERS.size(), 2u);
}

class BadListenPort : public StatusTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(BadListenPort, IsAConversionErrorAndStartsNothing) {
  form->Memo1->clear();
  form->edListen->setText(GetParam());
  EXPECT_THROW(form->Button1Click(), platform::ConvertError);
  EXPECT_TRUE(uthreadin::LISTENERS.empty());
  EXPECT_EQ(form->Memo1->toPlainText(), "");
}

INSTANTIATE_TEST_SUITE_P(Texts, BadListenPort,
                         ::testing::Values("44a4", "", " 4444", "0", "-1", "65536", "70000"),
                         [](const auto &info) { return "Row" + std::to_string(info.index); });

struct ApplyCase {
  const char *name;
  const char *stream;
  const char *target;
  std::string request;
  std::string smmf;
};

void PrintTo(const ApplyCase &c, std::ostream *os) { *os << c.name; }

class ApplyTest : public StatusTest, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(ApplyTest, BroadcastsTheSendRequest) {
  const ApplyCase &c = GetParam();
  form->cbMMFs->setEditText(c.stream);
  form->cbIps->setEditText(c.target);
  form->Button5Click();
  EXPECT_EQ(uforward::SMMF, c.smmf);
  EXPECT_TRUE(control.await(c.request));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ApplyTest,
    ::testing::Values(ApplyCase{"AStream", "eeg.#", "10.77.0.2", "*10.77.0.1>10.77.0.2:eeg", "eeg"},
                      ApplyCase{"NoStream", "", "10.77.0.2", "*10.77.0.1>10.77.0.2:", ""},
                      ApplyCase{"ShortText", "a", "10.77.0.2", "*10.77.0.1>10.77.0.2:", ""},
                      ApplyCase{"NoTarget", "eeg.#", "", "*10.77.0.1>:eeg", "eeg"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
