// Escaping of attribute values for the stream headers that the bus and its tools write, so that any
// stream name stays a well-formed value that also survives the programs' compaction of header text.
#pragma once

#include <string>
#include <string_view>

namespace lumenflow {

inline std::string escapeAttribute(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break; // a raw ">" would end a tag early for the compaction
    case '"':
      out += "&quot;";
      break;
    default:
      if (u < 0x20) {
        out += "&#x";
        if (u >= 0x10)
          out += kHex[u >> 4];
        out += kHex[u & 0xF];
        out += ';';
      } else {
        out += c;
      }
    }
  }
  return out;
}

} // namespace lumenflow
