// Forward threads in a simulated host: a real stream on the bus, a real socket as the peer.
#include "relay/uforward.h"

#include "core/ulflib.h"

#include "relay/urelaybase.h"

#include "tests/relay/recordingview.h"
#include "tests/relay/transport.h"

#include <QElapsedTimer>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using dataformat::TDataArray;
using testtransport::kHost;
using uforward::TForwThread;

class ForwardTest : public testtransport::ModuleTest {
protected:
  void SetUp() override {
    ModuleTest::SetUp();
    hw = ulflib::DS_OPENWRITE("/tmp/src", 0, 512);
    ASSERT_NE(hw, nullptr);
    peer.Bind(kHost, "4805");
    ASSERT_EQ(peer.LastError(), 0);
  }
  void TearDown() override {
    ulflib::DS_CLOSEWRITE(hw);
    ModuleTest::TearDown();
  }

  // The length is passed apart from NITEMS so that a test can write a record whose count and
  // length disagree.
  void write(const TDataArray &rec, std::size_t length) {
    ulflib::DS_WRITE(hw, &rec, static_cast<int32_t>(length));
  }
  void write(const TDataArray &rec) { write(rec, dataformat::storedImageBytes(rec.NITEMS)); }
  // The next datagram at the peer; "" when none comes within 5 s.
  std::string receive() { return peer.RecvPacket(5000); }

  void *hw = nullptr;
  platform::TUDPBlockSocket peer;
};

// EXIT is set first so that the wait can end, and the delete comes last so that no running thread
// uses a freed object. Counters of T must be read before this call.
void release(TForwThread *t) {
  t->EXIT.store(true);
  t->WaitFor();
  delete t;
}

// Polls a counter the forward thread stores; the thread needs no event loop.
bool waitFor(const std::atomic<int32_t> &value, int32_t wanted) {
  QElapsedTimer clock;
  clock.start();
  // Only equality ends the wait, so WANTED has to be a value at which the counter comes to rest,
  // such as the number of records written so far.
  while (value.load() != wanted) {
    if (clock.elapsed() > 10000)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST_F(ForwardTest, EachRecordGoesAsOneDatagramOfItsStoredImageStampedWithTheSendTime) {
  void *later = ulflib::DS_OPENREAD("/tmp/src"); // a reader that reads after the send
  auto *t = new TForwThread("src", kHost, 4805);
  EXPECT_EQ(t->SSTREAM, "/tmp/src");
  EXPECT_EQ(view->status, "Forwarding src");
  EXPECT_TRUE(view->logged("out:bind:255.255.255.255:4805"));
  EXPECT_EQ(t->UDPOUT->SOCK->RemoteAddress(), kHost);
  EXPECT_EQ(t->UDPOUT->SOCK->RemotePort(), 4805);
  for (int32_t n : {5, 0, 641, 2}) {
    const TDataArray rec = testtransport::record(n, n + 1);
    const auto before = static_cast<int32_t>(ulflib::DS_TIMESTAMPMS());
    write(rec);
    const std::string datagram = receive();
    const auto after = static_cast<int32_t>(ulflib::DS_TIMESTAMPMS());
    ASSERT_EQ(datagram.size(), 128u + 4 * static_cast<std::size_t>(n));
    TDataArray sent{};
    std::memcpy(&sent, datagram.data(), datagram.size());
    EXPECT_GE(sent.TIMECORRECTION, before);
    EXPECT_LE(sent.TIMECORRECTION, after);
    TDataArray expected = rec;
    expected.TIMECORRECTION = sent.TIMECORRECTION;
    EXPECT_EQ(std::memcmp(&sent, &expected, datagram.size()), 0);
    // The stamp is in the bus's record: a later reader sees it.
    TDataArray seen{};
    ASSERT_EQ(ulflib::DS_READ(later, &seen), datagram.size());
    EXPECT_EQ(seen.TIMECORRECTION, sent.TIMECORRECTION);
  }
  EXPECT_TRUE(waitFor(t->NSAMPLES, 4)); // counted right after the send
  release(t);
  for (const std::string &line : view->lines)
    EXPECT_EQ(line.rfind("out:close:", 0), std::string::npos) << line;
  ulflib::DS_CLOSEREAD(later);
}

TEST_F(ForwardTest, ARecordWithACountOutsideItsLimitsOrPastItsLengthIsNotSent) {
  auto *t = new TForwThread("src", kHost, 4805);
  TDataArray tooMany = testtransport::record(5, 1);
  tooMany.NITEMS = 642;
  write(tooMany, sizeof tooMany);
  TDataArray negative = testtransport::record(5, 2);
  negative.NITEMS = -1;
  write(negative, 128);
  write(testtransport::record(5, 3), 128); // 5 values announced, none written
  const TDataArray marker = testtransport::record(1, 4);
  write(marker);
  const std::string datagram = receive();
  ASSERT_EQ(datagram.size(), 132u);
  EXPECT_EQ(std::memcmp(datagram.data() + 8, reinterpret_cast<const char *>(&marker) + 8, 124), 0);
  EXPECT_TRUE(waitFor(t->NSAMPLES, 1));
  release(t);
}

TEST_F(ForwardTest, TheTailPositionIsSampledEveryTwentyRecords) {
  auto *t = new TForwThread("src", kHost, 4805);
  for (int32_t round = 1; round <= 2; ++round) {
    for (int i = 0; i < 19; ++i)
      write(testtransport::record(2, i));
    ASSERT_TRUE(waitFor(t->NSAMPLES, 20 * round - 1));
    EXPECT_EQ(t->POS.load(), 20 * (round - 1));
    write(testtransport::record(2, 19));
    ASSERT_TRUE(waitFor(t->NSAMPLES, 20 * round));
    EXPECT_EQ(t->POS.load(), 20 * round);
  }
  release(t);
}

TEST_F(ForwardTest, ABurstLargerThanOneBurstArrivesWholeAndInOrder) {
  for (auto pacing : {uforward::Pacing::Paced, uforward::Pacing::Unpaced}) {
    peer.SetRecvBufferSize(4 << 20);
    auto *t = new TForwThread("src", kHost, 4805, pacing);
    for (int i = 0; i < 2000; ++i)
      write(testtransport::record(1, i));
    for (int i = 0; i < 2000; ++i) {
      const std::string datagram = receive();
      ASSERT_EQ(datagram.size(), 132u);
      TDataArray sent{};
      std::memcpy(&sent, datagram.data(), datagram.size());
      ASSERT_EQ(sent.BUF[0], i * 100000);
    }
    EXPECT_TRUE(waitFor(t->NSAMPLES, 2000));
    release(t);
  }
}

TEST_F(ForwardTest, WithoutAReadHandleThereIsNoThreadAndNoSender) {
  std::vector<void *> handles;
  while (void *rh = ulflib::DS_OPENREAD("/tmp/src"))
    handles.push_back(rh);
  EXPECT_THROW(TForwThread("src", kHost, 4805), urelaybase::CreateError);
  EXPECT_EQ(view->status, "Out of read handles");
  for (const std::string &line : view->lines)
    EXPECT_EQ(line.rfind("out:bind:", 0), std::string::npos) << line;
  for (void *rh : handles)
    ulflib::DS_CLOSEREAD(rh);
}

// A view without a window that writes RECORDS records into the stream of HW at the moment the
// forward thread's sender logs its bind: the thread's read handle is open then, and its body has
// not started, so that every record waits when its first burst begins.
class PreloadingView : public testrelayview::RecordingView {
public:
  PreloadingView(void *hw, int32_t records) : hw_(hw), records_(records) {}
  void SHOWMSG(const std::string &text) override {
    RecordingView::SHOWMSG(text);
    if (text.rfind("out:bind:", 0) != 0)
      return;
    for (int32_t n = 1; n <= records_; ++n) {
      const TDataArray rec = testtransport::record(1, n);
      ulflib::DS_WRITE(hw_, &rec, static_cast<int32_t>(dataformat::storedImageBytes(1)));
    }
  }

private:
  void *hw_;
  int32_t records_;
};

// The pace shows in the send stamps the thread writes into the bus records: a pause of 1 ms or
// more lies between two records exactly where their stamps must differ, after the 1st, 9th,
// 17th ... record and after each burst of 901. Only pauses are asserted, never their length.
TEST(ForwardPacing, APauseFollowsEveryEighthRecordAndEveryBurstOf901) {
  testtransport::startRelayModules();
  constexpr int32_t kRecords = 4000; // four whole bursts and a part, within the ring
  void *hw = ulflib::DS_OPENWRITE("/tmp/paced", 0, 512);
  ASSERT_NE(hw, nullptr);
  void *rh = ulflib::DS_OPENREAD("/tmp/paced");
  ASSERT_NE(rh, nullptr);
  {
    PreloadingView view(hw, kRecords);
    auto *t = new TForwThread("paced", kHost, 4806);
    ASSERT_TRUE(waitFor(t->NSAMPLES, kRecords));
    release(t);
  }
  std::vector<int32_t> stamps(1); // stamps[n]: the send stamp of record n
  for (const testtransport::Read &r : testtransport::readAll(rh))
    stamps.push_back(r.rec.TIMECORRECTION);
  ASSERT_EQ(stamps.size(), static_cast<std::size_t>(kRecords + 1));
  for (int32_t n = 1; n < kRecords; ++n) {
    if (n % 8 == 1) {
      EXPECT_GT(stamps[n + 1], stamps[n]) << "no pause after record " << n;
    }
    if (n % 901 == 0) {
      EXPECT_GT(stamps[n + 1], stamps[n]) << "no pause after the burst ending at record " << n;
    }
  }
  ulflib::DS_CLOSEREAD(rh);
  ulflib::DS_CLOSEWRITE(hw);
  std::remove("/tmp/paced.#");
}

} // namespace
