// The status work without a window, in a simulated host (the inputs and forwards it reports on
// hold real sockets): the listing of a scratch buffer directory, the stream lists rebuilt only
// when its count changes, the datagrams of a tick with their order, senders and pauses, the slot
// covers, as a view without a window is told them.
#include "relay/ustatus.h"

#include "core/ulflib.h"

#include "relay/uforward.h"

#include "tests/relay/transport.h"
#include "tests/support/bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A status view without a window: it keeps what the status work has it show.
class StatusView : public ustatus::TStatusView {
public:
  int32_t selectedInput() const override { return inputSlot; }
  int32_t selectedForward() const override { return forwardSlot; }
  void showClock(uint32_t ms) override { clock = ms; }
  void showStreams(const std::vector<std::string> &names) override { rebuilds.push_back(names); }
  void showInputsTaken(int32_t count) override { inputsTaken.push_back(count); }
  void showForwardsTaken(int32_t count) override { forwardsTaken.push_back(count); }
  void showInput(const std::optional<ustatus::TInputFigures> &figures) override { input = figures; }
  void showForward(const std::optional<ustatus::TForwardFigures> &figures) override {
    forward = figures;
  }

  int32_t inputSlot = 0;
  int32_t forwardSlot = 0;
  std::optional<uint32_t> clock;
  std::vector<std::vector<std::string>> rebuilds;
  std::vector<int32_t> inputsTaken;
  std::vector<int32_t> forwardsTaken;
  std::optional<ustatus::TInputFigures> input;
  std::optional<ustatus::TForwardFigures> forward;
};

// One datagram of a tick as the test compares it.
struct Datagram {
  std::string text;
  bool shared = false;
  int pauseMs = 0;
  bool operator==(const Datagram &) const = default;
};

void PrintTo(const Datagram &d, std::ostream *os) {
  *os << '"' << d.text << '"' << (d.shared ? " shared" : "") << " +" << d.pauseMs << "ms";
}

std::vector<Datagram> datagrams(const std::vector<uannounce::TMessage> &tick) {
  std::vector<Datagram> out;
  for (const uannounce::TMessage &m : tick)
    out.push_back({m.text, m.shared, static_cast<int>(m.pause.count())});
  return out;
}

const std::vector<Datagram> kAnnouncement = {{"!", true, 0}, {"!", false, 2}};

// The temporary stream is closed at the end of the statement, so the file is in the directory when
// this returns.
void touch(const std::string &path) { std::ofstream(path) << "x"; }

// The status work of one window on a scratch buffer directory, with a stream "fw" of its own
// that a forward can send.
class StatusWork : public testtransport::ModuleTest {
protected:
  void SetUp() override {
    ModuleTest::SetUp();
    view->setBufferDir(dir.path());
  }
  void TearDown() override {
    ModuleTest::TearDown(); // the forwards go first
    if (writer)
      ulflib::DS_CLOSEWRITE(writer);
  }

  // The first N names of the last listing, without the hub's buffer file.
  static std::vector<std::string> listedWithoutHub(int32_t n) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < n; ++i)
      if (ustatus::DIRMMF[static_cast<std::size_t>(i)] != ustatus::kHubFile)
        out.push_back(ustatus::DIRMMF[static_cast<std::size_t>(i)]);
    return out;
  }
  // The stream announcements of those names, in their order.
  static std::vector<Datagram> announcements(int32_t n) {
    std::vector<Datagram> out;
    for (const std::string &name : listedWithoutHub(n))
      out.push_back({"#" + name.substr(0, name.size() - 2), false, 1});
    return out;
  }

  uforward::TForwThread *addForward() {
    if (!writer)
      writer = ulflib::DS_OPENWRITE((dir.path() + "fw").c_str(), 0, 500);
    auto *forward = new uforward::TForwThread("fw", testtransport::kOther, 5000);
    uforward::ADDUDPFORW(forward, uforward::FINDUDPFORW());
    return forward;
  }

  testsupport::ScratchDir dir;
  StatusView shown;
  ustatus::TStatus status;
  void *writer = nullptr;
};

TEST_F(StatusWork, ATickAnnouncesEveryListedStreamButTheHubsThenThePeerAnnouncementOnBothPorts) {
  for (const char *name : {"eeg.#", "Lumenflow.#", "emg.#", "notes.txt"})
    touch(dir.path() + name);
  const uint32_t before = ulflib::DS_TIMESTAMPMS() & 0xFFFFFF;
  std::vector<Datagram> sent = datagrams(status.tick(shown));
  const uint32_t after = ulflib::DS_TIMESTAMPMS() & 0xFFFFFF;
  EXPECT_EQ(status.NMMFS, 3);
  const std::vector<std::string> names = listedWithoutHub(3);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"eeg.#", "emg.#"}));
  EXPECT_EQ(shown.rebuilds, std::vector<std::vector<std::string>>{names});
  std::vector<Datagram> expected = announcements(3);
  expected.insert(expected.end(), kAnnouncement.begin(), kAnnouncement.end());
  EXPECT_EQ(sent, expected);
  ASSERT_TRUE(shown.clock);
  if (before <= after) { // not across a wrap of the 24 bits
    EXPECT_GE(*shown.clock, before);
    EXPECT_LE(*shown.clock, after);
  }
}

TEST_F(StatusWork, TheListsAreRebuiltOnlyWhenTheCountChangesButTheAnnouncementsFollowEveryListing) {
  EXPECT_EQ(datagrams(status.tick(shown)), kAnnouncement);
  EXPECT_TRUE(shown.rebuilds.empty()); // the count started at 0
  touch(dir.path() + "a.#");
  touch(dir.path() + "b.#");
  status.tick(shown);
  ASSERT_EQ(shown.rebuilds.size(), 1u);
  fs::rename(dir.path() + "b.#", dir.path() + "c.#");
  const std::vector<Datagram> sent = datagrams(status.tick(shown));
  EXPECT_EQ(shown.rebuilds.size(), 1u);
  EXPECT_EQ(std::set<std::string>(shown.rebuilds[0].begin(), shown.rebuilds[0].end()),
            (std::set<std::string>{"a.#", "b.#"}));
  const std::vector<Datagram> announced(sent.begin(), sent.end() - 2);
  EXPECT_EQ(announced, announcements(2));
  EXPECT_NE(std::find(announced.begin(), announced.end(), Datagram{"#c", false, 1}),
            announced.end());
  touch(dir.path() + "d.#");
  status.tick(shown);
  ASSERT_EQ(shown.rebuilds.size(), 2u);
  EXPECT_EQ(shown.rebuilds[1].size(), 3u);
  EXPECT_EQ(status.NMMFS, 3);
}

TEST_F(StatusWork, TheListingHolds101NamesAndTheLogSaysOnceThatThereAreMore) {
  for (int i = 0; i < 103; ++i)
    touch(dir.path() + "s" + std::to_string(i) + ".#");
  const std::string cut =
      "The buffer directory holds more than 101 buffer files; the relay lists 101 of them";
  const auto logged = [&] { return std::count(view->lines.begin(), view->lines.end(), cut); };
  EXPECT_EQ(status.FINDMMFBUFFERS(), 101);
  EXPECT_EQ(status.FINDMMFBUFFERS(), 101);
  EXPECT_EQ(logged(), 1);
  for (int i = 0; i < 5; ++i)
    fs::remove(dir.path() + "s" + std::to_string(i) + ".#");
  EXPECT_EQ(status.FINDMMFBUFFERS(), 98);
  for (int i = 0; i < 5; ++i)
    touch(dir.path() + "t" + std::to_string(i) + ".#");
  EXPECT_EQ(status.FINDMMFBUFFERS(), 101);
  EXPECT_EQ(logged(), 2); // a new time the directory outgrew the list
  std::set<std::string> names(ustatus::DIRMMF.begin(), ustatus::DIRMMF.end());
  EXPECT_EQ(names.size(), 101u);
}

TEST_F(StatusWork, PositionReportsOfEveryInputAndOfTheSelectedForward) {
  testtransport::fillInputs(2);
  uforward::UDPINS[1]->POSWR = -5;
  uforward::UDPINS[2]->POSWR = 7;
  uforward::TForwThread *forward = addForward();
  forward->POS.store(99);
  const std::string in1 = uforward::UDPINS[1]->SBUF, in2 = uforward::UDPINS[2]->SBUF;
  // The stream announcements of the buffer files of the directory come first.
  const auto reports = [this] {
    const std::vector<Datagram> sent = datagrams(status.tick(shown));
    const std::vector<Datagram> announced = announcements(status.NMMFS);
    EXPECT_EQ(std::vector<Datagram>(sent.begin(),
                                    sent.begin() + static_cast<std::ptrdiff_t>(announced.size())),
              announced);
    return std::vector<Datagram>(sent.begin() + static_cast<std::ptrdiff_t>(announced.size()),
                                 sent.end());
  };
  EXPECT_EQ(reports(),
            (std::vector<Datagram>{
                {"~" + in1 + ":-5"}, {"~" + in2 + ":7"}, kAnnouncement[0], kAnnouncement[1]}));
  shown.forwardSlot = 1;
  EXPECT_EQ(reports(), (std::vector<Datagram>{{"~" + in1 + ":-5"},
                                              {"~" + in2 + ":7"},
                                              {"~" + dir.path() + "fw:99"},
                                              kAnnouncement[0],
                                              kAnnouncement[1]}));
}

TEST_F(StatusWork, TheCoversMoveOnlyWhenASlotCountChanges) {
  status.tick(shown);
  EXPECT_TRUE(shown.inputsTaken.empty()); // the counts started at 0
  EXPECT_TRUE(shown.forwardsTaken.empty());
  testtransport::fillInputs(2);
  status.tick(shown);
  status.tick(shown);
  addForward();
  status.tick(shown);
  uforward::FREEUDPIN(1);
  status.tick(shown);
  EXPECT_EQ(shown.inputsTaken, (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(shown.forwardsTaken, std::vector<int32_t>{1});
}

struct CoverCase {
  const char *name;
  int32_t occupied;
  int32_t left;
  int32_t width;
};

void PrintTo(const CoverCase &c, std::ostream *os) { *os << c.name; }

class Cover : public ::testing::TestWithParam<CoverCase> {};

// A group of the layout's width, 662 pixels, with its ten items: columns of 66 pixels.
TEST_P(Cover, LiesOverTheItemsOfTheFreeSlots) {
  const ustatus::TCover cover = ustatus::coverOf(662, 10, GetParam().occupied);
  EXPECT_EQ(cover.left, GetParam().left);
  EXPECT_EQ(cover.width, GetParam().width);
}

INSTANTIATE_TEST_SUITE_P(
    Counts, Cover,
    ::testing::Values(CoverCase{"None", 0, 0, 650}, CoverCase{"One", 1, 66, 584},
                      CoverCase{"Three", 3, 198, 452}, CoverCase{"Nine", 9, 594, 56},
                      CoverCase{"Ten", 10, 660, 0}, CoverCase{"Twelve", 12, 792, 0}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
