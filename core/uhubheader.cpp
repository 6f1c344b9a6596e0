/*
 * Carries out the steps of a hub merge on XML documents and turns an XmlError into a Refusal in
 * the caller's words. firstConstituent() finds the node that appendConstituent() copies into the
 * hub document. compact() then writes that document back as text.
 */
#include "core/uhubheader.h"

#include "core/dataformat.h"
#include "core/usyncstream.h"
#include "core/uxmlutils.h"

namespace uhubheader {

void checkRoom(std::size_t members, const std::string &why) {
  // A count equal to the limit is refused too, because one more member is about to join.
  if (members >= static_cast<std::size_t>(usyncstream::kMaxMembers))
    throw Refusal(why);
}

std::unique_ptr<pugi::xml_document> parse(std::string_view text, const std::string &why) {
  try {
    return uxmlutils::STRTOXML(text);
  } catch (const uxmlutils::XmlError &e) {
    throw Refusal(why + e.what());
  }
}

void checkValues(int64_t values, const std::string &why) {
  if (values > dataformat::MAXITEMS)
    throw Refusal(why);
}

pugi::xml_node firstConstituent(const pugi::xml_document &doc) {
  return uxmlutils::GETNODE(&doc, "sample_data").first_child();
}

void appendConstituent(pugi::xml_document &hub, pugi::xml_node constituent) {
  if (pugi::xml_node sampleData = uxmlutils::GETNODE(&hub, "sample_data"))
    sampleData.append_copy(constituent);
}

std::size_t compact(const pugi::xml_document &hub, Area &area, const std::string &why) {
  int32_t written = 0;
  try {
    written = uxmlutils::XMLTOSTR(&hub, area.data(), area.size());
  } catch (const uxmlutils::XmlError &) {
    throw Refusal(why);
  }
  // A text of 519 characters gets its zero at index 519, and 520 is returned.
  area[static_cast<std::size_t>(written)] = '\0';
  return static_cast<std::size_t>(written) + 1;
}

} // namespace uhubheader
