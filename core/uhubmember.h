// Taking a stream into the hub as its next member, the same way in both programs: room in the hub
// first, then the stream opened only when it is there, then its header read and the hub's next
// header area made whole, all before anything of the hub changes. What a program reads of a
// member's header, how it merges it into the hub header and how it words a refusal is its own
// rule, passed in. Runs on the user-interface thread, like the header functions.
#pragma once

#include "core/uhubheader.h"
#include "core/ustream.h"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace uhubmember {

// What a member's header brings to the merge: the header in a document of its own, its
// "sample_data" "bytes", and the values one of its records holds.
struct Member {
  std::unique_ptr<pugi::xml_document> header;
  int64_t bytes = 0;
  int64_t values = 0;
};

// One program's rule for the members of its hub. Each step throws, in the program's own words,
// why the stream cannot be a member; a step changes nothing but what it is handed.
class MergeRule {
public:
  virtual ~MergeRule() = default;
  // Why a hub of usyncstream::kMaxMembers members takes no further one.
  virtual std::string full() const = 0;
  // Why the stream PATH gives no read handle.
  virtual std::string noReadHandle(const std::string &path) const = 0;
  // The member whose header area (DS_HEADER_AREA_SIZE bytes) is X.
  virtual Member read(const char *x) const = 0;
  // Refuses MEMBER as the first member, whose header area the hub takes as it is.
  virtual void checkFirst(const Member &member) const = 0;
  // Writes the hub header HUBTEXT with MEMBER merged in into AREA, which holds the hub's header
  // area as it is before the merge.
  virtual void merge(std::string_view hubText, const Member &member,
                     uhubheader::Area &area) const = 0;
};

// The next content of the hub's header area HUB once the stream of header area X is member number
// MEMBERS + 1: the first member's area as it is, a further member merged in by RULE. Reads X and
// HUB only.
uhubheader::Area nextArea(std::size_t members, const char *x, const char *hub,
                          const MergeRule &rule);

// The stream PATH taken as member number MEMBERS + 1 of the hub whose header area is HUB: its read
// handle and the hub's next header area, for the caller to take over. Throws, leaving nothing
// open and the hub as it was, when the hub is full, when the stream gives no read handle (one that
// is not there is not made) or when RULE refuses it.
class Addition {
public:
  Addition(std::size_t members, const std::string &path, const char *hub, const MergeRule &rule);

  ustream::ReadHandle handle;
  uhubheader::Area area;
};

} // namespace uhubmember
