#include "relay/urelaymerge.h"

#include "core/usyncstream.h"
#include "core/uxmlutils.h"

#include "platform/convert.h"

#include <cstdint>
#include <string>

namespace urelaymerge {

namespace {

using uhubheader::Refusal;

// "bytes" of the first "sample_data" of DOC, a count of bytes; WHOSE names the header in a
// refusal.
int64_t sampleBytes(const pugi::xml_document *doc, const std::string &whose) {
  if (!uxmlutils::GETNODE(doc, "sample_data"))
    throw Refusal(whose + " header has no \"sample_data\"");
  const std::string text = uxmlutils::GETNODEATTRIBUTE(doc, "sample_data", "bytes");
  if (text.empty())
    throw Refusal(whose + " \"sample_data\" has no \"bytes\"");
  int32_t bytes = 0;
  try {
    bytes = platform::StrToInt(text);
  } catch (const platform::ConvertError &) {
    throw Refusal(whose + " \"sample_data\" \"bytes\" is not a number: '" + text + "'");
  }
  if (bytes < 0)
    throw Refusal(whose + " \"sample_data\" \"bytes\" is not a count of bytes: " + text);
  return bytes;
}

// The values a record of the header DOC holds: BYTES counts 4 per value and two more words
// (NITEMS and TIMESTAMPORIG) per constituent stream.
int64_t valuesOf(const pugi::xml_document *doc, int64_t bytes) {
  int64_t streams = 0;
  for (const pugi::xml_node child : uxmlutils::GETNODE(doc, "sample_data").children())
    streams += child.type() == pugi::node_element ? 1 : 0;
  return bytes / 4 - 2 * streams;
}

class RelayRule final : public uhubmember::MergeRule {
public:
  std::string full() const override {
    return "the hub holds at most " + std::to_string(usyncstream::kMaxMembers) + " streams";
  }

  std::string noReadHandle(const std::string &path) const override {
    return "the stream " + path + " gives no read handle";
  }

  uhubmember::Member read(const char *x) const override {
    const std::string_view text = ustream::headerText(x);
    if (text.size() == DS_HEADER_AREA_SIZE)
      throw Refusal("its header does not fit the header area with its zero byte");
    uhubmember::Member member{uhubheader::parse(text, "its header cannot be read: ")};
    member.bytes = sampleBytes(member.header.get(), "its");
    member.values = valuesOf(member.header.get(), member.bytes);
    return member;
  }

  void checkFirst(const uhubmember::Member &member) const override {
    uhubheader::checkValues(member.values, "its records would hold more than 641 values");
  }

  void merge(std::string_view hubText, const uhubmember::Member &member,
             uhubheader::Area &area) const override {
    const pugi::xml_node child = uhubheader::firstConstituent(*member.header);
    if (child.type() != pugi::node_element)
      throw Refusal("its \"sample_data\" holds no stream");
    const auto H = uhubheader::parse(hubText, "the hub header cannot be read: ");
    const int64_t a = sampleBytes(H.get(), "the hub's");
    uhubheader::checkValues(valuesOf(H.get(), a) + member.values,
                            "the hub's records would hold more than 641 values");
    // Both counts are small here: the values check above bounds them.
    const auto sum = static_cast<int32_t>(a + member.bytes);
    uhubheader::appendConstituent(*H, child);
    uxmlutils::SETNODEATTRIBUTE(H.get(), "sample_data", "bytes", sum);
    uxmlutils::SETNODEATTRIBUTE(H.get(), "sample_data", "items", sum / 4);
    uxmlutils::SETNODEATTRIBUTE(H.get(), "items", "value", sum / 4);
    uhubheader::compact(
        *H, area,
        "the merged header would not fit the hub's header area of 4096 bytes with its zero byte");
  }
};

} // namespace

const uhubmember::MergeRule &relayRule() {
  static const RelayRule kRule;
  return kRule;
}

} // namespace urelaymerge
