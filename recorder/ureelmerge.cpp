/*
 * Carries out the recorder's merge of one more stream into the hub's header. read() turns a
 * candidate's header text into a parsed document with its value and byte counts. merge() takes
 * that result, checks the sums against the limits and adds the constituent to a fresh parse of the
 * hub text. The header area is written last, so a refusal by these checks leaves it untouched.
 */
#include "recorder/ureelmerge.h"

#include "core/uxmlutils.h"

#include "platform/convert.h"

#include "recorder/urecording.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace ureelmerge {

namespace {

class RecorderRule final : public uhubmember::MergeRule {
public:
  std::string full() const override { return "the hub holds at most 10 streams."; }

  std::string noReadHandle(const std::string &path) const override {
    // The qualification matters: the bare name would find this method itself and recurse without
    // end.
    return ureelmerge::noReadHandle(path);
  }

  uhubmember::Member read(const char *x) const override {
    // The member's header goes into a document of its own, so that a refusal leaves the module
    // document as it was.
    uhubmember::Member member{uhubheader::parse(ustream::headerText(x))};
    int32_t values = 0;
    urecording::constituentsOf(member.header.get(), values);
    member.values = values;
    member.bytes = platform::StrToInt(
        uxmlutils::GETNODEATTRIBUTE(member.header.get(), "sample_data", "bytes"));
    return member;
  }

  // read() refused already a header whose records would hold more values than a record has.
  void checkFirst(const uhubmember::Member &) const override {}

  void merge(std::string_view hubText, const uhubmember::Member &member,
             uhubheader::Area &area) const override {
    const pugi::xml_node child = uhubheader::firstConstituent(*member.header);
    // Only the first constituent is appended below, so a header with more would lose the rest
    // while their values were still counted.
    if (child.next_sibling())
      throw std::runtime_error(
          "its header lists several streams; a member of the hub is one stream.");
    const auto M = uhubheader::parse(hubText);
    int32_t hubValues = 0;
    urecording::constituentsOf(M.get(), hubValues);
    uhubheader::checkValues(int64_t{hubValues} + member.values,
                            "the hub's records would hold more than 641 values.");
    const int64_t S =
        platform::StrToInt(uxmlutils::GETNODEATTRIBUTE(M.get(), "sample_data", "bytes")) +
        member.bytes;
    // Tested on S + 120, the larger of the two sums written, so the casts below lose nothing. With
    // 40 bytes in the hub and 12 in the member, S is 52, the root gets 172 and "items" 13.
    if (S < 0 || S + 120 > std::numeric_limits<int32_t>::max())
      throw std::runtime_error("the hub's \"bytes\" would be " + std::to_string(S) + ".");
    uhubheader::appendConstituent(*M, child);
    uxmlutils::SETNODEATTRIBUTE(M.get(), "", "bytes", static_cast<int32_t>(S + 120));
    uxmlutils::SETNODEATTRIBUTE(M.get(), "sample_data", "bytes", static_cast<int32_t>(S));
    uxmlutils::SETNODEATTRIBUTE(M.get(), "sample_data", "items", static_cast<int32_t>(S / 4));
    area.fill('\0');
    uhubheader::compact(*M, area,
                        "the merged header would not fit the hub's 4096-byte header area.");
  }
};

} // namespace

const uhubmember::MergeRule &recorderRule() {
  // Made at the first call and kept until the program ends, so callers may hold the reference.
  static const RecorderRule kRule;
  return kRule;
}

std::string noReadHandle(const std::string &path) {
  return ustream::streamExists(path) ? "no read handle is free, or its buffer file is not a stream."
                                     : "the stream is gone: its buffer file is no longer there.";
}

} // namespace ureelmerge
