#include "tests/support/hubrule.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace testsupport {

uhubheader::Area areaOf(const std::string &text, char tail) {
  uhubheader::Area area;
  area.fill(tail);
  std::memcpy(area.data(), text.data(), std::min(text.size(), area.size()));
  if (text.size() < area.size())
    area[text.size()] = '\0';
  return area;
}

uhubheader::Area nextArea(const uhubmember::MergeRule &rule, const std::string &hub,
                          const std::string &member, char tail) {
  const uhubheader::Area x = areaOf(member);
  const uhubheader::Area h = areaOf(hub, tail);
  return uhubmember::nextArea(hub.empty() ? 0 : 1, x.data(), h.data(), rule);
}

std::optional<std::string> refusalOf(const std::function<void()> &step) {
  try {
    step();
  } catch (const std::exception &e) {
    return e.what();
  }
  return std::nullopt;
}

void PrintTo(const RefusedMember &row, std::ostream *os) { *os << row.name; }

} // namespace testsupport
