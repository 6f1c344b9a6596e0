// The recorder's hub list writes "/tmp/lumenflow.xml" in the shared /tmp, where any local user may
// have put a link first: it must replace a symbolic or hard link found there, never write through
// it.
#include "core/uxmlutils.h"

#include "tests/e2e/links.h"
#include "tests/recorder/recorder_support.h"

#include <gtest/gtest.h>

namespace {

using links::Kind;
using links::Link;

class HubListLinks : public rectest::RecorderTest, public testing::WithParamInterface<Link> {};

TEST_P(HubListLinks, AreReplacedNotWrittenThrough) {
  rectest::Writer member("a", rectest::header(500, {5}));
  ureelkeeper::TForm3 &f = makeForm();
  select("a.#");
  links::place(GetParam());
  f.BitBtn3Click();
  ASSERT_EQ(f.lbLumenflow->count(), 1);
  links::expectReplaced(GetParam(), uxmlutils::writerText(uxmlutils::DOCNEW.get()));
}

INSTANTIATE_TEST_SUITE_P(
    Files, HubListLinks,
    testing::Values(Link{"Symbolic", ureelkeeper::kHubInspectionFile, Kind::Symbolic},
                    Link{"Hard", ureelkeeper::kHubInspectionFile, Kind::Hard},
                    Link{"Dangling", ureelkeeper::kHubInspectionFile, Kind::Dangling}),
    links::nameOf);

const int kSaid =
    (links::sayAtTheEnd("shared_tmp_recorder_test: kept: every link's target as it was, "
                        "\"/tmp/lumenflow.xml\" written whole as a file of its own; lost: "
                        "the links placed there (replaced)."),
     0);

} // namespace
