/*
 * Formats values for a log line, keeping each text on a single line.
 */
#include "capture/log_text.hpp"

#include <cstdio>

namespace capture {

std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
  return out;
}

// An absent id gives None without quotes, an empty one gives a bare pair of quotes; quotes and
// backslashes inside are escaped.
std::string quoted_id(const std::optional<std::string>& id) {
  if (!id) return "None";
  std::string out = "\"";
  for (char c : one_line(*id)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string one_decimal(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
  return buffer;
}

}  // namespace capture
