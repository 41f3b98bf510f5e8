/*
 * Builds SQLite URI filenames by copying or percent-encoding a path one byte at a time.
 */
#include "store/uri.h"

namespace ostrel::store {

std::string fileURI(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  static constexpr std::string_view keep = "-_.~$&+:=@";
  std::string out = "file:";
  out.reserve(out.size() + path.size() * 3);
  // Unsigned, so a byte above 0x7F shifts to a valid index: 0xC3 gives %C3.
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 keep.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace ostrel::store
