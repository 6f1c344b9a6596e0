// Input threads in a simulated host: real sockets, the real bus, a relay view without a window.
#include "relay/uthreadin.h"

#include "core/ulflib.h"
#include "core/uxmlutils.h"

#include "platform/convert.h"

#include "relay/urelaybase.h"

#include "tests/relay/transport.h"

#include <dirent.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

using dataformat::TDataArray;
using testtransport::kHost;
using testtransport::kOther;
using testtransport::Sender;
using uthreadin::TUdpInThread;

class InputTest : public testtransport::ModuleTest {};

// Stops and releases an input as the slot routines do.
void release(TUdpInThread *t) {
  // The flag is raised before the wait, because WaitFor returns only when the thread has ended.
  // The delete comes last, so the thread no longer uses the object when it goes.
  t->EXIT.store(1);
  t->WaitFor();
  delete t;
}

// The names in /tmp.
std::set<std::string> tmpNames() {
  // The set also holds "." and "..", and it stays empty when /tmp cannot be opened. Neither
  // matters to the caller, which compares one such set with another taken later.
  std::set<std::string> names;
  if (DIR *d = opendir("/tmp")) {
    while (dirent *e = readdir(d))
      names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

using testtransport::fileText;

// The bytes of a record's stored image, for whole-datagram comparisons.
std::string image(const TDataArray &rec, std::size_t length) {
  // Copies raw memory from the start of the record, so LENGTH must not exceed the size of
  // TDataArray. Callers pass the length the bus reported, or compare from byte 4 on to leave
  // TIMESTAMPDEST out.
  return std::string(reinterpret_cast<const char *>(&rec), length);
}

// The number in the stream name is the port less 4800: 4444 - 4800 = -356. By the same rule an
// offer on 4803 gives emg3 and one on 4805 gives emg5 in the tests further down.
TEST_F(InputTest, ManualListenerOnTheDefaultPortWritesIncomingMinus356) {
  auto *t = new TUdpInThread("incoming", 100, "", 4444);
  EXPECT_EQ(t->SBUF, "/tmp/incoming-356");
  EXPECT_EQ(t->PORTIN, 4444);
  EXPECT_EQ(t->SIP, "");
  EXPECT_TRUE(testtransport::exists("/tmp/incoming-356.#"));
  EXPECT_TRUE(view->logged("in:bind 0.0.0.0:4444"));
  // The constructor has entered the listener in LISTENERS by itself. That is why no test deletes a
  // manual listener: FREELISTENERS ends it and empties the list, and a delete here would leave a
  // dangling entry.
  ASSERT_EQ(uthreadin::LISTENERS.size(), 1u);
  EXPECT_EQ(uthreadin::LISTENERS[0], t);
  EXPECT_FALSE(testtransport::portFree(4444));
  // As the window's destroy handler stops and releases it.
  uthreadin::FREELISTENERS();
  EXPECT_TRUE(uthreadin::LISTENERS.empty());
  EXPECT_TRUE(testtransport::portFree(4444));
}

// The other socket holds 4444 for the whole test, so the constructor has to throw. The checks
// after it cover what a half-made listener could leave behind: an entry in LISTENERS, a buffer
// file, or a closing line in the log.
TEST_F(InputTest, ManualListenerThatCannotBindFailsAndLeavesNothing) {
  platform::TUDPBlockSocket taken;
  taken.Bind("0.0.0.0", "4444");
  ASSERT_EQ(taken.LastError(), 0);
  EXPECT_THROW(TUdpInThread("incoming", 100, "", 4444), urelaybase::CreateError);
  EXPECT_TRUE(uthreadin::LISTENERS.empty());
  EXPECT_FALSE(testtransport::exists("/tmp/incoming-356.#"));
  EXPECT_FALSE(view->logged("/tmp/incoming-356closed."));
  // Port 0 would listen on a port nobody knows of.
  EXPECT_THROW(TUdpInThread("incoming", 100, "", 0), urelaybase::CreateError);
  EXPECT_TRUE(uthreadin::LISTENERS.empty());
}

TEST_F(InputTest, DatagramsThatArriveWhileTheWindowIsBusyAllLandInOrder) {
  auto *t = new TUdpInThread("incoming", 100, "", 4444);
  void *rh = ulflib::DS_OPENREAD(t->SBUF.c_str());
  Sender sender(4444);
  // The event loop does not run meanwhile: the datagrams queue up behind the first hand-off.
  for (int32_t i = 0; i < 300; ++i)
    sender.send(testtransport::record(2, i));
  // Gives the input's thread time to receive while no events are handled here. The count can be
  // awaited only afterwards. The reader was opened before the first send, so it sees all 300
  // records from 0 on.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(testtransport::waitUntil([&] { return t->NRECV == 300; }));
  const auto got = testtransport::readAll(rh);
  ASSERT_EQ(got.size(), 300u);
  for (int32_t i = 0; i < 300; ++i)
    EXPECT_EQ(got[static_cast<std::size_t>(i)].rec.USERDATA[0], i) << i;
  ulflib::DS_CLOSEREAD(rh);
}

TEST_F(InputTest, RecordsLandWithTheFilteredDelayAddedToTheirTimestamp) {
  auto *t = new TUdpInThread("incoming", 100, "", 4444);
  void *rh = ulflib::DS_OPENREAD(t->SBUF.c_str());
  ASSERT_NE(rh, nullptr);
  Sender sender(4444);
  constexpr int32_t kSteady = 100000; // a clock running 100 s ahead of the sender's
  constexpr int32_t kLow = 10000;
  // The expected results are those of a minimum over the last two delays: 100000 three times, then
  // 10000, then 10000 again because the low value is still one of the two, then 100000.
  const int32_t delays[] = {kSteady, kSteady, kSteady, kLow, kSteady, kSteady};
  std::vector<int32_t> dlt;
  for (int32_t i = 0; i < 6; ++i) {
    TDataArray rec = testtransport::record(9, i + 1);
    const auto before = static_cast<int32_t>(ulflib::DS_TIMESTAMPMS());
    // The delay is the receiving clock less TIMECORRECTION, so the wanted delay is built in
    // backwards. With the clock at 500000 and a delay of 10000 the field becomes 490000, and an
    // arrival at 500002 measures 10002. That is why the checks use bounds and not exact values.
    rec.TIMECORRECTION = before - delays[i];
    sender.send(rec);
    // Each record is awaited before the next is built. Only then do the two clock readings enclose
    // its arrival, and t->DLT and t->D0 still belong to this record when they are compared.
    ASSERT_TRUE(testtransport::waitUntil([&] { return t->NRECV == i + 1; }));
    const auto after = static_cast<int32_t>(ulflib::DS_TIMESTAMPMS());
    const auto got = testtransport::readAll(rh);
    ASSERT_EQ(got.size(), 1u);
    // A record is a head of 128 bytes followed by 4 bytes for each value, so 9 values make 164
    // bytes.
    EXPECT_EQ(got[0].length, 128u + 4 * 9);
    // Only TIMESTAMPDEST differs, by the delay the filter gave.
    EXPECT_EQ(image(got[0].rec, got[0].length).substr(4), image(rec, got[0].length).substr(4));
    EXPECT_EQ(got[0].rec.TIMESTAMPDEST, rec.TIMESTAMPDEST + t->DLT);
    // D0 is taken from the corrected destination time, not from the one that was sent, so the
    // correction has to come first.
    EXPECT_EQ(t->D0, got[0].rec.TIMESTAMPORIG - got[0].rec.TIMESTAMPDEST);
    EXPECT_EQ(t->POSWR, i + 1);
    if (i == 0) { // the first record's delay is its own: the seed is larger than any
      EXPECT_GE(t->DLT, before - rec.TIMECORRECTION);
      EXPECT_LE(t->DLT, after - rec.TIMECORRECTION);
    }
    dlt.push_back(t->DLT);
  }
  // A steady delay, then one low delay: that one is given twice, then the steady one returns.
  for (int i : {0, 1, 2, 5})
    EXPECT_GE(dlt[i], kSteady) << i;
  EXPECT_GE(dlt[3], kLow);
  EXPECT_LT(dlt[3], kSteady);
  EXPECT_EQ(dlt[4], dlt[3]);
  ulflib::DS_CLOSEREAD(rh);
}

// One malformed or borderline datagram, built from a valid record of 5 values.
struct Shape {
  const char *name;
  std::function<std::string()> bytes;
  bool taken;
};

// Sets the count the record claims independently of the bytes it really has, so the two can
// disagree. With NITEMS 5 the fitting length is 128 + 4 * 5 = 148. The minimum keeps the copy
// inside the record when a larger length is asked for.
std::string shaped(int32_t nitems, std::size_t length, int32_t nmaxitems = 641) {
  TDataArray rec = testtransport::record(5, 3);
  rec.NITEMS = nitems;
  rec.NMAXITEMS = nmaxitems;
  return std::string(reinterpret_cast<const char *>(&rec), std::min(length, sizeof rec));
}

void PrintTo(const Shape &shape, std::ostream *os) { *os << shape.name; }

// The length must be exactly 128 + 4 * NITEMS, with NITEMS from 0 to 641: 5 values fit 148 bytes
// but neither 144 nor 152, and 641 values fit 2692. NMAXITEMS is not held against NITEMS, as 1
// passes with 5 values, but 65536 is refused.
const Shape kShapes[] = {
    {"Empty", [] { return std::string(); }, false},
    {"HeadOnly127Bytes", [] { return shaped(0, 127); }, false},
    {"NitemsMinus1", [] { return shaped(-1, 128); }, false},
    {"Nitems642", [] { return shaped(642, 128 + 4 * 642); }, false},
    {"OneWordShort", [] { return shaped(5, 144); }, false},
    {"OneWordLong", [] { return shaped(5, 152); }, false},
    {"Nmaxitems65536", [] { return shaped(5, 148, 65536); }, false},
    {"Nmaxitems1", [] { return shaped(5, 148, 1); }, true},
    {"Nitems0", [] { return shaped(0, 128); }, true},
    {"Nitems641", [] { return shaped(641, 2692); }, true},
};

// WithParamInterface adds only the parameter. TestWithParam would bring a second ::testing::Test
// base next to the one InputTest already has.
class DatagramShapeTest : public InputTest, public ::testing::WithParamInterface<Shape> {};

// The receiving step alone: a dropped datagram changes no field and writes nothing.
TEST_P(DatagramShapeTest, TheRecordStepTakesOnlyRecords) {
  testsupport::ScratchDir dir;
  udatagram::TRecordIn in;
  const std::string name = dir.path() + "in";
  in.HW = ulflib::DS_OPENWRITE(name.c_str(), 0, 100);
  void *rh = ulflib::DS_OPENREAD(name.c_str());
  ASSERT_NE(rh, nullptr);
  // A good record goes first, so the fields hold values of their own and an unwanted change by the
  // second datagram would show.
  ASSERT_TRUE(in.TAKE(shaped(5, 148)));
  const TDataArray da = in.DA;
  const int32_t nrecv = in.NRECV, poswr = in.POSWR, d0 = in.D0, dlt = in.DLT;
  // Empties the reader of that first record. What the next readAll returns can then come only from
  // the datagram under test.
  testtransport::readAll(rh);

  const std::string datagram = GetParam().bytes();
  EXPECT_EQ(in.TAKE(datagram), GetParam().taken);
  const auto got = testtransport::readAll(rh);
  if (GetParam().taken) {
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].length, datagram.size());
    EXPECT_EQ(in.NRECV, nrecv + 1);
  } else {
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(std::memcmp(&in.DA, &da, sizeof da), 0);
    EXPECT_EQ(in.NRECV, nrecv);
    EXPECT_EQ(in.POSWR, poswr);
    EXPECT_EQ(in.D0, d0);
    EXPECT_EQ(in.DLT, dlt);
  }
  ulflib::DS_CLOSEREAD(rh);
  ulflib::DS_CLOSEWRITE(in.HW);
}

// Through a real socket: between two records, the datagram is written or dropped.
TEST_P(DatagramShapeTest, AnInputWritesOnlyRecords) {
  auto *t = new TUdpInThread("incoming", 100, "", 4444);
  void *rh = ulflib::DS_OPENREAD(t->SBUF.c_str());
  Sender sender(4444);
  const std::string first = shaped(5, 148);
  const std::string datagram = GetParam().bytes();
  // The datagram goes between two good records. Input that stopped at a bad one would not count
  // the last record, and the expected total of 2 or 3 would not be reached.
  sender.send(first.data(), first.size());
  sender.send(datagram.data(), datagram.size());
  sender.send(first.data(), first.size());
  const int32_t expected = GetParam().taken ? 3 : 2;
  ASSERT_TRUE(testtransport::waitUntil([&] { return t->NRECV == expected; }));
  // The count passes through 2 on its way to 3, so the wait above could end before a wrongly taken
  // datagram shows. These further events give it time to appear, and the count is then checked
  // again.
  testtransport::runEvents(20);
  const auto got = testtransport::readAll(rh);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(expected));
  EXPECT_EQ(t->NRECV, expected);
  if (GetParam().taken) {
    EXPECT_EQ(got[1].length, datagram.size());
  }
  ulflib::DS_CLOSEREAD(rh);
}

// Clocks and timestamps wrap at 32 bits: the delay and the corrected timestamp wrap with them.
TEST_F(InputTest, DelayAndTimestampWrapAround) {
  testsupport::ScratchDir dir;
  udatagram::TRecordIn in;
  const std::string name = dir.path() + "in";
  in.HW = ulflib::DS_OPENWRITE(name.c_str(), 0, 100);
  TDataArray rec = testtransport::record(2, 1);
  // With the clock at 1000 the delay is 1000 + 2147483648, which wraps to -2147482648. Added to
  // 2147483647 it gives a destination time of 999, and D0 wraps in turn to 2147482649. The lowest
  // value is written as a difference because its positive counterpart does not fit an int.
  rec.TIMESTAMPDEST = 2147483647;
  rec.TIMESTAMPORIG = -2147483647 - 1;
  rec.TIMECORRECTION = -2147483647 - 1;
  const auto before = static_cast<int32_t>(ulflib::DS_TIMESTAMPMS());
  ASSERT_TRUE(in.TAKE(std::string_view(reinterpret_cast<const char *>(&rec), 136)));
  const auto after = static_cast<int32_t>(ulflib::DS_TIMESTAMPMS());
  const int32_t low = udatagram::wrapSub(before, rec.TIMECORRECTION);
  const int32_t high = udatagram::wrapSub(after, rec.TIMECORRECTION);
  // The bounds may themselves lie on both sides of the wrap. With low at 2147483647 and high at
  // -2147483647, a right delay is at least low or at most high, but not both.
  EXPECT_TRUE(low <= high ? in.DLT >= low && in.DLT <= high : in.DLT >= low || in.DLT <= high);
  EXPECT_EQ(in.DA.TIMESTAMPDEST, udatagram::wrapAdd(2147483647, in.DLT));
  EXPECT_EQ(in.D0, udatagram::wrapSub(rec.TIMESTAMPORIG, in.DA.TIMESTAMPDEST));
  ulflib::DS_CLOSEWRITE(in.HW);
}

// The names become parts of test names, so they must be unique and consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(Shapes, DatagramShapeTest, ::testing::ValuesIn(kShapes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(InputTest, AnOffersInputTakesOnlyItsPeerWhileTheManualListenerTakesAnyone) {
  testtransport::add2ndAddress();
  auto *offer = new TUdpInThread(testtransport::offerHeader("eeg"), kHost, 4801);
  auto *manual = new TUdpInThread("incoming", 100, "", 4444);
  void *rhOffer = ulflib::DS_OPENREAD(offer->SBUF.c_str());
  void *rhManual = ulflib::DS_OPENREAD(manual->SBUF.c_str());
  const TDataArray foreign = testtransport::record(4, 1);
  const TDataArray own = testtransport::record(4, 2);
  // The foreign record is sent to the offer's port ahead of the peer's own. If it were taken, it
  // would be the first record in the stream, and BUF[0] tells the two apart.
  Sender(4801, kOther).send(foreign);
  Sender(4444, kOther).send(foreign);
  Sender(4801, kHost).send(own);
  ASSERT_TRUE(testtransport::waitUntil([&] { return offer->NRECV == 1 && manual->NRECV == 1; }));
  testtransport::runEvents(20);
  const auto fromOffer = testtransport::readAll(rhOffer);
  const auto fromManual = testtransport::readAll(rhManual);
  ASSERT_EQ(fromOffer.size(), 1u);
  EXPECT_EQ(fromOffer[0].rec.BUF[0], own.BUF[0]);
  ASSERT_EQ(fromManual.size(), 1u);
  EXPECT_EQ(fromManual[0].rec.BUF[0], foreign.BUF[0]);
  EXPECT_EQ(offer->NRECV, 1);
  ulflib::DS_CLOSEREAD(rhOffer);
  ulflib::DS_CLOSEREAD(rhManual);
  // An offer's input is not entered in LISTENERS, so the test has to release it. The manual
  // listener is left to that list.
  release(offer);
}

TEST_F(InputTest, AnOfferForEmgOn4803MakesEmg3WithItsHeaderAndInspectionFiles) {
  const std::string header = testtransport::offerHeader("emg");
  auto *t = new TUdpInThread(header, kHost, 4803);
  EXPECT_EQ(t->SBUF, "/tmp/emg3");
  EXPECT_EQ(t->PORTIN, 4803);
  EXPECT_EQ(t->SIP, kHost);
  EXPECT_TRUE(view->logged("in:bind 0.0.0.0:4803"));
  EXPECT_TRUE(uthreadin::LISTENERS.empty());

  // The expected header is made by parsing and writing the offer again, since the bus gets the
  // compact text and not the bytes of the offer. The two inspection files are compared with the
  // other form, writerText.
  const auto doc = uxmlutils::STRTOXML(header);
  std::array<char, DS_HEADER_AREA_SIZE> compact{};
  const int32_t length = uxmlutils::XMLTOSTR(doc.get(), compact.data(), compact.size());
  void *rh = ulflib::DS_OPENREAD("/tmp/emg3");
  ASSERT_NE(rh, nullptr);
  const char *area = ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(rh));
  EXPECT_EQ(std::string(area, static_cast<std::size_t>(length)),
            std::string(compact.data(), static_cast<std::size_t>(length)));
  EXPECT_EQ(area[length], '\0');
  // The header keeps the sender's stream name; only the bus stream carries the slot.
  EXPECT_EQ(std::string(area).find("name=\"emg\""), std::string(area).find("name="));
  ulflib::DS_CLOSEREAD(rh);

  EXPECT_EQ(fileText("/tmp/in.xml"), uxmlutils::writerText(doc.get()));
  EXPECT_EQ(fileText("/tmp/emg3.xml"), uxmlutils::writerText(doc.get()));

  release(t);
  EXPECT_TRUE(view->logged("/tmp/emg3closed."));
  // A search with rfind from position 0 matches only at the start of a line, so this rejects lines
  // that begin with "in:close" and no others.
  for (const std::string &line : view->lines)
    EXPECT_EQ(line.rfind("in:close", 0), std::string::npos) << line;
  EXPECT_TRUE(testtransport::portFree(4803));
}

TEST_F(InputTest, TheStreamIsNamedInTheBufferDirectory) {
  testsupport::ScratchDir dir;
  view->setBufferDir(dir.path());
  auto *t = new TUdpInThread(testtransport::offerHeader("emg"), kHost, 4805);
  EXPECT_EQ(t->SBUF, dir.path() + "emg5");
  EXPECT_TRUE(testtransport::exists(dir.path() + "emg5.#"));
  // The inspection files stay in /tmp.
  EXPECT_TRUE(testtransport::exists("/tmp/emg5.xml"));
  release(t);
}

// A header offer that must make nothing, and what it is refused with.
struct BadOffer {
  const char *name;
  std::function<std::string()> header;
  bool writesInXml; // the first step, writing "/tmp/in.xml", is reached
};

void PrintTo(const BadOffer &offer, std::ostream *os) { *os << offer.name; }

// A header whose compact text has exactly LENGTH bytes.
std::string headerOfCompactLength(std::size_t length) {
  // The text without padding has 60 bytes and each p adds one, so a length of 4096 takes 4036 of
  // them. LENGTH must be at least 60, or the unsigned difference wraps to a huge count.
  auto build = [](std::size_t pad) {
    return "<info sampling_rate=\"512\" pad=\"" + std::string(pad, 'p') +
           "\"><stream name=\"emg\"/></info>";
  };
  return build(length - build(0).size());
}

// Only the two texts that do not parse fail before in.xml is written. The others parse and are
// refused later, for their name, their rate or their size.
const BadOffer kBadOffers[] = {
    {"EmptyName", [] { return testtransport::offerHeader(""); }, true},
    {"Dot", [] { return testtransport::offerHeader("."); }, true},
    {"DotDot", [] { return testtransport::offerHeader(".."); }, true},
    {"SlashInName", [] { return testtransport::offerHeader("../emg"); }, true},
    {"PathName", [] { return testtransport::offerHeader("a/b"); }, true},
    {"NoStreamElement", [] { return std::string("<info sampling_rate=\"512\"/>"); }, true},
    {"NoNameAttribute", [] { return std::string("<info sampling_rate=\"512\"><stream/></info>"); },
     true},
    {"RateNotANumber", [] { return testtransport::offerHeader("emg", "fast"); }, true},
    {"NoRate", [] { return std::string("<info><stream name=\"emg\"/></info>"); }, true},
    {"NotWellFormed", [] { return std::string("<info sampling_rate=\"512\"><stream"); }, false},
    {"Empty", [] { return std::string(); }, false},
    {"CompactHeaderWithoutRoomForItsZero", [] { return headerOfCompactLength(4096); }, true},
};

class BadOfferTest : public InputTest, public ::testing::WithParamInterface<BadOffer> {};

TEST_P(BadOfferTest, MakesNothing) {
  // With the old file gone, an in.xml found afterwards was written by this attempt. The erase
  // below both reports that and takes the name out, so the rest of /tmp must match the earlier
  // listing exactly.
  std::remove("/tmp/in.xml");
  const std::set<std::string> before = tmpNames();
  EXPECT_ANY_THROW(TUdpInThread(GetParam().header(), kHost, 4803));
  std::set<std::string> after = tmpNames();
  EXPECT_EQ(after.erase("in.xml"), GetParam().writesInXml ? 1u : 0u);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(testtransport::portFree(4803));
  EXPECT_FALSE(view->logged("in:bind 0.0.0.0:4803"));
}

INSTANTIATE_TEST_SUITE_P(Offers, BadOfferTest, ::testing::ValuesIn(kBadOffers),
                         [](const auto &info) { return std::string(info.param.name); });

// The largest header that fits: 4095 bytes and the zero fill the 4096 bytes of the area. One byte
// more is the last of the refused offers above.
TEST_F(InputTest, ACompactHeaderOf4095BytesFitsWithItsZeroByte) {
  auto *t = new TUdpInThread(headerOfCompactLength(4095), kHost, 4803);
  void *rh = ulflib::DS_OPENREAD("/tmp/emg3");
  const char *area = ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(rh));
  EXPECT_EQ(std::strlen(area), 4095u);
  ulflib::DS_CLOSEREAD(rh);
  release(t);
}

// A failed offer writes no inspection file of its stream: none is left from an earlier test.
void forgetInspection() {
  std::error_code ignored;
  std::filesystem::remove("/tmp/emg3.xml", ignored);
}

// The port is held by another socket, so the offer gets as far as in.xml and fails. The buffer
// file and the stream's own inspection file must both be absent afterwards.
TEST_F(InputTest, AnOfferWhosePortIsTakenMakesNothingButInXml) {
  forgetInspection();
  platform::TUDPBlockSocket taken;
  taken.Bind("0.0.0.0", "4803");
  ASSERT_EQ(taken.LastError(), 0);
  EXPECT_THROW(TUdpInThread(testtransport::offerHeader("emg"), kHost, 4803),
               urelaybase::CreateError);
  EXPECT_TRUE(testtransport::exists("/tmp/in.xml"));
  EXPECT_FALSE(testtransport::exists("/tmp/emg3.#"));
  EXPECT_FALSE(testtransport::exists("/tmp/emg3.xml"));
}

TEST_F(InputTest, AnOfferWhoseStreamCannotBeOpenedMakesNothingButInXml) {
  forgetInspection();
  view->setBufferDir("/tmp/no-such-directory/");
  EXPECT_THROW(TUdpInThread(testtransport::offerHeader("emg"), kHost, 4803),
               urelaybase::CreateError);
  EXPECT_TRUE(testtransport::exists("/tmp/in.xml"));
  EXPECT_FALSE(testtransport::exists("/tmp/emg3.xml"));
  // The failed offer must not keep its port, or a later offer for the same slot could not bind.
  EXPECT_TRUE(testtransport::portFree(4803));
}

} // namespace
