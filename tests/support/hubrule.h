// Test helpers for the programs' rules of a hub member, on header texts alone: header areas made
// of texts, the hub's next area by a rule, rows of refused members, and what a refusal says.
#pragma once

#include "core/uhubmember.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace testsupport {

// A header area holding TEXT (cut to the area), its zero byte when there is room, and TAIL in
// every byte after it.
uhubheader::Area areaOf(const std::string &text, char tail = '\0');

// The hub's next area by RULE with the member of header MEMBER: the first member when HUB is
// empty, else a further one merged into the hub header HUB, whose area has TAIL after its text.
uhubheader::Area nextArea(const uhubmember::MergeRule &rule, const std::string &hub,
                          const std::string &member, char tail = '\0');

// What STEP's exception says; nothing when it throws none.
std::optional<std::string> refusalOf(const std::function<void()> &step);

// A member a rule refuses: the hub header (empty for a first member), the member's, and what the
// refusal says of it.
struct RefusedMember {
  const char *name;
  std::string hub;
  std::string member;
  std::string why;
};
void PrintTo(const RefusedMember &row, std::ostream *os);

} // namespace testsupport
