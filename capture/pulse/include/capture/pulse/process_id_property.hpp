#pragma once
// The process a sound-server client names in its "application.process.id" property: text that the client
// writes itself, so only plain decimal digits that fit a u32 are taken.
#include <cstdint>
#include <optional>
#include <string_view>

namespace capture::pulse {

std::optional<std::uint32_t> strict_u32(std::string_view text);

}  // namespace capture::pulse
