// Every offer the peer manager refuses says why in one log line, and what is only for looking at
// (the inspection files) never refuses an offer.
#include "core/ulflib.h"

#include "relay/uforward.h"

#include "tests/relay/manager_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

using namespace testmanager;
namespace fs = std::filesystem;

using testpeers::logLinesStarting;

class RefusalTest : public ManagerTest {
protected:
  void TearDown() override {
    ManagerTest::TearDown();
    std::error_code ignored;
    fs::remove_all("/tmp/emg1.#", ignored);
    fs::remove_all("/tmp/in.xml", ignored);
  }
};

// What stands at /tmp/emg1.#, the buffer file an offer of emg in slot 1 would write, and why the
// offer is refused then.
struct InTheWay {
  const char *name;
  std::function<void()> place;
  const char *why;
};

void PrintTo(const InTheWay &c, std::ostream *os) { *os << c.name; }

const InTheWay kInTheWay[] = {
    {"Link", [] { fs::create_symlink("/tmp/elsewhere.#", "/tmp/emg1.#"); }, "is a symbolic link"},
    {"Fifo", [] { ASSERT_EQ(mkfifo("/tmp/emg1.#", 0600), 0); }, "is not a regular file"},
    {"Folder", [] { fs::create_directory("/tmp/emg1.#"); }, "is a folder"},
    {"AnotherUsersFile", [] { testtransport::runAsOtherUser("echo other > /tmp/emg1.#"); },
     "belongs to another user"},
    {"WritableByOthers",
     [] {
       ulflib::DS_CLOSEWRITE(ulflib::DS_OPENWRITE("/tmp/emg1", 0, 500));
       fs::permissions("/tmp/emg1.#", fs::perms::others_write, fs::perm_options::add);
     },
     "may be written by other users"},
};

class InTheWayTest : public RefusalTest, public ::testing::WithParamInterface<InTheWay> {};

TEST_P(InTheWayTest, RefusesTheOfferWithItsReasonAndLeavesItAlone) {
  GetParam().place();
  struct stat before {};
  ASSERT_EQ(lstat("/tmp/emg1.#", &before), 0);
  Peer peer(2);
  peer.toRelay(offerHeader("emg"));
  settleControl();
  EXPECT_EQ(logLinesStarting("Offer refused:"),
            std::vector<std::string>{
                "Offer refused: the stream /tmp/emg1 cannot be opened for writing: its buffer "
                "file /tmp/emg1.# " +
                std::string(GetParam().why)});
  EXPECT_FALSE(peer.awaitControl(200).has_value()) << "a port reply left";
  EXPECT_EQ(uforward::NUDPINS, 0);
  struct stat after {};
  ASSERT_EQ(lstat("/tmp/emg1.#", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_size, before.st_size);
}

INSTANTIATE_TEST_SUITE_P(BufferFiles, InTheWayTest, ::testing::ValuesIn(kInTheWay),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(RefusalTest, AnOfferThatCannotBeParsedSaysSo) {
  Peer peer(2);
  peer.toRelay("<stream name=\"emg\"");
  settleControl();
  const auto refused = logLinesStarting("Offer refused:");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].rfind("Offer refused: not well-formed XML", 0), 0u) << refused[0];
}

// The inspection files are for looking at: one that cannot be written (here a folder stands at its
// name, which not even the owner of /tmp can replace) is logged, and the offer is taken all the
// same.
TEST_F(RefusalTest, AnInspectionFileThatCannotBeWrittenIsLoggedAndTheOfferTaken) {
  fs::create_directories("/tmp/in.xml/kept");
  Peer peer(2);
  EXPECT_EQ(acceptedOffer(peer, "emg"), ".4801");
  EXPECT_EQ(testpeers::logCount("/tmp/in.xml not written: Is a directory"), 1);
  EXPECT_TRUE(logLinesStarting("Offer refused:").empty());
  EXPECT_EQ(uforward::NUDPINS, 1);
  EXPECT_TRUE(fs::is_directory("/tmp/in.xml/kept"));
}

// A stream name as long as a buffer file's name may be: its temporary files fit as well, and when
// only its inspection file's name is too long, that file is not written and the offer is taken.
class LongNameTest : public RefusalTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(LongNameTest, IsTaken) {
  const std::size_t length = GetParam();
  const std::string name(length, 'n');
  Peer peer(2);
  EXPECT_EQ(acceptedOffer(peer, name), ".4801");
  EXPECT_TRUE(logLinesStarting("Offer refused:").empty());
  const std::string stream = "/tmp/" + name + "1";
  EXPECT_TRUE(fs::is_regular_file(stream + ".#"));
  const bool inspectionFits = length + 1 + 4 <= 255;
  std::error_code tooLong;
  EXPECT_EQ(fs::exists(stream + ".xml", tooLong), inspectionFits);
  EXPECT_EQ(testpeers::logCount(stream + ".xml not written: File name too long"),
            inspectionFits ? 0 : 1);
  form.reset();
  std::error_code ignored;
  fs::remove(stream + ".xml", ignored);
}

// 240 bytes: the old temporary names of the buffer file did not fit; 252: the buffer file's name
// (with the slot and ".#") is 255 bytes, its inspection file's 257.
INSTANTIATE_TEST_SUITE_P(Names, LongNameTest, ::testing::Values(240u, 252u),
                         [](const auto &info) { return "Bytes" + std::to_string(info.param); });

} // namespace
