/*
 * Percent-encodes text byte by byte, so a two-byte UTF-8 character becomes two escapes.
 */
#include "upload/percent.hpp"

namespace ulvo::upload {

namespace {
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 2);
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 0x7F; 0xC3 gives "%C3".
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace ulvo::upload
