// Arbitrary bytes as a stream header. Checks what must hold for every input: a text that parses
// compacts into a header area without writing past it, or is refused whole; the compact text parses
// again (it is always well-formed) and compacts to itself; the indented form parses to the same
// compact text; a header area without a zero byte is never read past its end; a set attribute
// reads back.
#include "core/uxmlutils.h"

#include "lumenflow/lumen_flow.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

void check(bool ok) {
  if (!ok)
    std::abort();
}

// The compact text of DOC in a header area, or none when it does not fit or nests too deeply.
bool compactInto(const pugi::xml_document *doc, std::string &out) {
  char area[DS_HEADER_AREA_SIZE];
  std::memset(area, '#', sizeof area);
  try {
    const int32_t n = uxmlutils::XMLTOSTR(doc, area, sizeof area);
    check(n >= 0 && n < DS_HEADER_AREA_SIZE && area[n] == '#');
    out.assign(area, static_cast<std::size_t>(n));
    return true;
  } catch (const uxmlutils::XmlError &) {
    check(std::count(area, area + sizeof area, '#') == DS_HEADER_AREA_SIZE); // nothing written
    return false;
  }
}

// The header area as the bus holds it, exactly its size, with a zero byte only if the input has
// one.
void openAsHeaderArea(std::string_view text) {
  auto area = std::make_unique<char[]>(DS_HEADER_AREA_SIZE);
  std::memset(area.get(), ' ', DS_HEADER_AREA_SIZE);
  std::memcpy(area.get(), text.data(), std::min<std::size_t>(text.size(), DS_HEADER_AREA_SIZE));
  try {
    uxmlutils::OPENXMLHEADER(area.get());
  } catch (const uxmlutils::XmlError &) {
  }
  check(uxmlutils::DOCNEW != nullptr);
  check(uxmlutils::GETSTREAMCOUNT() >= 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  openAsHeaderArea(text);

  std::unique_ptr<pugi::xml_document> doc;
  try {
    doc = uxmlutils::STRTOXML(text);
  } catch (const uxmlutils::XmlError &) {
    check(uxmlutils::DOCLOC == nullptr);
    return 0;
  }
  std::string first;
  if (!compactInto(doc.get(), first))
    return 0;

  // Exactly the room for the text and its zero byte is enough; one byte less is refused whole.
  std::string tight(first.size() + 1, '#');
  check(uxmlutils::XMLTOSTR(doc.get(), tight.data(), tight.size()) ==
        static_cast<int32_t>(first.size()));
  check(tight.compare(0, first.size(), first) == 0 && tight.back() == '#');
  std::fill(tight.begin(), tight.end(), '#');
  bool refused = false;
  try {
    uxmlutils::XMLTOSTR(doc.get(), tight.data(), first.size());
  } catch (const uxmlutils::XmlError &) {
    refused = true;
  }
  check(refused && tight == std::string(first.size() + 1, '#'));

  std::string again;
  check(compactInto(uxmlutils::STRTOXML(first).get(), again));
  check(again == first);

  std::string fromWriter;
  check(compactInto(uxmlutils::STRTOXML(uxmlutils::writerText(doc.get())).get(), fromWriter));
  check(fromWriter == first);

  uxmlutils::SETNODEATTRIBUTE(doc.get(), "sample_data", "bytes", -1);
  const bool selected = uxmlutils::GETNODE(doc.get(), "sample_data");
  check(uxmlutils::GETNODEATTRIBUTE(doc.get(), "sample_data", "bytes") == (selected ? "-1" : ""));
  return 0;
}
