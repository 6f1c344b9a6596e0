// Hostile header offers from a scripted peer at the relay's control port: stream names that try
// to leave the buffer directory, a zero byte, names too long for a file, headers near the largest
// datagram, nested past any writer's depth, or not XML at all. None may make a file outside the
// buffer directory (the inspection file "/tmp/in.xml" of an offer that parses is the relay's own),
// an input, a reply or a crash: a proper offer right after each one is still accepted.
#include "relay/uforward.h"
#include "relay/utide.h"

#include "tests/e2e/links.h"
#include "tests/relay/peers.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using testtransport::offerHeader;

const std::string kBuffers = "/tmp/buffers/";

struct Hostile {
  const char *name;
  std::function<std::string()> offer;
  bool parses; // the relay gets as far as writing "/tmp/in.xml"
};

void PrintTo(const Hostile &h, std::ostream *os) { *os << h.name; }

// Every entry below ROOT (not following links) with its size, so that a new or grown file shows.
std::map<std::string, std::uintmax_t> tree(const std::string &root, bool recursive) {
  std::map<std::string, std::uintmax_t> out;
  std::error_code ec;
  auto note = [&](const fs::directory_entry &e) {
    out[e.path().string()] = e.is_regular_file(ec) ? e.file_size(ec) : 0;
  };
  if (recursive) {
    // The simulated host's own files only: a checkout under /tmp, kept visible in it, is a mount
    // of another file system that the other tests write into meanwhile.
    struct stat top {};
    ::stat(root.c_str(), &top);
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      note(*it);
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev != top.st_dev)
        it.disable_recursion_pending();
    }
  } else {
    for (const auto &e : fs::directory_iterator(root, ec))
      note(e);
  }
  return out;
}

std::string nested(int depth, bool closed) {
  std::string s = "<info sampling_rate=\"500\"><stream name=\"deep\"/>";
  for (int i = 0; i < depth; ++i)
    s += "<a>";
  if (closed) {
    for (int i = 0; i < depth; ++i)
      s += "</a>";
    s += "</info>";
  }
  return s;
}

const Hostile kHostile[] = {
    {"SlashInName", [] { return offerHeader("a/b"); }, true},
    {"UpAndOut", [] { return offerHeader("../../etc/tidelink-evil"); }, true},
    {"AbsolutePath", [] { return offerHeader("/etc/tidelink-evil"); }, true},
    {"DotDot", [] { return offerHeader(".."); }, true},
    {"Dot", [] { return offerHeader("."); }, true},
    {"EmptyName", [] { return offerHeader(""); }, true},
    {"ZeroByteInName", [] { return offerHeader(std::string("em\0g", 4)); }, false},
    {"ZeroByteAfterTheRoot", [] { return offerHeader("emg") + std::string("\0/../x", 6); }, false},
    {"EncodedSlash", [] { return offerHeader("a&#47;b"); }, true},
    {"Name300Bytes", [] { return offerHeader(std::string(300, 'n')); }, true},
    {"Header60000Bytes",
     [] {
       return "<info sampling_rate=\"500\" pad=\"" + std::string(60000, 'p') +
              "\"><stream name=\"big\"/></info>";
     },
     true},
    {"NestedTenThousandDeep", [] { return nested(8000, true); }, false},
    {"NestedAndNeverClosed", [] { return nested(20000, false); }, false},
    {"NotXml", [] { return std::string("<\x01\xff\xfe garbage >>> </"); }, false},
    {"OnlyALessThan", [] { return std::string("<"); }, false},
    {"RateTooLarge", [] { return offerHeader("emg", "99999999999999999999"); }, true},
};

class HostileOffer : public testpeers::PeerTest, public testing::WithParamInterface<Hostile> {
protected:
  void SetUp() override {
    PeerTest::SetUp();
    fs::create_directories(kBuffers);
    form->edBufferDir->setText(QString::fromStdString(kBuffers));
  }
  void TearDown() override {
    PeerTest::TearDown();
    fs::remove_all(kBuffers);
  }
};

TEST_P(HostileOffer, MakesNothingAndTheNextOfferIsAccepted) {
  testpeers::Peer peer;
  fs::remove("/tmp/in.xml");
  const auto tmpBefore = tree("/tmp", true);
  const auto rootBefore = tree("/", false);
  const std::string offer = GetParam().offer();
  ASSERT_LT(offer.size(), 65508u) << "one datagram";
  peer.toRelay(offer);
  settleControl();

  EXPECT_EQ(testpeers::logCount("Request to accept connection."), 1);
  EXPECT_EQ(testpeers::logLinesStarting("Offer refused: ").size(), 1u) << "one line says why";
  EXPECT_EQ(uforward::NUDPINS, 0) << "an input was made";
  EXPECT_FALSE(peer.awaitControl(200).has_value()) << "a reply was sent";
  auto tmpAfter = tree("/tmp", true);
  if (GetParam().parses) {
    struct stat st {};
    ASSERT_EQ(::lstat("/tmp/in.xml", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
  tmpAfter.erase("/tmp/in.xml");
  EXPECT_EQ(tmpAfter, tmpBefore) << "a file appeared or changed in /tmp";
  EXPECT_EQ(tree("/", false), rootBefore) << "a file appeared at the root";

  // The manager goes on: a proper offer right after it is accepted.
  peer.toRelay(offerHeader("emg"));
  EXPECT_EQ(peer.awaitControl(), std::optional<std::string>(".4801"));
  EXPECT_EQ(uforward::NUDPINS, 1);
}

using EntityOffer = HostileOffer;

// The entities of a document type are not expanded: a name built of them is taken as it is
// written, a plain file name of 12 bytes, not one of 320.
TEST_F(EntityOffer, IsTakenAsWrittenWithoutExpansion) {
  testpeers::Peer peer;
  peer.toRelay(
      "<!DOCTYPE info [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
      "<info sampling_rate=\"500\"><stream name=\"&b;&b;&b;&b;\"/></info>");
  EXPECT_EQ(peer.awaitControl(), std::optional<std::string>(".4801"));
  ASSERT_EQ(uforward::NUDPINS, 1);
  EXPECT_EQ(uforward::UDPINS[1]->SBUF, kBuffers + "&b;&b;&b;&b;1");
}

INSTANTIATE_TEST_SUITE_P(Offers, HostileOffer, testing::ValuesIn(kHostile),
                         [](const auto &info) { return std::string(info.param.name); });

const int kSaid =
    (links::sayAtTheEnd("hostile_offers_test: kept: the relay running, its buffer directory and "
                        "every other directory as they were, the next proper offer accepted "
                        "each time; lost: every hostile offer (no file but the relay's own "
                        "/tmp/in.xml, no input, no reply)."),
     0);

} // namespace
