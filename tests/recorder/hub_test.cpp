// The recorder's hub list: its header merge, its timer, its drags and how it shows a refusal (the
// reasons of the member rule are in ureelmerge_test.cpp). Drags are the window's own drag events,
// sent to its drop targets.
#include "core/ulflib.h"
#include "core/uxmlutils.h"

#include "lumenflow/lumen_flow.h"

#include "recorder/ureelkeeper.h"

#include "tests/recorder/recorder_support.h"

#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace ureelkeeper;
using rectest::dragAccepted;
using rectest::dropOn;
using rectest::exists;
using rectest::fileText;
using rectest::RecorderTest;
using rectest::touch;

namespace {

using Area = std::array<char, DS_HEADER_AREA_SIZE>;

// Copies the whole header area by value, so the result outlives the handle, and a comparison also
// covers the bytes behind the text's closing zero. AREA must have DS_HEADER_AREA_SIZE readable
// bytes.
Area snapshot(const char *area) {
  Area a{};
  std::memcpy(a.data(), area, a.size());
  return a;
}

char *hubArea() { return ulflib::DS_GETXMLPTR(HWLF); }

std::string attr(const pugi::xml_document *doc, const std::string &node, const std::string &name) {
  return uxmlutils::GETNODEATTRIBUTE(doc, node, name);
}

// One entry per child of sample_data in document order, which is the order the members were added;
// a child without items gives an empty string.
std::vector<std::string> childItems(const pugi::xml_document *doc) {
  std::vector<std::string> items;
  for (const pugi::xml_node c : uxmlutils::GETNODE(doc, "sample_data").children())
    items.push_back(c.attribute("items").value());
  return items;
}

} // namespace

// ---- the hub list ----

class HubTest : public RecorderTest {};

TEST_F(HubTest, WorkedExampleMergesTwoMembers) {
  rectest::Source eeg1("eeg1", 2, 500); // 3 values: items 5, bytes 20
  rectest::Source eeg2("eeg2", 4, 500); // 5 values: items 7, bytes 28
  TForm3 &f = makeForm();
  select("eeg1.#");
  f.BitBtn3->click();
  ASSERT_TRUE(dialogs->errors.empty()) << dialogs->errors[0];
  ASSERT_EQ(f.lbLumenflow->count(), 1);
  EXPECT_EQ(f.lbLumenflow->item(0)->text().toStdString(), "eeg1.#");
  ASSERT_EQ(f.lbLumenflowHandles.size(), 1u);
  ASSERT_NE(f.lbLumenflowHandles[0], nullptr);
  const char *member1 = ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(f.lbLumenflowHandles[0]));
  EXPECT_EQ(snapshot(hubArea()), snapshot(member1)) << "the first member's 4096 bytes, unchanged";
  EXPECT_EQ(fileText(kHubInspectionFile), uxmlutils::writerText(uxmlutils::DOCNEW.get()));
  EXPECT_EQ(fileText(kHubInspectionFile).substr(0, 11), "\n<lumenflow");
  EXPECT_TRUE(f.TimerLF->isActive());
  EXPECT_TRUE(SDRAG.empty());

  select("eeg2.#");
  // The header is copied through a separate handle, opened and closed before the addition, so the
  // later comparison shows whether merging wrote into the member's area.
  dataformat::LFHANDLE probe = ulflib::DS_OPENREAD("/tmp/eeg2");
  const Area member2Before = snapshot(ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(probe)));
  ulflib::DS_CLOSEREAD(probe);
  f.BitBtn3Click();
  ASSERT_EQ(f.lbLumenflow->count(), 2);
  const char *member2 = ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(f.lbLumenflowHandles[1]));
  const auto hub = uxmlutils::STRTOXML(hubArea());
  EXPECT_EQ(attr(hub.get(), "", "bytes"), "168");
  EXPECT_EQ(attr(hub.get(), "", "sampling_rate"), "500");
  // The sums of both members: 20 + 28 = 48 bytes here, and 5 + 7 = 12 items below.
  EXPECT_EQ(attr(hub.get(), "sample_data", "bytes"), "48");
  EXPECT_EQ(attr(hub.get(), "sample_data", "items"), "12");
  EXPECT_EQ(childItems(hub.get()), (std::vector<std::string>{"5", "7"}));
  // The area holds the compact text and one zero byte.
  char compact[DS_HEADER_AREA_SIZE];
  const int32_t n = uxmlutils::XMLTOSTR(hub.get(), compact, sizeof compact);
  // The left string ends at the area's first zero byte, so equality also places that zero directly
  // behind the n compact characters.
  EXPECT_EQ(std::string(hubArea()), std::string(compact, static_cast<std::size_t>(n)));
  EXPECT_EQ(snapshot(member2), member2Before) << "the second member's header is only read";

  f.TimerLFTimer();
  // Three of each member's items are no data channels: (5 - 3) + (7 - 3) = 6, not 12 - 3 = 9.
  EXPECT_EQ(f.EditChNmb->text().toStdString(), "6");
  EXPECT_EQ(f.leLF_freq->text().toStdString(), "500");
  // The hub timer runs by itself and fills the hub stream.
  EXPECT_TRUE(rectest::waitUntil([&] { return f.ProgressBar3->value() > 50; }, 3000));
}

TEST_F(HubTest, TheSameStreamTwiceGivesTwoMembers) {
  rectest::Writer a("a", rectest::header(500, {5}));
  TForm3 &f = makeForm();
  select("a.#");
  f.BitBtn3Click();
  select("a.#");
  f.BitBtn3Click();
  ASSERT_EQ(f.lbLumenflowHandles.size(), 2u);
  // Each addition has its own handle, so a stream that is already a member is not treated as a
  // duplicate.
  EXPECT_NE(f.lbLumenflowHandles[0], f.lbLumenflowHandles[1]);
  const auto hub = uxmlutils::STRTOXML(hubArea());
  EXPECT_EQ(childItems(hub.get()), (std::vector<std::string>{"5", "5"}));
  EXPECT_EQ(attr(hub.get(), "sample_data", "items"), "10");
}

TEST_F(HubTest, AnAdditionWithNoNamePendingRewritesTheInspectionFile) {
  rectest::Writer a("a", rectest::header(500, {5}));
  TForm3 &f = makeForm();
  select("a.#");
  f.BitBtn3Click();
  ::unlink(kHubInspectionFile);
  f.lbStreams->clearSelection();
  // With the file just deleted, finding it again proves that this click wrote it, while both
  // counts stay at 1: nothing was merged a second time.
  f.BitBtn3Click();
  EXPECT_EQ(f.lbLumenflow->count(), 1);
  EXPECT_TRUE(exists(kHubInspectionFile));
  EXPECT_EQ(uxmlutils::GETSTREAMCOUNT(), 1);
}

TEST_F(HubTest, TheHubListTakesDragsFromEverywhereButItself) {
  TForm3 &f = makeForm();
  // The flag starts as the opposite of each expected answer, so both calls must write it: the
  // first turns true into false, the second false into true.
  bool accept = true;
  f.lbLumenflowDragOver(f.lbLumenflow, accept);
  EXPECT_FALSE(accept);
  f.lbLumenflowDragOver(f.lbStreams, accept);
  EXPECT_TRUE(accept);
  EXPECT_FALSE(dragAccepted(f.lbLumenflow->viewport(), f.lbLumenflow));
  EXPECT_TRUE(dragAccepted(f.lbLumenflow->viewport(), f.lbStreams));
  EXPECT_TRUE(dragAccepted(f.lbLumenflow->viewport(), f.GroupBox4));
  // A drag from the hub list names the hub stream.
  f.lbLumenflowStartDrag();
  EXPECT_EQ(SDRAG, kHubFile);
}

TEST_F(HubTest, DropFromTheStreamListAddsAMember) {
  rectest::Writer a("a", rectest::header(500, {5}));
  TForm3 &f = makeForm();
  select("a.#");
  // The start of the drag must follow the selection and precede the drop, which takes the pending
  // name and leaves none.
  f.lbStreamsStartDrag();
  dropOn(f.lbLumenflow->viewport(), f.lbStreams);
  EXPECT_EQ(f.lbLumenflow->count(), 1);
  EXPECT_TRUE(SDRAG.empty());
}

TEST_F(HubTest, RecordingTheHubSelectsTheHubStream) {
  rectest::Writer a("a", rectest::header(500, {5}));
  rectest::Writer b("b", rectest::header(500, {7}));
  TForm3 &f = makeForm();
  f.BitBtn2Click(); // an empty hub list, nothing pending
  EXPECT_EQ(HRREC, nullptr);
  select("a.#");
  f.BitBtn3Click();
  select("b.#");
  f.BitBtn3Click();
  f.BitBtn2->click();
  ASSERT_NE(HRREC, nullptr);
  EXPECT_EQ(f.gbOpenFile->title().toStdString(), "Reading from /tmp/Lumenflow");
  // Read before the timer's handler runs, the box treats the hub like a single stream: 5 + 7 = 12
  // items, less 3. The handler then overwrites it with the count taken per member.
  EXPECT_EQ(f.EditChNmb->text().toStdString(), "9"); // the hub's items - 3
  EXPECT_EQ(f.EditSRate->text().toStdString(), "500");
  f.TimerLFTimer();
  EXPECT_EQ(f.EditChNmb->text().toStdString(), "6"); // the members' data channels: 2 + 4
}

TEST_F(HubTest, TheHubTimerShowsNoChannelsItCannotCountAndStillMerges) {
  rectest::Writer a("a", rectest::header(500, {5}));
  rectest::Writer bad("bad",
                      "<lumenflow sampling_rate=\"500\"><sample_data items=\"x\"/></lumenflow>");
  TForm3 &f = makeForm();
  select("a.#");
  f.BitBtn3Click();
  select("bad.#");
  f.BitBtn1->click(); // refused; the module document now holds that header
  ASSERT_EQ(dialogs->errors.size(), 1u);
  // Taken after the refusal, so that only the steps below can move the position. The one write to
  // a must advance the hub by one, modulo DS_CAPACITY because the position may wrap to 0.
  const uint32_t before = ulflib::DS_WRITEPOS(HWLF);
  a.write({0, 1, 2}, 1000);
  f.TimerLFTimer();
  EXPECT_TRUE(f.EditChNmb->text().isEmpty());
  EXPECT_EQ(ulflib::DS_WRITEPOS(HWLF), (before + 1) % DS_CAPACITY) << "the merge step ran";
  EXPECT_TRUE(dialogs->errors.size() == 1u) << "the timer raises no dialog";
}

// One refused addition: the streams made, the members added first, the one refused, and why.
struct RefusedMember {
  // Also becomes the last part of the test's name, so it must be unique and hold only letters,
  // digits and underscores.
  const char *name;
  std::vector<std::pair<std::string, std::string>>
      streams; // name, header ("" for a file that is no stream)
  // List items with their .# ending, unlike the bare names in streams; one may repeat, each time
  // as another member.
  std::vector<std::string> before;
  std::string refused;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace;
// failures then print the row's name instead of its raw bytes.
void PrintTo(const RefusedMember &row, std::ostream *os) { *os << row.name; }

class HubRefusalTest : public RecorderTest, public testing::WithParamInterface<RefusedMember> {};

TEST_P(HubRefusalTest, ChangesNothingOfTheHubAndSaysWhy) {
  const RefusedMember &row = GetParam();
  std::vector<std::unique_ptr<rectest::Writer>> writers;
  for (const auto &[name, text] : row.streams) {
    if (text.empty())
      touch("/tmp/" + name + ".#");
    else
      writers.push_back(std::make_unique<rectest::Writer>(name, text));
  }
  TForm3 &f = makeForm();
  for (const std::string &item : row.before) {
    SDRAG = item;
    f.lbLumenflowDragDrop();
  }
  // Stops here if a setup member was itself refused: the snapshots below must describe a hub with
  // exactly these members.
  ASSERT_EQ(f.lbLumenflowHandles.size(), row.before.size());
  const Area hub = snapshot(hubArea());
  const std::string inspection = fileText(kHubInspectionFile);
  const bool timer = f.TimerLF->isActive();
  select(row.refused);
  f.BitBtn3->click();
  // Exactly one dialog also means that the setup raised none.
  ASSERT_EQ(dialogs->errors.size(), 1u);
  EXPECT_NE(dialogs->errors[0].find("Cannot add " + row.refused + " to the hub: "),
            std::string::npos)
      << dialogs->errors[0];
  EXPECT_NE(dialogs->errors[0].find(row.message), std::string::npos) << dialogs->errors[0];
  EXPECT_EQ(f.lbLumenflow->count(), static_cast<int>(row.before.size()));
  EXPECT_EQ(f.lbLumenflowHandles.size(), row.before.size());
  EXPECT_EQ(snapshot(hubArea()), hub);
  EXPECT_EQ(fileText(kHubInspectionFile), inspection);
  EXPECT_EQ(f.TimerLF->isActive(), timer);
  EXPECT_TRUE(SDRAG.empty());
}

// An ordinary member of 5 items, for rows whose refusal must come from something else.
const std::string kPlain5 = rectest::header(500, {5});

// Each row reaches one refusal. NoReadHandle offers a file made by touch. EleventhMember adds one
// stream ten times, as repeats count, and the next is one too many. FirstMemberPastMaxValues needs
// no earlier member: 700 items in one header are enough. HeaderPast4096 uses a header that is
// accepted alone, yet no longer fits once a second copy is merged in.
INSTANTIATE_TEST_SUITE_P(
    Rows, HubRefusalTest,
    testing::Values(
        RefusedMember{
            "NoReadHandle", {{"a", kPlain5}, {"bad", ""}}, {"a.#"}, "bad.#", "no read handle"},
        RefusedMember{"EleventhMember",
                      {{"a", kPlain5}},
                      {"a.#", "a.#", "a.#", "a.#", "a.#", "a.#", "a.#", "a.#", "a.#", "a.#"},
                      "a.#",
                      "at most 10 streams"},
        RefusedMember{"FirstMemberPastMaxValues",
                      {{"huge", rectest::header(500, {700})}},
                      {},
                      "huge.#",
                      "641 values"},
        RefusedMember{"HeaderPast4096",
                      {{"wide", rectest::wideHeader()}},
                      {"wide.#"},
                      "wide.#",
                      "4096-byte header area"}),
    [](const testing::TestParamInfo<RefusedMember> &info) { return std::string(info.param.name); });
