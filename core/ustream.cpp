#include "core/ustream.h"

#include "core/ulflib.h"

#include <cstring>
#include <filesystem>
#include <utility>

namespace ustream {

std::string_view headerText(const char *area) {
  return area ? std::string_view(area, strnlen(area, DS_HEADER_AREA_SIZE)) : std::string_view();
}

ReadHandle::~ReadHandle() {
  if (h_)
    ulflib::DS_CLOSEREAD(h_);
}

dataformat::LFHANDLE ReadHandle::release() { return std::exchange(h_, nullptr); }

bool streamExists(const std::string &path) {
  std::error_code ignored;
  return std::filesystem::symlink_status(path + ".#", ignored).type() != std::filesystem::file_type::not_found;
}

ReadHandle openStream(const std::string &path) {
  if (!streamExists(path))
    return ReadHandle();
  return ReadHandle(ulflib::DS_OPENREAD(path.c_str()));
}

} // namespace ustream
