#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "capture/audio_backend.hpp"

namespace capture {

// Written out rather than with from_chars or stoul: those take a leading "-" or white space, or wrap.
std::optional<std::uint32_t> parse_process_id(const std::optional<std::string>& source_id) {
  if (!source_id) return std::nullopt;
  std::string_view digits = *source_id;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace capture
