/*
 * Prepares all that a new hub member needs while the hub itself stays untouched. Addition opens
 * the stream and reaches its header area through the bus. nextArea() then has the rule check or
 * merge that header and returns the result by value.
 */
#include "core/uhubmember.h"

#include "core/ulflib.h"

#include <cstring>

namespace uhubmember {

namespace {

// A read handle on PATH once the hub has room for it; empty when the stream gives none.
ustream::ReadHandle openWhenRoom(std::size_t members, const std::string &path,
                                 const MergeRule &rule) {
  uhubheader::checkRoom(members, rule.full());
  return ustream::openStream(path);
}

} // namespace

uhubheader::Area nextArea(std::size_t members, const char *x, const char *hub,
                          const MergeRule &rule) {
  const Member member = rule.read(x);
  uhubheader::Area area;
  if (members == 0) {
    rule.checkFirst(member);
    std::memcpy(area.data(), x, area.size());
  } else {
    // merge() expects the hub's present area here; whatever it does not overwrite carries over.
    std::memcpy(area.data(), hub, area.size());
    rule.merge(ustream::headerText(hub), member, area);
  }
  return area;
}

Addition::Addition(std::size_t members, const std::string &path, const char *hub,
                   const MergeRule &rule)
    : handle(openWhenRoom(members, path, rule)) {
  if (!handle)
    throw uhubheader::Refusal(rule.noReadHandle(path));
  // If the rule throws here, handle is already constructed, so its destructor closes the stream.
  area = nextArea(members, ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(handle.get())), hub, rule);
}

} // namespace uhubmember
