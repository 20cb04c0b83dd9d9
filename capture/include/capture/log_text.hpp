#pragma once
// Pieces of diagnostic lines: whatever goes into a line (ids, device names, error texts) stays on that line.
#include <optional>
#include <string>
#include <string_view>

namespace capture {

// CR, LF and every other control character become a space.
std::string one_line(std::string_view text);

// A chosen device id for the log: in double quotes with `"` and `\` escaped, or None when no id is chosen.
std::string quoted_id(const std::optional<std::string>& id);

// Seconds with one decimal ("3.5").
std::string one_decimal(double seconds);

}  // namespace capture
