#include "platform/convert.h"

namespace platform {

int32_t StrToInt(const std::string &text) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::size_t first = negative ? 1 : 0;
  // Accumulated as a magnitude up to 2^31, which the negative end of the range needs.
  const uint64_t limit = negative ? 2147483648u : 2147483647u;
  uint64_t value = 0;
  bool valid = first < text.size();
  for (std::size_t i = first; valid && i < text.size(); ++i) {
    const char c = text[i];
    valid = c >= '0' && c <= '9';
    value = value * 10 + static_cast<uint64_t>(c - '0');
    valid = valid && value <= limit;
  }
  if (!valid)
    throw ConvertError("'" + text + "' is not a valid integer value");
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(value)
                                       : static_cast<int64_t>(value));
}

} // namespace platform
