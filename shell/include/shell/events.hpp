#pragma once
#include <cstddef>
#include <string_view>

namespace shell {

// ASCII letters, digits, "-", "/", ":" and "_", non-empty.
bool valid_event_name(std::string_view name);

// Most listeners one page load may hold.
inline constexpr std::size_t max_listeners_per_load = 1000;

}  // namespace shell
