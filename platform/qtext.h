// Text of the programs (UTF-8 std::string) as Qt shows it.
#pragma once

#include <QString>

#include <string>

namespace platform {

// TEXT read as UTF-8; a byte sequence that is not UTF-8 becomes the replacement character, so
// any text (also one from a peer or a file) converts without failing.
QString qt(const std::string &text);

} // namespace platform
