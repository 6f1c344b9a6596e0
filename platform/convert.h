// Strict decimal conversion and the platform's conversion error. Texts from windows, headers and
// peers are converted here; none of it depends on the locale.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

// Raised when a text is not a number; the message names the text.
class ConvertError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// An optional "-" followed by one or more decimal digits and nothing else (no blanks, no "+"),
// within -2147483648 to 2147483647. Anything else raises ConvertError with the message
// "'TEXT' is not a valid integer value".
int32_t StrToInt(const std::string &text);

} // namespace platform
