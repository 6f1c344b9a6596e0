// The relay's files in the shared /tmp, where any local user may have put a link first: a header
// offer writes "/tmp/in.xml" and "/tmp/" + stream + slot + ".xml", the hub list
// "/tmp/lumenflow.xml"; each must replace a symbolic or hard link found there, never write through
// it. A link placed at the buffer file the offer's input would write is refused by the bus (whose
// refusal of every other kind of buffer file is tested in tests/lumenflow).
#include "core/ulflib.h"
#include "core/uxmlutils.h"

#include "relay/urelaybase.h"
#include "relay/uthreadin.h"
#include "relay/utide.h"

#include "tests/e2e/links.h"
#include "tests/relay/peers.h"
#include "tests/relay/transport.h"

#include <QListWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using links::Kind;
using links::Link;

// Each test's window hosts the hub: the fixture closes the hub's handles after each test.
class OfferLinks : public testpeers::PeerTest, public testing::WithParamInterface<Link> {};

TEST_P(OfferLinks, AreReplacedNotWrittenThrough) {
  links::place(GetParam());
  const std::string header = testtransport::offerHeader("emg");
  auto *t = new uthreadin::TUdpInThread(header, testtransport::kHost, 4803);
  links::expectReplaced(GetParam(), uxmlutils::writerText(uxmlutils::STRTOXML(header).get()));
  t->EXIT.store(1);
  t->WaitFor();
  delete t;
}

INSTANTIATE_TEST_SUITE_P(Files, OfferLinks,
                         testing::Values(Link{"InXmlSymbolic", "/tmp/in.xml", Kind::Symbolic},
                                         Link{"InXmlHard", "/tmp/in.xml", Kind::Hard},
                                         Link{"InXmlDangling", "/tmp/in.xml", Kind::Dangling},
                                         Link{"InputXmlSymbolic", "/tmp/emg3.xml", Kind::Symbolic},
                                         Link{"InputXmlHard", "/tmp/emg3.xml", Kind::Hard},
                                         Link{"InputXmlDangling", "/tmp/emg3.xml", Kind::Dangling}),
                         links::nameOf);

class HubListLinks : public testpeers::PeerTest, public testing::WithParamInterface<Link> {};

TEST_P(HubListLinks, AreReplacedNotWrittenThrough) {
  ASSERT_NE(utide::HWLF, nullptr) << "the relay must host the hub";
  const std::string header = testpeers::streamHeader("a", 5);
  testpeers::LocalStream member("/tmp/a", header);
  links::place(GetParam());
  utide::SDRAG = "a.#";
  form->lbLumenflowDragDrop();
  ASSERT_EQ(form->lbLumenflow->count(), 1);
  links::expectReplaced(GetParam(), uxmlutils::writerText(uxmlutils::STRTOXML(header).get()));
  for (void *rh : form->lbLumenflowHandles) // they end with the process in the program
    ulflib::DS_CLOSEREAD(rh);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HubListLinks,
    testing::Values(Link{"Symbolic", utide::kHubInspectionFile, Kind::Symbolic},
                    Link{"Hard", utide::kHubInspectionFile, Kind::Hard},
                    Link{"Dangling", utide::kHubInspectionFile, Kind::Dangling}),
    links::nameOf);

using BufferFileLink = testpeers::PeerTest;

TEST_F(BufferFileLink, IsRefusedAndLeftAlone) {
  links::place(Link{"BufferFile", "/tmp/emg3.#", Kind::Symbolic});
  EXPECT_THROW(
      uthreadin::TUdpInThread(testtransport::offerHeader("emg"), testtransport::kHost, 4803),
      urelaybase::CreateError);
  EXPECT_TRUE(fs::is_symlink("/tmp/emg3.#"));
  EXPECT_EQ(links::fileText(links::kVictim), links::kKept);
  EXPECT_FALSE(testtransport::exists("/tmp/emg3.xml"));
  EXPECT_TRUE(testtransport::portFree(4803));
  fs::remove("/tmp/emg3.#");
}

const int kSaid =
    (links::sayAtTheEnd(
         "shared_tmp_relay_test: kept: every link's target as it was, "
         "\"/tmp/in.xml\", \"/tmp/emg3.xml\" and \"/tmp/lumenflow.xml\" "
         "written whole as files of their own; lost: the links placed there (replaced), and "
         "the offer whose buffer file was a link (refused, no input)."),
     0);

} // namespace
