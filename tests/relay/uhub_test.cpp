// The relay's hub list in a simulated host (its own /tmp, where the relay hosts the hub): members
// taken by a drop or the arrow button, the hub header merge and its dump, the merge timer, the
// drag handlers, and a refused member shown with one log line and nothing of the hub changed (the
// reasons of the member rule are in urelaymerge_test.cpp).
#include "core/ulflib.h"
#include "core/usyncstream.h"
#include "core/uxmlutils.h"

#include "relay/utide.h"

#include "tests/relay/peers.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testpeers::LocalStream;
using testpeers::streamHeader;
using testtransport::fileText;

const std::string kDump = "/tmp/lumenflow.xml";

// The text ends at the first zero byte, so this does not show what lies behind it; tests that need
// the whole area take DS_HEADER_AREA_SIZE bytes.
std::string hubHeader() { return ulflib::DS_GETXMLPTR(utide::HWLF); }

// The indented form of the header text X, as the dump holds it.
std::string indented(const std::string &x) {
  return uxmlutils::writerText(uxmlutils::STRTOXML(x).get());
}

// A header whose "sample_data" counts BYTES, with one constituent stream named after the stream.
std::string headerWithBytes(const std::string &name, const std::string &bytes,
                            const std::string &extra = "") {
  return "<info bytes=\"168\" sampling_rate=\"500\"><stream name=\"" + name +
         "\"/><sample_data bytes=\"" + bytes + "\" items=\"10\"><" + name + " items=\"10\"" +
         extra + "/></sample_data><items value=\"10\"/></info>";
}

// Read handles this process can still take.
int freeReadHandles() { return testsupport::freeReadHandles("/tmp/handle-probe"); }

class HubTest : public testpeers::PeerTest {
protected:
  void SetUp() override {
    PeerTest::SetUp();
    ASSERT_NE(utide::HWLF, nullptr) << "the relay must host the hub";
    form->Timer1->stop();
    std::error_code ignored;
    fs::remove(kDump, ignored);
  }
  void TearDown() override {
    PeerTest::TearDown();
    // The members' handles, like the hub's, end with the process.
    for (void *rh : members)
      ulflib::DS_CLOSEREAD(rh);
    streams.clear();
    std::error_code ignored;
    fs::remove(kDump, ignored);
  }

public:
  // The vector holds pointers, so a returned reference stays valid when later streams make the
  // vector grow; the merge timer test uses two at once.
  LocalStream &stream(const std::string &name, const std::string &header) {
    streams.push_back(std::make_unique<LocalStream>("/tmp/" + name, header));
    return *streams.back();
  }
  // A drop of the buffer file NAME on the hub list, as a drag from the local stream list makes it.
  void drop(const std::string &name) {
    utide::SDRAG = name;
    form->lbLumenflowDragDrop();
    // A plain assignment is enough, because the window's list still has the handles of the earlier
    // drops.
    members = form->lbLumenflowHandles;
  }

protected:
  std::vector<std::string> hubList() const {
    std::vector<std::string> out;
    for (int i = 0; i < form->lbLumenflow->count(); ++i)
      out.push_back(form->lbLumenflow->item(i)->text().toStdString());
    return out;
  }

  std::vector<std::unique_ptr<LocalStream>> streams;
  std::vector<void *> members;
};

TEST_F(HubTest, TheFirstMemberGivesTheHubItsHeaderAndStartsTheMerge) {
  const std::string a = streamHeader("a", 5);
  stream("a", a);
  drop("a.#");
  EXPECT_EQ(hubList(), std::vector<std::string>{"a.#"});
  ASSERT_EQ(form->lbLumenflowHandles.size(), 1u);
  EXPECT_EQ(std::string(ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(form->lbLumenflowHandles[0]))), a);
  EXPECT_EQ(std::memcmp(ulflib::DS_GETXMLPTR(utide::HWLF),
                        ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(form->lbLumenflowHandles[0])),
                        DS_HEADER_AREA_SIZE),
            0);
  EXPECT_TRUE(form->TimerLF->isActive());
  EXPECT_TRUE(utide::SDRAG.empty());
  EXPECT_EQ(fileText(kDump), indented(a));
}

TEST_F(HubTest, AFurtherMemberIsMergedIntoTheHubHeader) {
  stream("a", headerWithBytes("a", "40"));
  stream("b", "<info bytes=\"156\" sampling_rate=\"500\"><stream name=\"b\"/><sample_data "
              "bytes=\"28\" items=\"7\">"
              "<b items=\"7\"><c/></b></sample_data><items value=\"7\"/></info>");
  drop("a.#");
  drop("b.#");
  const std::string merged =
      "<info bytes=\"168\" sampling_rate=\"500\"><stream name=\"a\"/><sample_data bytes=\"68\" "
      "items=\"17\"><a items=\"10\"/><b items=\"7\"><c/></b></sample_data><items "
      "value=\"17\"/></info>";
  EXPECT_EQ(hubHeader(), merged);
  EXPECT_EQ(hubList(), (std::vector<std::string>{"a.#", "b.#"}));
  EXPECT_EQ(form->lbLumenflowHandles.size(), 2u);
  EXPECT_EQ(fileText(kDump), indented(merged));
}

TEST_F(HubTest, TheSameStreamTwiceIsTwoMembersWithTwoHandles) {
  stream("a", headerWithBytes("a", "40"));
  drop("a.#");
  drop("a.#");
  ASSERT_EQ(form->lbLumenflowHandles.size(), 2u);
  EXPECT_NE(form->lbLumenflowHandles[0], form->lbLumenflowHandles[1]);
  const auto doc = uxmlutils::STRTOXML(hubHeader());
  // Nothing is merged by name: the bytes count a twice, 40 + 40 = 80, and "sample_data" gets two
  // elements called a.
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(doc.get(), "sample_data", "bytes"), "80");
  EXPECT_EQ(uxmlutils::GETNODE(doc.get(), "sample_data").select_nodes("a").size(), 2u);
}

TEST_F(HubTest, ADropWithoutAStreamOnlyDumpsTheHubHeaderAgain) {
  stream("a", streamHeader("a", 5));
  drop("a.#");
  fs::remove(kDump);
  drop("");
  EXPECT_EQ(hubList(), std::vector<std::string>{"a.#"});
  EXPECT_EQ(fileText(kDump), indented(streamHeader("a", 5)));
}

TEST_F(HubTest, TheArrowButtonAddsTheSelectedLocalStreamAndWithoutOneDoesNothing) {
  stream("a", streamHeader("a", 5));
  form->Timer1Timer(); // lists /tmp
  form->BitBtn1Click();
  EXPECT_TRUE(hubList().empty());
  EXPECT_FALSE(fs::exists(kDump));

  const auto found = form->lbLocStrm->findItems("a.#", Qt::MatchExactly);
  ASSERT_EQ(found.size(), 1);
  form->lbLocStrm->setCurrentItem(found.first());
  form->BitBtn1Click();
  EXPECT_EQ(hubList(), std::vector<std::string>{"a.#"});
  EXPECT_TRUE(fs::exists(kDump));
  members = form->lbLumenflowHandles;
}

TEST_F(HubTest, AMemberIsOpenedInTheBufferDirectoryOfTheBox) {
  testsupport::ScratchDir dir;
  streams.push_back(std::make_unique<LocalStream>(dir.path() + "c", streamHeader("c", 4)));
  form->edBufferDir->setText(QString::fromStdString(dir.path()));
  drop("c.#");
  ASSERT_EQ(form->lbLumenflowHandles.size(), 1u);
  EXPECT_EQ(hubHeader(), streamHeader("c", 4));
  // DIR is destroyed at the end of the test body, ahead of TearDown, so the window and the stream
  // that use it are released here.
  form.reset();
  streams.clear();
}

TEST_F(HubTest, ADragStartsFromTheLocalStreamListAndMayEndOnlyOnTheHubList) {
  form->lbLocStrm->addItem("a.#");
  form->lbLocStrm->setCurrentRow(0);
  form->lbLocStrmStartDrag();
  EXPECT_EQ(utide::SDRAG, "a.#");
  EXPECT_EQ(form->windowTitle(), "StartDrag");

  form->lbLocStrm->clearSelection();
  utide::SDRAG = "kept.#";
  form->setWindowTitle("Tidelink");
  form->lbLocStrmStartDrag();
  EXPECT_EQ(utide::SDRAG, "kept.#");
  EXPECT_EQ(form->windowTitle(), "StartDrag");

  bool accept = false;
  form->lbLumenflowDragOver(form->lbLocStrm, accept);
  EXPECT_TRUE(accept);
  EXPECT_EQ(form->windowTitle(), "DragOver");
  form->setWindowTitle("Tidelink");
  for (QObject *source : {static_cast<QObject *>(form->lbLumenflow),
                          static_cast<QObject *>(form->Memo1), static_cast<QObject *>(nullptr)}) {
    accept = true;
    form->lbLumenflowDragOver(source, accept);
    EXPECT_FALSE(accept);
  }
  EXPECT_EQ(form->windowTitle(), "Tidelink");
  utide::SDRAG.clear();
}

TEST_F(HubTest, TheMergeTimerWritesMergedRecordsIntoTheHub) {
  LocalStream &a = stream("a", streamHeader("a", 3));
  LocalStream &b = stream("b", streamHeader("b", 4));
  drop("a.#");
  drop("b.#");
  form->TimerLF->stop(); // ticks of the test only
  form->UpDown1->setValue(0);
  void *hub = ulflib::DS_OPENREAD("/tmp/Lumenflow");
  ASSERT_NE(hub, nullptr);
  dataformat::TDataArray ra = testtransport::record(3, 1), rb = testtransport::record(4, 2);
  ra.TIMESTAMPDEST = 200;
  rb.TIMESTAMPDEST = 100;
  rb.BUF[0] = 9;
  b.write(rb);
  a.write(ra);
  form->TimerLFTimer();
  dataformat::TDataArray merged{};
  ASSERT_EQ(ulflib::DS_READ(hub, &merged), static_cast<uint32_t>(sizeof(dataformat::TDataArray)));
  EXPECT_EQ(merged.NITEMS, 7);
  // The merged record as the program's start-up prepares it.
  EXPECT_EQ(merged.NMAXITEMS, dataformat::MAXITEMS);
  EXPECT_EQ(merged.ITEMSIZE, 4);
  EXPECT_EQ(merged.TIMESTAMPDEST, 200);
  EXPECT_EQ(merged.BUF[0], ra.BUF[0]);
  EXPECT_EQ(merged.BUF[2], ra.BUF[2]);
  EXPECT_EQ(merged.BUF[3], 9); // b's event slot
  EXPECT_EQ(merged.BUF[6], rb.BUF[3]);
  form->TimerLFTimer(); // shows the position after that write
  EXPECT_EQ(form->ProgressBar3->value(), static_cast<int>(ulflib::DS_WRITEPOS(utide::HWLF)));
  EXPECT_EQ(form->ProgressBar3->value(), 1);
  ulflib::DS_CLOSEREAD(hub);
}

// One member that the hub has to refuse: BEFORE brings the hub to its state, then the test drops
// MEMBER and looks for WHY in the log.
struct RefusalCase {
  const char *name;
  // Streams and members the hub has before the refused one comes.
  std::function<void(HubTest &)> before;
  std::string member; // the buffer file dropped
  std::string why;    // the end of the log line
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class HubRefusalTest : public HubTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HubRefusalTest, IsLoggedOnceAndLeavesTheHubAsItWas) {
  const RefusalCase &c = GetParam();
  c.before(*this);
  const std::vector<std::string> list = hubList();
  const std::vector<void *> handles = form->lbLumenflowHandles;
  const std::string area(ulflib::DS_GETXMLPTR(utide::HWLF), DS_HEADER_AREA_SIZE);
  const bool merging = form->TimerLF->isActive();
  const int handlesFree = freeReadHandles();
  form->Memo1->clear();

  drop(c.member);
  const std::vector<std::string> lines = testtransport::logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(c.member + " is not merged into the hub: " + c.why, 0), 0u) << lines[0];
  EXPECT_EQ(hubList(), list);
  EXPECT_EQ(form->lbLumenflowHandles, handles);
  EXPECT_EQ(std::string(ulflib::DS_GETXMLPTR(utide::HWLF), DS_HEADER_AREA_SIZE), area);
  EXPECT_EQ(form->TimerLF->isActive(), merging);
  EXPECT_EQ(freeReadHandles(), handlesFree); // the refused member's handle is closed again
  EXPECT_FALSE(fs::exists("/tmp/ghost.#"));  // nothing is made for a stream that is not there
}

// The hub with the member a (header A) and the stream b (header B), to be dropped next.
std::function<void(HubTest &)> memberThen(const std::string &a, const std::string &b) {
  return [a, b](HubTest &t) {
    t.stream("a", a);
    t.drop("a.#");
    t.stream("b", b);
  };
}

// Only the stream b with HEADER, to be the first member.
std::function<void(HubTest &)> only(const std::string &header) {
  return [header](HubTest &t) { t.stream("b", header); };
}

// A constituent stream whose child element carries an attribute of N characters.
std::string bulkyHeader(const std::string &name, std::size_t n) {
  // The attribute makes the header longer without changing its sums, so a test can choose the
  // length of the merged text to the character.
  return headerWithBytes(name, "40", " pad=\"" + std::string(n, 'p') + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Members, HubRefusalTest,
    ::testing::Values(RefusalCase{"StreamNotThere", [](HubTest &) {}, "ghost.#",
                                  "the stream /tmp/ghost gives no read handle"},
                      RefusalCase{"EleventhMember",
                                  [](HubTest &t) {
                                    t.stream("a", streamHeader("a", 3));
                                    for (int i = 0; i < 10; ++i)
                                      t.drop("a.#");
                                  },
                                  "a.#", "the hub holds at most 10 streams"},
                      RefusalCase{"FirstMemberPastTheValuesOfARecord", only(streamHeader("b", 642)),
                                  "b.#", "its records would hold more than 641 values"},
                      RefusalCase{"MergedHeaderPastTheHeaderArea",
                                  memberThen(bulkyHeader("a", 2000), bulkyHeader("b", 1991)), "b.#",
                                  "the merged header would not fit the hub's header area of 4096 "
                                  "bytes with its zero byte"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
