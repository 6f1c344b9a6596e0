// The steps of taking a stream into the hub header that both programs share. Each program puts
// its own rules on top (its uhubmember::MergeRule): which numbers it reads and sets, how it counts
// a record's values, and how it words a refusal. A merge is built in documents and an area of its
// own, so that a refused member leaves the hub as it was. The module document DOCNEW stays
// untouched; like the header functions, everything here runs on the user-interface thread.
#pragma once

#include "lumenflow/lumen_flow.h"

#include <pugixml.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace uhubheader {

// Why a stream does not become a member of the hub; the text names the reason only.
class Refusal : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The next content of a hub's header area, made whole before the area itself changes.
using Area = std::array<char, DS_HEADER_AREA_SIZE>;

// Refuses with WHY when a hub of MEMBERS members is full: the merge takes at most
// usyncstream::kMaxMembers.
void checkRoom(std::size_t members, const std::string &why);

// Parses the header text TEXT into a document of its own. A text that is not well-formed is
// refused with WHY followed by the parser's description.
std::unique_ptr<pugi::xml_document> parse(std::string_view text, const std::string &why = {});

// Refuses with WHY when records would hold more than dataformat::MAXITEMS values.
void checkValues(int64_t values, const std::string &why);

// The first child node, of any kind, of the first "sample_data" of DOC: what a member brings into
// the hub. An empty node when there is none.
pugi::xml_node firstConstituent(const pugi::xml_document &doc);

// Appends a deep copy of CONSTITUENT (a node of another document) as the last child of the first
// "sample_data" of HUB; changes nothing when HUB has none.
void appendConstituent(pugi::xml_document &hub, pugi::xml_node constituent);

// Writes HUB's compact text and one zero byte at the start of AREA and returns how many bytes
// that is; the bytes after them stay. A text that with its zero byte would not fit the area is
// refused with WHY, and AREA stays as it was.
std::size_t compact(const pugi::xml_document &hub, Area &area, const std::string &why);

} // namespace uhubheader
