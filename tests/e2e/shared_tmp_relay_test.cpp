// The relay's files in the shared /tmp, where any local user may have put a link first: a header
// offer writes "/tmp/in.xml" and "/tmp/" + stream + slot + ".xml" and must replace a symbolic or
// hard link found there, never write through it; a link placed at the buffer file the offer's
// input would write is refused by the bus (whose refusal of every other kind of buffer file is
// tested in tests/lumenflow).
#include "links.h"
#include "transport.h"

#include "uthreadin.h"
#include "uxmlutils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using links::Kind;
using links::Link;

class OfferLinks : public testtransport::WindowTest, public testing::WithParamInterface<Link> {};

TEST_P(OfferLinks, AreReplacedNotWrittenThrough) {
  links::place(GetParam());
  const std::string header = testtransport::offerHeader("emg");
  auto *t = new uthreadin::TUdpInThread(header, testtransport::HOST, 4803);
  links::expectReplaced(GetParam(), uxmlutils::writerText(uxmlutils::STRTOXML(header).get()));
  t->EXIT.store(1);
  t->WaitFor();
  delete t;
}

INSTANTIATE_TEST_SUITE_P(
    Files, OfferLinks,
    testing::Values(Link{"InXmlSymbolic", "/tmp/in.xml", Kind::Symbolic},
                    Link{"InXmlHard", "/tmp/in.xml", Kind::Hard},
                    Link{"InXmlDangling", "/tmp/in.xml", Kind::Dangling},
                    Link{"InputXmlSymbolic", "/tmp/emg3.xml", Kind::Symbolic},
                    Link{"InputXmlHard", "/tmp/emg3.xml", Kind::Hard},
                    Link{"InputXmlDangling", "/tmp/emg3.xml", Kind::Dangling}),
    links::nameOf);

using BufferFileLink = testtransport::WindowTest;

TEST_F(BufferFileLink, IsRefusedAndLeftAlone) {
  links::place(Link{"BufferFile", "/tmp/emg3.#", Kind::Symbolic});
  EXPECT_THROW(uthreadin::TUdpInThread(testtransport::offerHeader("emg"), testtransport::HOST, 4803),
               uthreadin::CreateError);
  EXPECT_TRUE(fs::is_symlink("/tmp/emg3.#"));
  EXPECT_EQ(links::fileText(links::VICTIM), links::KEPT);
  EXPECT_FALSE(testtransport::exists("/tmp/emg3.xml"));
  EXPECT_TRUE(testtransport::portFree(4803));
  fs::remove("/tmp/emg3.#");
}

const int kSaid = (links::sayAtTheEnd("shared_tmp_relay_test: kept: every link's target as it was, "
                                      "\"/tmp/in.xml\" and \"/tmp/emg3.xml\" written whole as files "
                                      "of their own; lost: the links placed there (replaced), and "
                                      "the offer whose buffer file was a link (refused, no input)."),
                   0);

} // namespace
